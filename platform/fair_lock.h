// A lock that serves its waiters in the order they asked for it. A plain
// mutex (and a critical section) lets the thread that releases it take it
// straight back, ahead of one that has waited for seconds: a thread that
// uses a lock back to back can starve another. Here the releasing thread
// hands the lock to the longest waiter, so a thread waits at most for the
// turns of those that asked before it.
//
// Built on a mutex and one manual-reset event per waiting thread, so it
// needs nothing that Windows XP lacks. Waiters are kept for reuse: a wait
// allocates only when more threads wait at once than ever before, and an
// uncontended turn touches no kernel object beyond the inner mutex.
#pragma once

#include "sync.h"

#include <cstddef>
#include <memory>

class FairLock {
  public:
    FairLock() = default;
    ~FairLock();
    FairLock(const FairLock&) = delete;
    FairLock& operator=(const FairLock&) = delete;

    // Not recursive: the holder must not lock it again.
    void Lock();
    void Unlock();

    // Threads waiting for their turn now (for tests and diagnostics).
    size_t Waiting();

  private:
    struct Waiter {
        Event turn;
        Waiter* next = nullptr;
        std::unique_ptr<Waiter> owned; // every waiter made, in a chain
    };

    Mutex m_state; // everything below
    bool m_held = false;
    Waiter* m_head = nullptr; // the queue, oldest first
    Waiter* m_tail = nullptr;
    size_t m_waiting = 0;
    Waiter* m_spare = nullptr; // waiters between waits, linked by next
    std::unique_ptr<Waiter> m_made;
};

// Holds a fair lock for its scope.
class FairLockGuard {
  public:
    explicit FairLockGuard(FairLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~FairLockGuard() { m_lock.Unlock(); }
    FairLockGuard(const FairLockGuard&) = delete;
    FairLockGuard& operator=(const FairLockGuard&) = delete;

  private:
    FairLock& m_lock;
};
