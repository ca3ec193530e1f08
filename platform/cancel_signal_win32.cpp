/*
 * Keeps the flag, the event behind Sleep and, while attached, a kernel event for device waits in
 * step under m_lock. Set and Reset change whichever of them exist.
 */
#include "cancel_signal.h"

#include <windows.h>

namespace {
HANDLE AsHandle(intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}
} // namespace

CancelSignal::CancelSignal() = default;

CancelSignal::~CancelSignal() {
    DetachWaitable();
}

void CancelSignal::AttachWaitable() {
    LockGuard guard(m_lock);
    if (m_waitable.load(std::memory_order_relaxed) != -1) return;
    const BOOL set = m_set.load(std::memory_order_relaxed) ? TRUE : FALSE;
    // Manual-reset, and created already signalled when the flag is set, so a wait begun after a
    // late attach still ends at once. On failure m_waitable stays -1.
    if (const HANDLE h = CreateEventA(nullptr, TRUE, set, nullptr))
        m_waitable.store(reinterpret_cast<intptr_t>(h), std::memory_order_release);
}

void CancelSignal::DetachWaitable() {
    LockGuard guard(m_lock);
    const intptr_t h = m_waitable.exchange(-1, std::memory_order_acq_rel);
    if (h != -1) CloseHandle(AsHandle(h));
}

void CancelSignal::Set() {
    LockGuard guard(m_lock);
    m_set.store(true, std::memory_order_release);
    m_sleep.Set();
    const intptr_t h = m_waitable.load(std::memory_order_relaxed);
    if (h != -1) SetEvent(AsHandle(h));
}

void CancelSignal::Reset() {
    LockGuard guard(m_lock);
    const intptr_t h = m_waitable.load(std::memory_order_relaxed);
    if (h != -1) ResetEvent(AsHandle(h));
    m_sleep.Reset();
    // Last, so that no new Sleep passes the flag check while its event is still set.
    m_set.store(false, std::memory_order_release);
}

bool CancelSignal::Sleep(uint32_t ms) const {
    if (IsSet()) return false;
    return !m_sleep.WaitMs(ms);
}
