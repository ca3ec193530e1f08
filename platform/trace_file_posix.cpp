#include "trace_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

TraceFile::~TraceFile() {
    Close();
}

void TraceFile::Close() {
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));
    m_handle = -1;
}

int64_t TraceFile::Size() const {
    struct stat st {};
    if (m_handle < 0 || fstat(static_cast<int>(m_handle), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool RenameReplacing(const char* from, const char* to) {
    return ::rename(from, to) == 0;
}

bool TraceFile::Open(const char* path) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // Another writer holding the file makes this line drop, as on Windows.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_handle = fd;
    return true;
}

bool TraceFile::Append(const char* data, size_t n) {
    if (m_handle < 0) return false;
    while (n > 0) {
        const ssize_t w = ::write(static_cast<int>(m_handle), data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool LocalTimeNow(std::tm& out) {
    const std::time_t now = std::time(nullptr);
    return localtime_r(&now, &out) != nullptr;
}
