// The Windows clock, for every Windows from XP SP3 on. GetTickCount64 exists
// from Vista only, and a DLL that imports it does not load on XP at all: it
// is looked up at run time, with the 32-bit tick extended across its wraps
// where it is missing.
#include "clock.h"

#include <windows.h>

namespace {

using Tick64Fn = ULONGLONG(WINAPI*)();

uint32_t SystemTick32() {
    return GetTickCount();
}

// Constant-initialised by its constexpr constructor: the runtime may ask for
// the time before any constructor of this library has run.
WrapExtendedTick g_extendedTick(SystemTick32);

ULONGLONG WINAPI ExtendedTick64() {
    return g_extendedTick.Now();
}

// Resolved once; two threads resolving at once store the same value.
std::atomic<Tick64Fn> g_tick64{nullptr};

Tick64Fn ResolveTick64() {
    Tick64Fn fn = g_tick64.load(std::memory_order_acquire);
    if (fn != nullptr) return fn;
    fn = ExtendedTick64;
    if (const HMODULE kernel = GetModuleHandleA("kernel32.dll")) {
        if (const FARPROC found = GetProcAddress(kernel, "GetTickCount64"))
            fn = reinterpret_cast<Tick64Fn>(reinterpret_cast<void*>(found));
    }
    g_tick64.store(fn, std::memory_order_release);
    return fn;
}

ULONGLONG WINAPI RuntimeTick64() {
    return ResolveTick64()();
}

} // namespace

// The statically linked posix thread runtime (winpthreads) of the programs
// calls GetTickCount64 through its import pointer. Defining that pointer
// here, in an object that every binary linking this layer takes (the build
// asks for the symbol), satisfies the reference before the linker reaches
// the system import library, so no binary gets an import entry for it and
// the runtime's timed waits use the same run-time lookup as ours.
extern "C" {
__attribute__((used))
Tick64Fn g_runtimeTick64Import __asm__("__imp__GetTickCount64@0") = RuntimeTick64;
}

uint64_t MonotonicMs() {
    return RuntimeTick64();
}

// GetTickCount reads a value the system keeps in memory: no call into the
// kernel.
uint32_t CoarseTickMs() {
    return GetTickCount();
}

uint64_t WallClockMs() {
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // 100 ns units since 1601-01-01; 11644473600 s lie between 1601 and 1970.
    constexpr uint64_t kEpochDifferenceMs = 11644473600000ull;
    const uint64_t ms = ticks / 10000u;
    return ms > kEpochDifferenceMs ? ms - kEpochDifferenceMs : 0;
}

uint32_t TickCount() {
    return GetTickCount();
}

void SleepMs(uint32_t ms) {
    Sleep(ms);
}
