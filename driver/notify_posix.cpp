// Operator notification on POSIX: the operator message program started
// without a shell, else the text goes to syslog and standard error.
#include "driver/notify.h"

#include <spawn.h>
#include <sys/wait.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

extern char** environ;

namespace {

constexpr char kProgram[] = "MsgBox.exe";

// The caller never waits for the program; a detached thread collects its
// exit status so that no zombie is left behind.
void ReapInBackground(pid_t pid) {
    try {
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // No thread to spare: collect it now if it has already ended.
        int status = 0;
        waitpid(pid, &status, WNOHANG);
    }
}

void ReportWithoutProgram(std::string text) {
    // The text is never used as a format.
    syslog(LOG_USER | LOG_ERR, "ZORWEX: %s", text.c_str());
    std::fprintf(stderr, "ZORWEX: %s\n", text.c_str());
    std::fflush(stderr);
}

} // namespace

void NotifyOperator(const char* message) {
    try {
        std::string text = message != nullptr ? message : "";
        // posix_spawnp takes non-const argument strings: hand it our own copies.
        std::string name = kProgram;
        char* argv[] = {name.data(), text.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, kProgram, nullptr, nullptr, argv, environ) == 0) {
            ReapInBackground(pid);
            return;
        }
        std::thread(ReportWithoutProgram, std::move(text)).detach();
    } catch (...) {
        // Out of memory or threads: nothing can be shown, and the caller
        // must go on regardless.
    }
}
