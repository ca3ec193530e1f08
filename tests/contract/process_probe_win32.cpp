#include "tests/contract/process_probe.h"

#include <windows.h>

#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

long CountThreads() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 te{};
    te.dwSize = sizeof te;
    long n = 0;
    const DWORD self = GetCurrentProcessId();
    for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te))
        if (te.th32OwnerProcessID == self) ++n;
    CloseHandle(snap);
    return n;
}

// Busy bytes of every heap of the process: the runtime's and the system's.
int64_t HeapBytes() {
    std::vector<HANDLE> heaps(64);
    DWORD n = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    if (n > heaps.size()) {
        heaps.resize(n);
        n = GetProcessHeaps(n, heaps.data());
    }
    int64_t total = 0;
    for (DWORD i = 0; i < n && i < heaps.size(); ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY e{};
        while (HeapWalk(heaps[i], &e))
            if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += e.cbData;
        HeapUnlock(heaps[i]);
    }
    return total;
}

double Seconds(const FILETIME& t) {
    ULARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    return static_cast<double>(v.QuadPart) / 1e7;
}

// Wine reports no handle count (GetProcessHandleCount answers 0), but it
// keeps the system's handle table, where every entry names the process that
// owns it: events, threads and files of this process alone, whatever the
// other programs of the prefix and its server hold meanwhile.
long CountOwnHandles() {
    using QuerySystem = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<QuerySystem>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr) return -1;
    constexpr ULONG kSystemHandleInformation = 16;
    constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004L);
    std::vector<char> table(1 << 16);
    for (;;) {
        ULONG needed = 0;
        const LONG status = query(kSystemHandleInformation, table.data(),
                                  static_cast<ULONG>(table.size()), &needed);
        if (status == kInfoLengthMismatch && table.size() < (1u << 26)) {
            table.resize(std::max<size_t>(table.size() * 2, needed + 4096));
            continue;
        }
        if (status != 0) return -1;
        break;
    }
    const auto* info = reinterpret_cast<const SYSTEM_HANDLE_INFORMATION*>(table.data());
    const DWORD self = GetCurrentProcessId();
    long n = 0;
    for (ULONG i = 0; i < info->Count; ++i)
        if (info->Handle[i].OwnerPid == self) ++n;
    return n;
}

// The descriptors that Z:\proc\self\fd lists: Wine's server opens that
// folder, so they are the server's, shared by every program of the prefix;
// a coarse measure that only a large growth moves reliably.
long CountUnixDescriptors() {
    WIN32_FIND_DATAA d;
    HANDLE find = FindFirstFileA("Z:\\proc\\self\\fd\\*", &d);
    if (find == INVALID_HANDLE_VALUE) return -1;
    long n = 0;
    do {
        if (d.cFileName[0] != '.') ++n;
    } while (FindNextFileA(find, &d));
    FindClose(find);
    return n;
}

// Wine gives a terminal no attributes (ERROR_INVALID_PARAMETER): only "not
// found" means that the path does not resolve.
bool Exists(const std::string& nativePath) {
    if (GetFileAttributesA(nativePath.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

} // namespace

ProcessUsage MeasureProcess() {
    ProcessUsage u;
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles) && handles > 0)
        u.handles = static_cast<long>(handles);
    else
        u.handles = CountUnixDescriptors();
    u.ownHandles = handles > 0 ? static_cast<long>(handles) : CountOwnHandles();
    u.threads = CountThreads();
    u.heapBytes = HeapBytes();
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        u.cpuSeconds = Seconds(kernel) + Seconds(user);
    return u;
}

std::string PortNameOf(const std::string& posixPath) {
    std::string p = posixPath;
    for (char& c : p)
        if (c == '/') c = '\\';
    return "Z:" + p;
}

std::string PosixPathOf(const std::string& portName) {
    std::string p = portName.rfind("Z:", 0) == 0 ? portName.substr(2) : portName;
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

bool PointLink(const std::string& linkPath, const std::string& target) {
    // Wine hands a command line that names a Unix program to the host
    // system; its exit is not observable, so wait for the link to resolve.
    DeleteFileA(PortNameOf(linkPath).c_str());
    std::string cmd = "/bin/ln -sfn " + target + " " + linkPath;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Exists(PortNameOf(linkPath))) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

long DescriptorsOn(const std::string&) {
    return -1;
}
