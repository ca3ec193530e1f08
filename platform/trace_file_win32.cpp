#include "trace_file.h"

#include "system_log.h"

#include <windows.h>

#include <string>

namespace {

// Once per change, not per line: the trace is asked for at every exchange.
StateLog g_notRegular;

// A folder that does not exist or may not be written keeps every line out;
// said once per cause. Another writer holding the file only drops a line.
StateLog g_cannotOpen;

void ReportCannotOpen(const char* path, DWORD error) {
    if (error == ERROR_SHARING_VIOLATION || error == 0) return;
    g_cannotOpen.Report(static_cast<int>(error),
                        std::string("trace file ") + path +
                            " cannot be opened: " + SystemErrorText(error) +
                            "; no frame is traced (check that the folder BINR exists under the "
                            "project path, which the driver does not create, and that the "
                            "driver's user may write there)");
}

HANDLE AsHandle(intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}
} // namespace

TraceFile::~TraceFile() {
    Close();
}

void TraceFile::Close() {
    if (m_handle != -1) CloseHandle(AsHandle(m_handle));
    m_handle = -1;
}

int64_t TraceFile::Size() const {
    if (m_handle == -1) return -1;
    DWORD high = 0;
    SetLastError(NO_ERROR);
    const DWORD low = GetFileSize(AsHandle(m_handle), &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return -1;
    return (static_cast<int64_t>(high) << 32) | low;
}

bool RenameReplacing(const char* from, const char* to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != FALSE;
}

bool TraceFile::Open(const char* path) {
    const HANDLE h =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        ReportCannotOpen(path, GetLastError());
        return false;
    }
    // A pipe or a device under the trace's name would block or swallow the
    // lines: only a file on a disk is written.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        g_notRegular.Report(1, std::string("trace file ") + path +
                                   " is not a file on a disk (a pipe or a device): no frame is "
                                   "traced; put a file or nothing at that path");
        return false;
    }
    m_handle = reinterpret_cast<intptr_t>(h);
    return true;
}

bool TraceFile::Append(const char* data, size_t n) {
    if (m_handle == -1) return false;
    const HANDLE h = AsHandle(m_handle);
    SetLastError(NO_ERROR);
    if (SetFilePointer(h, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER &&
        GetLastError() != NO_ERROR)
        return false;
    while (n > 0) {
        const DWORD chunk = n > 0x10000000u ? 0x10000000u : static_cast<DWORD>(n);
        DWORD written = 0;
        if (!WriteFile(h, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        n -= written;
    }
    return true;
}

bool LocalTimeNow(std::tm& out) {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    out = std::tm{};
    out.tm_year = st.wYear - 1900;
    out.tm_mon = st.wMonth - 1;
    out.tm_mday = st.wDay;
    out.tm_hour = st.wHour;
    out.tm_min = st.wMinute;
    out.tm_sec = st.wSecond;
    out.tm_wday = st.wDayOfWeek;
    return true;
}
