// The lock order's record: which of its locks the calling thread holds.
#include "lock_order.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

struct Locks {
    LockOrder order;
    OrderedMutex load{order, LockRank::Load, "load"};
    OrderedMutex list{order, LockRank::List, "list"};
    OrderedMutex info{order, LockRank::Info, "info"};
};

TEST(LockOrder, NamesALockOfThisThreadAtOrAfterTheRankOnly) {
    Locks locks;
    EXPECT_EQ(locks.order.HeldFrom(LockRank::Gate), nullptr);
    {
        OrderedGuard list(locks.list);
        EXPECT_STREQ(locks.order.HeldFrom(LockRank::Gate), "list");
        EXPECT_STREQ(locks.order.HeldFrom(LockRank::List), "list");
        EXPECT_EQ(locks.order.HeldFrom(LockRank::Info), nullptr);
        // Another thread's lock is no reason for this one to wait in order.
        std::thread other([&locks] { EXPECT_EQ(locks.order.HeldFrom(LockRank::Gate), nullptr); });
        other.join();
        // Taken in order.
        OrderedGuard info(locks.info);
        EXPECT_STREQ(locks.order.HeldFrom(LockRank::Info), "info");
    }
    EXPECT_EQ(locks.order.HeldFrom(LockRank::Gate), nullptr);
}

TEST(LockOrderDeathTest, ADebugBuildStopsALockTakenOutOfOrder) {
#if defined(NDEBUG)
    GTEST_SKIP() << "the check is a debug build's";
#else
    Locks locks;
    EXPECT_DEATH(
        {
            OrderedGuard info(locks.info);
            OrderedGuard load(locks.load);
        },
        "taking load while holding info");
#endif
}

} // namespace
