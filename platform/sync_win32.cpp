/*
 * Keeps the Win32 object inside the m_native bytes of the Mutex or Event itself. The constructors
 * create it there, the other methods reach it through Section or EventHandle, and the destructors
 * release it.
 */
#include "sync.h"

#include <windows.h>

#include <new>

namespace {

CRITICAL_SECTION* Section(unsigned char* storage) {
    return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}

HANDLE* EventHandle(unsigned char* storage) {
    return std::launder(reinterpret_cast<HANDLE*>(storage));
}

} // namespace

// A critical section is recursive by nature: both kinds are one.
Mutex::Mutex(Kind /*kind*/) {
    static_assert(sizeof(CRITICAL_SECTION) <= sizeof m_native, "room for a critical section");
    static_assert(alignof(CRITICAL_SECTION) <= 8, "alignment of a critical section");
    InitializeCriticalSection(new (m_native) CRITICAL_SECTION);
}

Mutex::~Mutex() {
    DeleteCriticalSection(Section(m_native));
}

void Mutex::Lock() {
    EnterCriticalSection(Section(m_native));
}

void Mutex::Unlock() {
    LeaveCriticalSection(Section(m_native));
}

bool Mutex::TryLock() {
    // The owning thread gets true again, and owes one more Unlock for it.
    return TryEnterCriticalSection(Section(m_native)) != 0;
}

Event::Event(bool set) {
    static_assert(sizeof(HANDLE) <= sizeof m_native, "room for a handle");
    // The first TRUE asks for manual reset: once set, the event lets all waiters through until
    // Reset.
    HANDLE* h = new (m_native) HANDLE(CreateEventA(nullptr, TRUE, set ? TRUE : FALSE, nullptr));
    if (*h == nullptr) throw std::bad_alloc();
}

Event::~Event() {
    CloseHandle(*EventHandle(m_native));
}

void Event::Set() {
    SetEvent(*EventHandle(m_native));
}

void Event::Reset() {
    ResetEvent(*EventHandle(m_native));
}

void Event::Wait() {
    WaitForSingleObject(*EventHandle(m_native), INFINITE);
}

bool Event::WaitMs(uint32_t ms) {
    // INFINITE is 0xFFFFFFFF: a finite wait stays below it.
    const DWORD wait = ms == INFINITE ? INFINITE - 1 : ms;
    // A timeout gives false; 0 ms only tests the state.
    return WaitForSingleObject(*EventHandle(m_native), wait) == WAIT_OBJECT_0;
}
