#include "entry_gate.h"

void EntryGate::EnterClosed() {
    for (;;) {
        // Turn back as if the call had left, then wait. Opened again before
        // the wait: it returns at once. Closed again by the next exclusive
        // operation: the loop waits once more.
        if (m_word.fetch_sub(1, std::memory_order_acq_rel) - 1 == kClosed) LeftWhileClosed();
        m_open.Wait();
        if ((m_word.fetch_add(1, std::memory_order_acq_rel) & kClosed) == 0) return;
    }
}

void EntryGate::LeftWhileClosed() {
    // Checked again under m_state: a call that left while an earlier
    // exclusive operation waited may get here only after the next one has
    // closed the gate with calls inside, and must not report it drained.
    LockGuard guard(m_state);
    if (m_word.load(std::memory_order_acquire) == kClosed) m_drained.Set();
}

void EntryGate::Close() {
    m_exclusive.Lock();
    LockGuard guard(m_state);
    m_open.Reset();
    m_drained.Reset();
    // With none inside, the wait for the drained event returns at once;
    // otherwise the last call to leave sets it.
    if (m_word.fetch_or(kClosed, std::memory_order_acq_rel) == 0) m_drained.Set();
}

void EntryGate::EndExclusive() {
    {
        LockGuard guard(m_state);
        m_word.fetch_and(~kClosed, std::memory_order_acq_rel);
        m_open.Set();
    }
    m_exclusive.Unlock();
}
