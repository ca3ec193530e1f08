#include "thread_slot.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>

// libstdc++ frees the reserve it keeps for throwing when memory runs out
// (about 20 KB, taken at every load of a statically linked runtime) only
// when asked to.
namespace __gnu_cxx {
void __freeres();
}

namespace {

using TlsAllocFn = DWORD(WINAPI*)();
using TlsFreeFn = BOOL(WINAPI*)(DWORD);

// The system's own functions, looked up once: every call to TlsAlloc and
// TlsFree in this module, the runtime's included, comes through the import
// pointers below, so the real ones cannot be reached by name. No function
// local static here: its guard may call into the thread runtime, which
// calls TlsAlloc.
std::atomic<TlsAllocFn> g_realAlloc{nullptr};
std::atomic<TlsFreeFn> g_realFree{nullptr};

FARPROC Kernel32Function(const char* name) {
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    return kernel ? GetProcAddress(kernel, name) : nullptr;
}

TlsAllocFn RealAlloc() {
    TlsAllocFn fn = g_realAlloc.load(std::memory_order_acquire);
    if (fn == nullptr) {
        fn = reinterpret_cast<TlsAllocFn>(reinterpret_cast<void*>(Kernel32Function("TlsAlloc")));
        g_realAlloc.store(fn, std::memory_order_release);
    }
    return fn;
}

TlsFreeFn RealFree() {
    TlsFreeFn fn = g_realFree.load(std::memory_order_acquire);
    if (fn == nullptr) {
        fn = reinterpret_cast<TlsFreeFn>(reinterpret_cast<void*>(Kernel32Function("TlsFree")));
        g_realFree.store(fn, std::memory_order_release);
    }
    return fn;
}

// The slots this module holds, as index + 1 (0: an unused entry): the
// runtime's (its emulated thread-locals, or the posix thread runtime's own
// in a program) and ours.
constexpr int kTrackedSlots = 16;
volatile LONG g_slots[kTrackedSlots];

void Remember(DWORD index) {
    for (volatile LONG& entry : g_slots)
        if (InterlockedCompareExchange(&entry, static_cast<LONG>(index) + 1, 0) == 0) return;
}

void Forget(DWORD index) {
    for (volatile LONG& entry : g_slots)
        if (InterlockedCompareExchange(&entry, 0, static_cast<LONG>(index) + 1) ==
            static_cast<LONG>(index) + 1)
            return;
}

DWORD WINAPI TrackedTlsAlloc() {
    const TlsAllocFn real = RealAlloc();
    if (real == nullptr) return TLS_OUT_OF_INDEXES;
    const DWORD index = real();
    if (index != TLS_OUT_OF_INDEXES) Remember(index);
    return index;
}

BOOL WINAPI TrackedTlsFree(DWORD index) {
    const TlsFreeFn real = RealFree();
    if (real == nullptr) return FALSE;
    Forget(index);
    return real(index);
}

volatile LONG g_unloading = 0;

void ReleaseWhenUnloading() {
    if (InterlockedCompareExchange(&g_unloading, 0, 0) == 0) return;
    const TlsFreeFn real = RealFree();
    for (volatile LONG& entry : g_slots) {
        const LONG held = InterlockedExchange(&entry, 0);
        if (held != 0 && real != nullptr) real(static_cast<DWORD>(held - 1));
    }
    __gnu_cxx::__freeres();
}

// Registered before any constructor of the library runs, so that it runs
// after every destructor: the onexit list runs last in, first out.
__attribute__((constructor(101))) void RegisterReleaseWhenUnloading() {
    std::atexit(ReleaseWhenUnloading);
}

} // namespace

// The import pointers that the runtime and this library call TlsAlloc and
// TlsFree through. Defined in an object that is always linked, they satisfy
// the references before the linker reaches the system import library.
extern "C" {
__attribute__((used)) TlsAllocFn g_tlsAllocImport __asm__("__imp__TlsAlloc@0") = TrackedTlsAlloc;
__attribute__((used)) TlsFreeFn g_tlsFreeImport __asm__("__imp__TlsFree@4") = TrackedTlsFree;
}

ThreadSlot::ThreadSlot() : m_index(TlsAlloc()), m_taken(m_index != TLS_OUT_OF_INDEXES) {}

ThreadSlot::~ThreadSlot() {
    if (m_taken) TlsFree(m_index);
}

void* ThreadSlot::Get() const {
    return m_taken ? TlsGetValue(m_index) : nullptr;
}

void ThreadSlot::Set(void* value) const {
    if (m_taken) TlsSetValue(m_index, value);
}

void ReleaseRuntimeAtUnload() {
    InterlockedExchange(&g_unloading, 1);
}
