#include "cancel_signal.h"

#include "clock.h"

#include <windows.h>

namespace {
HANDLE AsHandle(intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}
} // namespace

CancelSignal::CancelSignal() {
    if (const HANDLE h = CreateEventA(nullptr, TRUE, FALSE, nullptr))
        m_waitable = reinterpret_cast<intptr_t>(h);
}

CancelSignal::~CancelSignal() {
    if (m_waitable != -1) CloseHandle(AsHandle(m_waitable));
}

void CancelSignal::Set() {
    LockGuard guard(m_lock);
    m_set.store(true, std::memory_order_release);
    if (m_waitable != -1) SetEvent(AsHandle(m_waitable));
}

void CancelSignal::Reset() {
    LockGuard guard(m_lock);
    if (m_waitable != -1) ResetEvent(AsHandle(m_waitable));
    m_set.store(false, std::memory_order_release);
}

bool CancelSignal::Sleep(uint32_t ms) const {
    if (IsSet()) return false;
    if (m_waitable == -1) {
        SleepMs(ms);
        return !IsSet();
    }
    const DWORD wait = ms == INFINITE ? INFINITE - 1 : ms;
    return WaitForSingleObject(AsHandle(m_waitable), wait) == WAIT_TIMEOUT;
}
