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
using CreateSemaphoreWFn = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LONG, LONG, LPCWSTR);
using CloseHandleFn = BOOL(WINAPI*)(HANDLE);

// The system's own functions, looked up once: every call to TlsAlloc,
// TlsFree, CreateSemaphoreW and CloseHandle in this module, the runtime's
// included, comes through the import pointers below, so the real ones cannot
// be reached by name. No function
// local static here: its guard may call into the thread runtime, which
// calls TlsAlloc.
std::atomic<TlsAllocFn> g_realAlloc{nullptr};
std::atomic<TlsFreeFn> g_realFree{nullptr};
std::atomic<CreateSemaphoreWFn> g_realCreateSemaphore{nullptr};
std::atomic<CloseHandleFn> g_realClose{nullptr};

FARPROC Kernel32Function(const char* name) {
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    return kernel ? GetProcAddress(kernel, name) : nullptr;
}

template <typename Fn> Fn Real(std::atomic<Fn>& cached, const char* name) {
    Fn fn = cached.load(std::memory_order_acquire);
    if (fn == nullptr) {
        fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(Kernel32Function(name)));
        cached.store(fn, std::memory_order_release);
    }
    return fn;
}

TlsAllocFn RealAlloc() {
    return Real(g_realAlloc, "TlsAlloc");
}

TlsFreeFn RealFree() {
    return Real(g_realFree, "TlsFree");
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

// The semaphores that this module made and has not closed yet. The runtime
// makes one for the unwinder's lock when it registers the library's unwind
// tables and one for the lock of function-local statics, and destroys
// neither: two handles lost at every load of a statically linked runtime (a
// library of nothing but one such static, built with the same flags, loses
// the same two; one that never throws and has no such static loses none).
// Our own code makes no semaphores, so whatever is left here once the last
// destructor has run belongs to nobody.
constexpr int kTrackedSemaphores = 64;
void* volatile g_semaphores[kTrackedSemaphores];
// Those closed at the unload: should a close of one of them still come from
// this module afterwards, it must not reach a handle that the system may
// since have given to another part of the process.
void* volatile g_closedAtUnload[kTrackedSemaphores];

bool Take(void* volatile (&table)[kTrackedSemaphores], HANDLE h) {
    for (void* volatile& entry : table)
        if (InterlockedCompareExchangePointer(&entry, nullptr, h) == h) return true;
    return false;
}

void Put(void* volatile (&table)[kTrackedSemaphores], HANDLE h) {
    for (void* volatile& entry : table)
        if (InterlockedCompareExchangePointer(&entry, h, nullptr) == nullptr) return;
}

HANDLE WINAPI TrackedCreateSemaphoreW(LPSECURITY_ATTRIBUTES security, LONG initial, LONG maximum,
                                      LPCWSTR name) {
    const CreateSemaphoreWFn real = Real(g_realCreateSemaphore, "CreateSemaphoreW");
    if (real == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    const HANDLE h = real(security, initial, maximum, name);
    // A named one may be another module's too; only the runtime's unnamed
    // locks are this module's alone.
    if (h != nullptr && name == nullptr) Put(g_semaphores, h);
    return h;
}

BOOL WINAPI TrackedCloseHandle(HANDLE h) {
    const CloseHandleFn real = Real(g_realClose, "CloseHandle");
    if (real == nullptr) return FALSE;
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return real(h);
    // Forgotten before it is closed: once closed, its value may come back
    // from a CreateSemaphoreW on another thread at once.
    if (!Take(g_semaphores, h) && Take(g_closedAtUnload, h)) return TRUE;
    return real(h);
}

volatile LONG g_unloading = 0;

void ReleaseWhenUnloading() {
    if (InterlockedCompareExchange(&g_unloading, 0, 0) == 0) return;
    const TlsFreeFn real = RealFree();
    for (volatile LONG& entry : g_slots) {
        const LONG held = InterlockedExchange(&entry, 0);
        if (held != 0 && real != nullptr) real(static_cast<DWORD>(held - 1));
    }
    const CloseHandleFn close = Real(g_realClose, "CloseHandle");
    for (void* volatile& entry : g_semaphores) {
        const HANDLE h = InterlockedExchangePointer(&entry, nullptr);
        if (h == nullptr || close == nullptr) continue;
        Put(g_closedAtUnload, h);
        close(h);
    }
    __gnu_cxx::__freeres();
}

// Registered before any constructor of the library runs, so that it runs
// after every destructor: the onexit list runs last in, first out.
__attribute__((constructor(101))) void RegisterReleaseWhenUnloading() {
    std::atexit(ReleaseWhenUnloading);
}

} // namespace

// The import pointers that the runtime and this library call TlsAlloc,
// TlsFree, CreateSemaphoreW and CloseHandle through. Defined in an object that is always linked,
// they satisfy the references before the linker reaches the system import library.
extern "C" {
__attribute__((used)) TlsAllocFn g_tlsAllocImport __asm__("__imp__TlsAlloc@0") = TrackedTlsAlloc;
__attribute__((used)) TlsFreeFn g_tlsFreeImport __asm__("__imp__TlsFree@4") = TrackedTlsFree;
__attribute__((used)) CreateSemaphoreWFn
    g_createSemaphoreImport __asm__("__imp__CreateSemaphoreW@16") = TrackedCreateSemaphoreW;
__attribute__((used))
CloseHandleFn g_closeHandleImport __asm__("__imp__CloseHandle@4") = TrackedCloseHandle;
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
