#include "fair_lock.h"

FairLock::~FairLock() {
    // The chain would free itself recursively; unlinking it one by one keeps
    // the stack flat however many waiters were made.
    while (m_made) {
        std::unique_ptr<Waiter> next = std::move(m_made->owned);
        m_made = std::move(next);
    }
}

void FairLock::Lock() {
    Waiter* waiter = nullptr;
    {
        LockGuard guard(m_state);
        if (!m_held && m_head == nullptr) {
            m_held = true;
            return;
        }
        if (m_spare != nullptr) {
            waiter = m_spare;
            m_spare = waiter->next;
        } else {
            auto made = std::make_unique<Waiter>();
            made->owned = std::move(m_made);
            m_made = std::move(made);
            waiter = m_made.get();
        }
        waiter->turn.Reset();
        waiter->next = nullptr;
        if (m_tail != nullptr)
            m_tail->next = waiter;
        else
            m_head = waiter;
        m_tail = waiter;
        ++m_waiting;
    }
    // Unlock hands the lock over before it sets the event: m_held stays
    // true from the holder to this thread, so no late-comer slips between.
    waiter->turn.Wait();
    LockGuard guard(m_state);
    waiter->next = m_spare;
    m_spare = waiter;
}

void FairLock::Unlock() {
    LockGuard guard(m_state);
    Waiter* next = m_head;
    if (next == nullptr) {
        m_held = false;
        return;
    }
    m_head = next->next;
    if (m_head == nullptr) m_tail = nullptr;
    --m_waiting;
    // Set under m_state: the waiter returns itself to the spares only after
    // taking m_state, so nobody reuses (and resets) its event before this.
    next->turn.Set();
}

size_t FairLock::Waiting() {
    LockGuard guard(m_state);
    return m_waiting;
}
