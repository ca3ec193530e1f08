#include "file_replace.h"

#include <windows.h>

namespace {

// At most 50 ms more for a file held by a reader.
constexpr int kRenameRetries = 10;
constexpr DWORD kRenameRetryMs = 5;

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
    // Windows refuses to replace a file that a reader holds open without
    // sharing its deletion (a collector reading it, an editor): such a
    // reader is done in moments, so the rename is tried again a few times.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExA(tempPath.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
        const DWORD error = GetLastError();
        const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
        if (!held || attempt == kRenameRetries) {
            DeleteFileA(tempPath.c_str());
            return Fail(failure, "rename", error);
        }
        Sleep(kRenameRetryMs);
    }
}

uint32_t CurrentProcessNumber() {
    return GetCurrentProcessId();
}
