#include "system_log.h"

#include "gbk_text.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// Appends to a regular file, a terminal or a pipe (/dev/stderr of a tool
// that shows the lines to its user). The open and the write never wait: a
// FIFO without a reader, or a full pipe, drops the line rather than block
// the caller's thread; other devices are not written.
void AppendToFile(const char* path, const std::string& line) {
    int fd = -1;
    if (std::strcmp(path, "stderr") == 0) {
        fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    } else {
        fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    }
    if (fd < 0) return;
    struct stat st {};
    const bool usable =
        fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) ||
                                S_ISSOCK(st.st_mode) || (S_ISCHR(st.st_mode) && isatty(fd)));
    if (usable) {
        // A descriptor shared with the process (stderr) keeps its own mode.
        const int flags = fcntl(fd, F_GETFL);
        const bool waits = flags >= 0 && (flags & O_NONBLOCK) == 0 && !S_ISREG(st.st_mode);
        if (waits) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) {
                close(fd);
                return;
            }
        }
        (void)!write(fd, line.data(), line.size());
    }
    close(fd);
}

} // namespace

void SystemLog(const std::string& text) {
    const std::string utf8 = GbkToUtf8(text);
    // The text is an argument, never the format.
    syslog(LOG_USER | LOG_WARNING, "ZORWEX: %s", utf8.c_str());
    if (const char* file = std::getenv("ZORWEX_SYSTEM_LOG"); file != nullptr && *file != '\0')
        AppendToFile(file, "ZORWEX: " + utf8 + "\n");
}

std::string SystemErrorText(uint32_t code) {
    char buffer[256];
    const int error = static_cast<int>(code);
    // The GNU strerror_r returns its text rather than filling the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return std::string(text) + " (errno " + std::to_string(error) + ")";
}
