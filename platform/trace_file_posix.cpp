#include "trace_file.h"

#include "system_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

// Once per change, not per line: the trace is asked for at every exchange.
StateLog g_notRegular;

void ReportNotRegular(const char* path) {
    g_notRegular.Report(1, std::string("trace file ") + path +
                               " is not a regular file (a FIFO, a device or a directory): "
                               "no frame is traced; put a file or nothing at that path");
}

// A folder that does not exist or may not be written keeps every line out;
// said once per cause.
StateLog g_cannotOpen;

void ReportCannotOpen(const char* path, int error) {
    g_cannotOpen.Report(error, std::string("trace file ") + path + " cannot be opened: " +
                                   SystemErrorText(static_cast<uint32_t>(error)) +
                                   "; no frame is traced (check that the folder BINR exists "
                                   "under the project path, which the driver does not create, "
                                   "and that the driver's user may write there)");
}

} // namespace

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
    // Without O_NONBLOCK a FIFO at the path would block the open, and with
    // it the line's exchange, until something reads it.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        ReportCannotOpen(path, errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        ReportNotRegular(path);
        return false;
    }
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
