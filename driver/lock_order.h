// The driver's lock order, as equip_driver.h writes it out, and its check: a
// thread that holds a lock takes only locks that stand after it. The locks of
// the driver context note the thread that holds them, so that a debug build
// stops at once on a thread that takes a lock out of order, rather than
// deadlocking one day under load.
#pragma once

#include "sync.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// Outermost first.
enum class LockRank : uint8_t { Gate, Load, Line, Equip, List, Info, Trace, Reload };
constexpr size_t kLockRanks = 8;

class OrderedMutex;

// The ordered locks of one driver context.
class LockOrder {
  public:
    // The name of a lock of the context, standing at rank or after it, that
    // the calling thread holds; null when it holds none.
    const char* HeldFrom(LockRank rank) const;
    // Before a lock of rank is taken. A debug build stops the process when the
    // calling thread holds a lock that stands at rank or after it; otherwise
    // it does nothing.
#if defined(NDEBUG)
    // Inline and empty: the point reads call it on their hottest path.
    void CheckTaking(LockRank, const char*) const {}
#else
    void CheckTaking(LockRank rank, const char* taking) const;
#endif

  private:
    friend class OrderedMutex;
    const OrderedMutex* m_locks[kLockRanks] = {};
};

// A lock of the driver context with its place in the order.
class OrderedMutex {
  public:
    OrderedMutex(LockOrder& order, LockRank rank, const char* name);
    OrderedMutex(const OrderedMutex&) = delete;
    OrderedMutex& operator=(const OrderedMutex&) = delete;

    void Lock();
    void Unlock();
    bool HeldByThisThread() const;
    const char* Name() const { return m_name; }

  private:
    Mutex m_mutex;
    LockOrder& m_order;
    LockRank m_rank;
    const char* m_name;
    std::atomic<uintptr_t> m_owner{0}; // the holder's thread id, 0 when free
};

// Holds an ordered lock for its scope.
class OrderedGuard {
  public:
    explicit OrderedGuard(OrderedMutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~OrderedGuard() { m_mutex.Unlock(); }
    OrderedGuard(const OrderedGuard&) = delete;
    OrderedGuard& operator=(const OrderedGuard&) = delete;

  private:
    OrderedMutex& m_mutex;
};
