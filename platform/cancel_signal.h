// Wakes a thread out of the blocking waits of a serial line from another
// thread. Once set, every wait that watches the signal ends at once, until
// it is reset.
//
// A device wait needs something the system can wait on beside its transfer:
// a manual-reset event on Windows (for WaitForMultipleObjects), a pipe whose
// read end poll() sees readable while the signal is set on POSIX. A pipe
// costs two descriptors, and a host may configure hundreds of ports that
// never open, so on POSIX the pipe exists only between AttachWaitable and
// DetachWaitable, which the device calls at its open and close; Sleep needs
// no descriptor at all.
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

    // Makes sure Waitable() has something to give, until DetachWaitable; a
    // signal already set makes it ready at once. Called by the thread that
    // owns the device, one attach per open device.
    void AttachWaitable();
    void DetachWaitable();

    // What a device wait watches beside its transfer: the event's HANDLE on
    // Windows, the pipe's read end on POSIX; -1 when there is none (not
    // attached, or the system had none to give: the waits then only check
    // IsSet between transfers).
    intptr_t Waitable() const { return m_waitable.load(std::memory_order_acquire); }

  private:
    Mutex m_lock; // Set, Reset, attach and detach, so that the flag and the waitable agree
    std::atomic<bool> m_set{false};
    mutable Event m_sleep; // set with the flag: what Sleep waits on
    std::atomic<intptr_t> m_waitable{-1};
    intptr_t m_writeEnd = -1; // POSIX: the pipe's write end
};
