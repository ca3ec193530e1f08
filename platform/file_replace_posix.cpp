/*
 * The contents are written in full and closed under the temporary name before the rename, so path
 * changes in one step or keeps its old contents. Each failure after the create removes the
 * temporary file and reaches the caller through Fail.
 */
#include "file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

bool Fail(ReplaceFailure& failure, const char* step, int error) {
    failure.step = step;
    failure.error = static_cast<uint32_t>(error);
    return false;
}

} // namespace

bool ReplaceFileContents(const std::string& path, const std::string& tempPath, const char* data,
                         size_t n, ReplaceFailure& failure) {
    // O_NOFOLLOW: a link planted under the temporary name must not make the
    // driver write elsewhere.
    const int fd =
        ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return Fail(failure, "create", errno);
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // errno is saved before close and unlink, which may overwrite it. A write of 0 bytes
            // sets none, so it counts as a full disk.
            const int error = w < 0 ? errno : ENOSPC;
            ::close(fd);
            ::unlink(tempPath.c_str());
            return Fail(failure, "write", error);
        }
        // write may take only a part: with n = 10 and w = 4, the next call sends 6 bytes from data
        // + 4.
        done += static_cast<size_t>(w);
    }
    // A full disk may show only when the data reach it.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(tempPath.c_str());
        return Fail(failure, "close", error);
    }
    if (std::rename(tempPath.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(tempPath.c_str());
        return Fail(failure, "rename", error);
    }
    return true;
}

uint32_t CurrentProcessNumber() {
    return static_cast<uint32_t>(::getpid());
}
