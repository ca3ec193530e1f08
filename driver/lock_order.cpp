#include "lock_order.h"

#include "thread_id.h"

#include <cstdio>
#include <cstdlib>

const char* LockOrder::HeldFrom(LockRank rank) const {
    for (size_t i = static_cast<size_t>(rank); i < kLockRanks; ++i)
        if (m_locks[i] != nullptr && m_locks[i]->HeldByThisThread()) return m_locks[i]->Name();
    return nullptr;
}

#if !defined(NDEBUG)
void LockOrder::CheckTaking(LockRank rank, const char* taking) const {
    const char* held = HeldFrom(rank);
    if (held == nullptr) return;
    std::fprintf(stderr, "lock order broken: taking %s while holding %s (see equip_driver.h)\n",
                 taking, held);
    std::abort();
}
#endif

OrderedMutex::OrderedMutex(LockOrder& order, LockRank rank, const char* name)
    : m_order(order), m_rank(rank), m_name(name) {
    m_order.m_locks[static_cast<size_t>(rank)] = this;
}

void OrderedMutex::Lock() {
    m_order.CheckTaking(m_rank, m_name);
    m_mutex.Lock();
    m_owner.store(CurrentThreadId(), std::memory_order_relaxed);
}

void OrderedMutex::Unlock() {
    m_owner.store(0, std::memory_order_relaxed);
    m_mutex.Unlock();
}

bool OrderedMutex::HeldByThisThread() const {
    // Only the holder stores its own id, so a thread that reads its id here
    // holds the lock; any other value, however stale, is not this thread's.
    return m_owner.load(std::memory_order_relaxed) == CurrentThreadId();
}
