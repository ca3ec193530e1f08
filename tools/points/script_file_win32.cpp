/*
 * Opens the script, checks that the handle is a disk file of at most kMaxScriptBytes, and then
 * reads it whole. Each return leaves the closing to the Handle destructor, and text is cleared on
 * a failure, so it holds bytes only with the status Read.
 */
#include "script_file.h"

#include "system_log.h"

#include <windows.h>

namespace points {

namespace {

// Closes the handle on every way out of ReadScriptFile. It must not be copied: both copies would
// close the same handle.
struct Handle {
    HANDLE h;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

} // namespace

ScriptFile ReadScriptFile(const std::string& path) {
    ScriptFile out;
    // Sharing for writing lets the open succeed while another program is writing the file, so it
    // may grow during the read.
    const Handle file{CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE) {
        out.why = SystemErrorText(GetLastError());
        return out;
    }
    // A console, a pipe or a device never ends as a file does.
    if (GetFileType(file.h) != FILE_TYPE_DISK) {
        out.status = ScriptFileStatus::NotRegular;
        return out;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.h, &size)) {
        out.status = ScriptFileStatus::ReadFailed;
        out.why = SystemErrorText(GetLastError());
        return out;
    }
    out.size = static_cast<uint64_t>(size.QuadPart);
    if (out.size > kMaxScriptBytes) {
        out.status = ScriptFileStatus::TooLarge;
        return out;
    }
    out.text.reserve(static_cast<size_t>(out.size));
    // Up to one byte past the bound, for a file that grows while it is read.
    char buf[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.h, buf, sizeof buf, &got, nullptr)) {
            out.status = ScriptFileStatus::ReadFailed;
            out.why = SystemErrorText(GetLastError());
            out.text.clear();
            return out;
        }
        // A successful read of no bytes is the end of a disk file.
        if (got == 0) break;
        out.text.append(buf, got);
        if (out.text.size() > kMaxScriptBytes) {
            out.status = ScriptFileStatus::TooLarge;
            out.size = out.text.size();
            out.text.clear();
            return out;
        }
    }
    out.status = ScriptFileStatus::Read;
    return out;
}

} // namespace points
