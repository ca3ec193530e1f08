#include "entry_gate.h"

void EntryGate::Enter() {
    for (;;) {
        {
            LockGuard guard(m_state);
            if (!m_closed) {
                ++m_inside;
                return;
            }
        }
        // Opened again before this wait: it returns at once. Closed again by
        // the next exclusive operation: the loop waits once more.
        m_open.Wait();
    }
}

void EntryGate::Leave() {
    LockGuard guard(m_state);
    if (--m_inside == 0 && m_closed) m_drained.Set();
}

void EntryGate::Close() {
    m_exclusive.Lock();
    LockGuard guard(m_state);
    m_closed = true;
    m_open.Reset();
    // Only the last call to leave sets it again; with none inside, the wait
    // for it returns at once.
    if (m_inside > 0)
        m_drained.Reset();
    else
        m_drained.Set();
}

void EntryGate::EndExclusive() {
    {
        LockGuard guard(m_state);
        m_closed = false;
        m_open.Set();
    }
    m_exclusive.Unlock();
}
