/*
 * Opens the script, checks through the open descriptor that it is a regular file of at most
 * kMaxScriptBytes, and then reads it whole. The status starts as CannotOpen and is replaced at the
 * step that decides the outcome, so text holds bytes only when the status is Read; an empty file
 * is Read with empty text.
 */
#include "script_file.h"

#include "system_log.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace points {

ScriptFile ReadScriptFile(const std::string& path) {
    ScriptFile out;
    // Without blocking: opening a FIFO for reading would wait for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        out.why = SystemErrorText(static_cast<uint32_t>(errno));
        return out;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        out.status = ScriptFileStatus::NotRegular;
        close(fd);
        return out;
    }
    out.size = static_cast<uint64_t>(st.st_size);
    if (out.size > kMaxScriptBytes) {
        out.status = ScriptFileStatus::TooLarge;
        close(fd);
        return out;
    }
    out.text.reserve(static_cast<size_t>(out.size));
    // Up to one byte past the bound, for a file that grows while it is read.
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.status = ScriptFileStatus::ReadFailed;
            // Turned into text before the close() below, which may change errno.
            out.why = SystemErrorText(static_cast<uint32_t>(errno));
            out.text.clear();
            break;
        }
        if (n == 0) {
            out.status = ScriptFileStatus::Read;
            break;
        }
        out.text.append(buf, static_cast<size_t>(n));
        if (out.text.size() > kMaxScriptBytes) {
            out.status = ScriptFileStatus::TooLarge;
            // What was read so far, since the file outgrew the size fstat() gave.
            out.size = out.text.size();
            out.text.clear();
            break;
        }
    }
    close(fd);
    return out;
}

} // namespace points
