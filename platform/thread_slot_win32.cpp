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

// What each tracking table could not hold. An entry that finds its table
// full is left to the system at the unload, exactly as without the
// tracking: one slot or one handle lost per load, never one given back
// twice. The count is logged from the driver's InitDrv and FreeDrv
// (ReportRuntimeTracking), never from here: these wrappers run inside the
// runtime, under its locks and perhaps the loader's, where a log line could
// call back into them.
volatile LONG g_slotOverflow = 0;
volatile LONG g_semaphoreOverflow = 0;

// The slots this module holds, as index + 1 (0: an unused entry): the
// runtime's (its emulated thread-locals, or the posix thread runtime's own
// in a program) and ours. The runtime takes two or three, this library one
// per ThreadSlot object (one).
constexpr int kTrackedSlots = 16;
volatile LONG g_slots[kTrackedSlots];
// Those given back at the unload, entry by entry beside g_slots, so that it
// can never be fuller than g_slots was: a TlsFree of one of them that still
// comes from this module afterwards must not free a slot that the system
// may since have given to another module.
volatile LONG g_freedAtUnload[kTrackedSlots];

void Remember(DWORD index) {
    for (volatile LONG& entry : g_slots)
        if (InterlockedCompareExchange(&entry, static_cast<LONG>(index) + 1, 0) == 0) return;
    InterlockedIncrement(&g_slotOverflow);
}

// True when the index was one of this module's at its unload.
bool Forget(DWORD index) {
    const LONG held = static_cast<LONG>(index) + 1;
    for (volatile LONG& entry : g_slots)
        if (InterlockedCompareExchange(&entry, 0, held) == held) return false;
    for (volatile LONG& entry : g_freedAtUnload)
        if (InterlockedCompareExchange(&entry, 0, held) == held) return true;
    return false;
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
    if (Forget(index)) return TRUE; // given back already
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
// Those closed at the unload, entry by entry beside g_semaphores (so never
// fuller than it): should a close of one of them still come from this
// module afterwards, it must not reach a handle that the system may since
// have given to another part of the process.
void* volatile g_closedAtUnload[kTrackedSemaphores];

bool Take(void* volatile (&table)[kTrackedSemaphores], HANDLE h) {
    for (void* volatile& entry : table)
        if (InterlockedCompareExchangePointer(&entry, nullptr, h) == h) return true;
    return false;
}

void Put(HANDLE h) {
    for (void* volatile& entry : g_semaphores)
        if (InterlockedCompareExchangePointer(&entry, h, nullptr) == nullptr) return;
    InterlockedIncrement(&g_semaphoreOverflow);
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
    if (h != nullptr && name == nullptr) Put(h);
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

// The order of an unload by FreeLibrary, and why nothing of this module
// uses a slot or a semaphore after this has given them back:
//
// 1. The runtime's entry routine calls DllMain (which sets g_unloading)
//    before it runs the onexit table (the destructors of statics and every
//    atexit function), for DLL_PROCESS_DETACH; read in the entry routine
//    of the DLL as built (objdump -d, __DllMainCRTStartup).
// 2. This function is registered with atexit by a C initializer
//    (.CRT$XIU), which the runtime runs before any constructor, the
//    runtime's own included: the one that registers the unwind tables runs
//    first among the constructors and registers their removal with atexit.
//    The onexit table runs last in, first out, so this runs after every
//    destructor and after that removal (which takes the unwinder's lock).
// 3. After the onexit table the entry routine only returns. The loader
//    calls the module's TLS callbacks (the runtime's thread-key
//    destructors) before its entry routine at an unload, and no thread
//    enters a module it is removing, so none of them comes later. Threads
//    of this library hold a reference on it until they have left its code
//    (library_thread.h), so none runs during the unload.
// 4. Should a TlsFree or CloseHandle of a released entry still come from
//    this module, g_freedAtUnload and g_closedAtUnload absorb it.
//
// The load-cycle test shows the result: thousands of loads leave the
// next free slot and the process's own handle count where they were.
void ReleaseWhenUnloading() {
    if (InterlockedCompareExchange(&g_unloading, 0, 0) == 0) return;
    const TlsFreeFn real = RealFree();
    for (int i = 0; i < kTrackedSlots; ++i) {
        const LONG held = InterlockedExchange(&g_slots[i], 0);
        if (held == 0 || real == nullptr) continue;
        InterlockedExchange(&g_freedAtUnload[i], held);
        real(static_cast<DWORD>(held - 1));
    }
    const CloseHandleFn close = Real(g_realClose, "CloseHandle");
    for (int i = 0; i < kTrackedSemaphores; ++i) {
        const HANDLE h = InterlockedExchangePointer(&g_semaphores[i], nullptr);
        if (h == nullptr || close == nullptr) continue;
        InterlockedExchangePointer(&g_closedAtUnload[i], h);
        close(h);
    }
    __gnu_cxx::__freeres();
}

void RegisterReleaseWhenUnloading() {
    std::atexit(ReleaseWhenUnloading);
}

// After the runtime's own C initializers (.CRT$XIA*: its onexit table is
// ready), before every constructor.
__attribute__((section(".CRT$XIU"),
               used)) void (*const g_registerRelease)() = RegisterReleaseWhenUnloading;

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

RuntimeTracking RuntimeTrackingOverflow() {
    RuntimeTracking t;
    t.slots = static_cast<unsigned long>(InterlockedCompareExchange(&g_slotOverflow, 0, 0));
    t.semaphores =
        static_cast<unsigned long>(InterlockedCompareExchange(&g_semaphoreOverflow, 0, 0));
    return t;
}
