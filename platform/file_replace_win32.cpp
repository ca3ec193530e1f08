#include "file_replace.h"

#include <windows.h>

namespace {

bool Fail(ReplaceFailure& failure, const char* step, DWORD error) {
    failure.step = step;
    failure.error = error;
    return false;
}

// Closes the handle on every path out.
class FileHandle {
  public:
    explicit FileHandle(HANDLE h) : m_h(h) {}
    ~FileHandle() { Close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE Get() const { return m_h; }
    bool Valid() const { return m_h != INVALID_HANDLE_VALUE; }
    bool Close() {
        if (m_h == INVALID_HANDLE_VALUE) return true;
        const BOOL ok = CloseHandle(m_h);
        m_h = INVALID_HANDLE_VALUE;
        return ok != FALSE;
    }

  private:
    HANDLE m_h;
};

} // namespace

bool ReplaceFileContents(const std::string& path, const std::string& tempPath, const char* data,
                         size_t n, ReplaceFailure& failure) {
    FileHandle file(CreateFileA(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) return Fail(failure, "create", GetLastError());
    size_t done = 0;
    while (done < n) {
        const size_t left = n - done;
        const DWORD chunk = left > 0x10000000u ? 0x10000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(file.Get(), data + done, chunk, &written, nullptr) || written == 0) {
            const DWORD error = GetLastError();
            file.Close();
            DeleteFileA(tempPath.c_str());
            return Fail(failure, "write", error);
        }
        done += written;
    }
    if (!file.Close()) {
        const DWORD error = GetLastError();
        DeleteFileA(tempPath.c_str());
        return Fail(failure, "close", error);
    }
    if (!MoveFileExA(tempPath.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const DWORD error = GetLastError();
        DeleteFileA(tempPath.c_str());
        return Fail(failure, "rename", error);
    }
    return true;
}

uint32_t CurrentProcessNumber() {
    return GetCurrentProcessId();
}
