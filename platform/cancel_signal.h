// Wakes a thread out of the blocking waits of a serial line from another
// thread. Once set, every wait that watches the signal ends at once, until
// it is reset. Windows: a manual-reset event, for WaitForMultipleObjects
// beside a transfer's completion event; POSIX: a pipe whose read end poll()
// sees readable while the signal is set.
#pragma once

#include "sync.h"

#include <atomic>
#include <cstdint>

class CancelSignal {
  public:
    CancelSignal();
    ~CancelSignal();
    CancelSignal(const CancelSignal&) = delete;
    CancelSignal& operator=(const CancelSignal&) = delete;

    void Set();
    void Reset();
    bool IsSet() const { return m_set.load(std::memory_order_acquire); }

    // Sleeps ms milliseconds unless the signal is or becomes set first; true
    // when the whole time passed.
    bool Sleep(uint32_t ms) const;

    // What a device wait watches beside its transfer: the event's HANDLE on
    // Windows, the pipe's read end on POSIX; -1 when the system had none to
    // give (the waits then only check IsSet between transfers).
    intptr_t Waitable() const { return m_waitable; }

  private:
    Mutex m_lock; // Set and Reset, so that the flag and the waitable agree
    std::atomic<bool> m_set{false};
    intptr_t m_waitable = -1;
    intptr_t m_writeEnd = -1; // POSIX: the pipe's write end
};
