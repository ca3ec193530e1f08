#include "tool_platform.h"

#include <windows.h>

#include <vector>

std::string ExecutableDir() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return ".";
    std::string dir(path, n);
    const size_t sep = dir.find_last_of("\\/");
    return sep == std::string::npos ? "." : dir.substr(0, sep);
}

char PathSeparator() {
    return '\\';
}

// The arguments of a Windows program arrive in the ANSI code page, which on
// the host's machines is GBK already.
std::string ArgumentToGbk(const char* argument) {
    return argument ? argument : "";
}

std::string CurrentDir() {
    char path[MAX_PATH];
    const DWORD n = GetCurrentDirectoryA(MAX_PATH, path);
    return (n == 0 || n >= MAX_PATH) ? std::string(".") : std::string(path, n);
}

bool IsDirectory(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace {
volatile LONG g_stop = 0;
BOOL WINAPI OnConsoleEvent(DWORD) {
    InterlockedExchange(&g_stop, 1);
    return TRUE;
}
} // namespace

void InstallStopHandler() {
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool StopRequested() {
    return InterlockedCompareExchange(&g_stop, 0, 0) != 0;
}

void ShowSystemLogOnStderr() {
    char value[2];
    if (GetEnvironmentVariableA("ZORWEX_SYSTEM_LOG", value, sizeof value) == 0 &&
        GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        SetEnvironmentVariableA("ZORWEX_SYSTEM_LOG", "stderr");
}

bool DirectoryWritable(const std::string& dir, std::string& why) {
    const DWORD attributes = GetFileAttributesA(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        why = "does not exist";
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        why = "is not a folder";
        return false;
    }
    // Only a file created there proves it may be written.
    const std::string probe = dir + "\\zorwex-check.tmp";
    const HANDLE h = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
        why = "may not be written by this user";
        return false;
    }
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return true;
}

std::string DataSourceDatabase(const std::string& dsn) {
    // The ODBC installer is asked only for this message: looked up when
    // needed, so that the program imports nothing beyond the system's core.
    using GetProfileString = int(WINAPI*)(LPCSTR, LPCSTR, LPCSTR, LPSTR, int, LPCSTR);
    const HMODULE installer = LoadLibraryA("odbccp32.dll");
    if (installer == nullptr) return std::string();
    std::string result;
    const auto get = reinterpret_cast<GetProfileString>(
        reinterpret_cast<void*>(GetProcAddress(installer, "SQLGetPrivateProfileString")));
    char value[1024] = "";
    if (get != nullptr) {
        const int n = get(dsn.c_str(), "Database", "", value, sizeof value, "odbc.ini");
        if (n > 0 && n < static_cast<int>(sizeof value))
            result.assign(value, static_cast<size_t>(n));
    }
    FreeLibrary(installer);
    return result;
}
