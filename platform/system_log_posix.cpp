#include "system_log.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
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

std::string GbkToUtf8(const std::string& gbk) {
    std::string out;
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return gbk;
    out.reserve(gbk.size() * 3 / 2 + 4);
    char* in = const_cast<char*>(gbk.data());
    size_t inLeft = gbk.size();
    char buffer[256];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, sizeof buffer - outLeft);
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            // A byte that is not GBK (or a cut last character) is shown as
            // the replacement character and skipped, never dropped silently.
            out.append("\xEF\xBF\xBD");
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

bool Utf8ToGbk(const std::string& utf8, std::string& gbk, size_t& badOffset) {
    gbk.clear();
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        badOffset = 0;
        return false;
    }
    gbk.reserve(utf8.size());
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char buffer[256];
    bool ok = true;
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        gbk.append(buffer, sizeof buffer - outLeft);
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            badOffset = static_cast<size_t>(in - utf8.data());
            ok = false;
            break;
        }
    }
    iconv_close(cd);
    return ok;
}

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
