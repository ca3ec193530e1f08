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
    void Reset(HANDLE h) {
        Close();
        m_h = h;
    }
    bool Close() {
        if (m_h == INVALID_HANDLE_VALUE) return true;
        const BOOL ok = CloseHandle(m_h);
        m_h = INVALID_HANDLE_VALUE;
        return ok != FALSE;
    }

  private:
    HANDLE m_h;
};

uint64_t Mix(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

using GenRandomFn = BOOLEAN(WINAPI*)(PVOID, ULONG);

// The system's random bytes (RtlGenRandom, exported by ADVAPI32 under the
// name SystemFunction036 since XP), taken only from an ADVAPI32 that the
// process has loaded already: the library loads nothing for it. Without
// it, a mix of the counters and the process: the name is then guessable,
// which costs a planted file only a retry, as CREATE_NEW never opens what
// is there.
uint64_t SystemRandom() {
    uint64_t value = 0;
    if (const HMODULE advapi = GetModuleHandleA("advapi32.dll")) {
        const auto gen = reinterpret_cast<GenRandomFn>(
            reinterpret_cast<void*>(GetProcAddress(advapi, "SystemFunction036")));
        if (gen != nullptr && gen(&value, sizeof value)) return value;
    }
    static volatile LONG count = 0;
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return Mix(static_cast<uint64_t>(now.QuadPart)) ^
           Mix((static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^
               (static_cast<uint64_t>(GetCurrentThreadId()) << 16) ^
               static_cast<uint64_t>(InterlockedIncrement(&count)) ^ GetTickCount());
}

} // namespace

bool ReplaceFileContents(const std::string& folder, const std::string& name, const char* data,
                         size_t n, ReplaceFailure& failure, TemporaryNameSource source) {
    const bool separated = !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
    const std::string prefix = separated ? folder : folder + "\\";
    const std::string path = prefix + name;
    FileHandle file(INVALID_HANDLE_VALUE);
    for (int attempt = 0; attempt < kTemporaryNameAttempts && !file.Valid(); ++attempt) {
        failure.temp = prefix + TemporaryName(name, source ? source() : SystemRandom());
        // CREATE_NEW opens nothing that is there; FILE_FLAG_OPEN_REPARSE_POINT
        // follows no link or junction should a file system let one through.
        file.Reset(CreateFileA(failure.temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (file.Valid()) break;
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            return Fail(failure, "create", error);
    }
    if (!file.Valid()) return Fail(failure, "create", ERROR_FILE_EXISTS);
    auto failAndRemove = [&](const char* step, DWORD error) {
        file.Close();
        DeleteFileA(failure.temp.c_str());
        return Fail(failure, step, error);
    };
    // A file that this call made is this process's own (its owner is the
    // token's owner for new objects); what is checked is that a disk file
    // came of it, neither a device, a pipe nor a folder.
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file.Get()) != FILE_TYPE_DISK) return failAndRemove("check", 0);
    if (!GetFileInformationByHandle(file.Get(), &info))
        return failAndRemove("check", GetLastError());
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return failAndRemove("check", 0);

    size_t done = 0;
    while (done < n) {
        const size_t left = n - done;
        const DWORD chunk = left > 0x10000000u ? 0x10000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(file.Get(), data + done, chunk, &written, nullptr) || written == 0)
            return failAndRemove("write", GetLastError());
        done += written;
    }
    if (!file.Close()) {
        const DWORD error = GetLastError();
        DeleteFileA(failure.temp.c_str());
        return Fail(failure, "close", error);
    }
    // Windows refuses to replace a file that a reader holds open without
    // sharing its deletion (a collector reading it, an editor): such a
    // reader is done in moments, so the rename is tried again a few times.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExA(failure.temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
        const DWORD error = GetLastError();
        const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
        if (!held || attempt == kRenameRetries) {
            DeleteFileA(failure.temp.c_str());
            return Fail(failure, "rename", error);
        }
        Sleep(kRenameRetryMs);
    }
}
