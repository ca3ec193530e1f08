#include "tools/host/host_platform.h"

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

#include <vector>

std::string ExecutableDir() {
    char path[MAX_PATH];
    // A path that does not fit is cut and the buffer size returned, so n >= MAX_PATH means an
    // incomplete name.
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

namespace {
volatile LONG g_stop = 0;
// Windows calls this on a thread of its own, hence the interlocked access. For Ctrl-C, TRUE keeps
// the default handler from ending the process.
BOOL WINAPI OnConsoleEvent(DWORD) {
    InterlockedExchange(&g_stop, 1);
    return TRUE;
}
} // namespace

void InstallStopHandler() {
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool StopRequested() {
    // Exchanging 0 for 0 changes nothing: this is an atomic read.
    return InterlockedCompareExchange(&g_stop, 0, 0) != 0;
}

void PrepareOutput() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}
