// Operator notification on POSIX: the operator message program started
// without a shell, else the text goes to syslog and standard error, written
// on the caller's thread so that nothing of the library runs after the host
// unloads it.
#include "notify.h"

#include "gbk_text.h"
#include "system_log.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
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

// A line of at most PIPE_BUF bytes reaches a pipe in one piece or not at
// all; a longer text is cut on a UTF-8 character boundary, its newline kept.
std::string OneLine(const std::string& utf8) {
    std::string line = "ZORWEX: " + utf8;
    if (line.size() + 1 > PIPE_BUF) {
        size_t cut = PIPE_BUF - 1;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        line.resize(cut);
    }
    line += '\n';
    return line;
}

// Writes without raising SIGPIPE at the host when the reading end is gone:
// the signal is held back on this thread, and one it caused is taken off
// again before it is let through.
ssize_t WriteHoldingSigpipe(int fd, const std::string& line) {
    sigset_t pipeOnly, saved;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &saved);
    ssize_t n;
    do {
        n = write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EPIPE && !wasPending) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return n;
}

// Puts the whole line on fd, or nothing, without ever waiting for a reader:
// the host's standard error may be a pipe that nobody drains.
void WriteWithoutWaiting(int fd, const std::string& line) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return;
    if (S_ISREG(st.st_mode)) {
        // A file takes what it is given; only a full disk cuts a write short.
        size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = write(fd, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
        return;
    }
    if (S_ISSOCK(st.st_mode)) {
        ssize_t n;
        do {
            n = send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return;
    }
    // A pipe or a terminal: a description of our own, opened anew through
    // /proc, can be made non-blocking without changing the host's. A line
    // within PIPE_BUF then goes in whole or, when the pipe is full, not at
    // all. (A FIFO without a reader refuses the open.)
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int own = open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own >= 0) {
        WriteHoldingSigpipe(own, line);
        close(own);
        return;
    }
    if (errno == ENXIO) return;
    // Without /proc: only when there is room right now.
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0 &&
        (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0)
        WriteHoldingSigpipe(fd, line);
}

std::mutex& ReportLock() {
    static std::mutex lock;
    return lock;
}

void ReportWithoutProgram(const std::string& text) {
    const std::string utf8 = GbkToUtf8(text);
    const std::string line = OneLine(utf8);
    // Notices of several lines at once come out one after another, each
    // whole.
    const std::lock_guard<std::mutex> hold(ReportLock());
    // The text is never used as a format.
    syslog(LOG_USER | LOG_ERR, "ZORWEX: %s", utf8.c_str());
    WriteWithoutWaiting(STDERR_FILENO, line);
}

} // namespace

void NotifyOperator(const char* message) {
    try {
        const std::string text = message != nullptr ? message : "";
        if (StartDetached(kProgram, text)) return;
        ReportWithoutProgram(text);
    } catch (...) {
        // Out of memory: nothing can be shown, and the caller must go on
        // regardless.
    }
}
