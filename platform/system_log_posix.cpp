#include "system_log.h"

#include "gbk_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// Appends to a regular file only: a FIFO or a device at that path must not
// block or swallow the caller's thread.
void AppendToFile(const char* path, const std::string& line) {
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) (void)!write(fd, line.data(), line.size());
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
