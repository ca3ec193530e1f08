// Operator notification on POSIX: the operator message program started
// without a shell, else the text goes to syslog and standard error.
#include "notify.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr char kProgram[] = "MsgBox.exe";

// The places a program named without a directory is looked for, in order.
std::vector<std::string> Candidates(const char* name) {
    const char* env = std::getenv("PATH");
    const std::string path = (env != nullptr) ? env : "/bin:/usr/bin";
    std::vector<std::string> out;
    size_t begin = 0;
    for (;;) {
        const size_t end = path.find(':', begin);
        std::string dir =
            path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (dir.empty()) dir = "."; // an empty entry is the working directory
        out.push_back(dir + "/" + name);
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return out;
}

// Starts the program as a grandchild: the child between exits at once and is
// collected here, so the program is never a child of the host. No thread of
// this library waits for it, and the host may unload the library while the
// operator still reads the message. True once the program is running.
bool StartDetached(std::string name, std::string text) {
    // Everything the children use is made before fork: a child of a threaded
    // process may only make async-signal-safe calls.
    const std::vector<std::string> candidates = Candidates(name.c_str());
    std::vector<const char*> paths;
    for (const std::string& c : candidates)
        paths.push_back(c.c_str());
    char* argv[] = {name.data(), text.data(), nullptr};
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return false;

    const pid_t between = fork();
    if (between == 0) {
        const pid_t program = fork();
        if (program == 0) {
            int error = ENOENT;
            for (const char* p : paths) {
                execve(p, argv, environ);
                if (errno != ENOENT && errno != ENOTDIR) error = errno;
            }
            // Only a failed start writes: a started program closes the pipe.
            (void)!write(report[1], &error, sizeof error);
            _exit(127);
        }
        if (program < 0) {
            const int error = errno;
            (void)!write(report[1], &error, sizeof error);
        }
        _exit(0);
    }
    close(report[1]);
    if (between < 0) {
        close(report[0]);
        return false;
    }
    int status = 0;
    while (waitpid(between, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    do {
        n = read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    return n == 0;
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
        if (StartDetached(kProgram, text)) return;
        std::thread(ReportWithoutProgram, std::move(text)).detach();
    } catch (...) {
        // Out of memory or threads: nothing can be shown, and the caller
        // must go on regardless.
    }
}
