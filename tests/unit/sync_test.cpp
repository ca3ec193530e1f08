// The platform's locks and events, the same on both builds.
#include "clock.h"
#include "sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(Sync, AMutexHeldByOneThreadIsRefusedToAnother) {
    Mutex plain;
    Mutex recursive(Mutex::Kind::Recursive);
    plain.Lock();
    recursive.Lock();
    EXPECT_TRUE(recursive.TryLock()); // again by its holder
    recursive.Unlock();
    // Both start true, so a false after the join can only come from a refused TryLock.
    bool plainFree = true, recursiveFree = true;
    std::thread([&] {
        plainFree = plain.TryLock();
        // Lock and TryLock took it twice and one Unlock followed, so one hold remains and this
        // must fail.
        recursiveFree = recursive.TryLock();
    }).join();
    EXPECT_FALSE(plainFree);
    EXPECT_FALSE(recursiveFree);
    recursive.Unlock();
    plain.Unlock();
    std::thread([&] {
        plainFree = plain.TryLock();
        if (plainFree) plain.Unlock();
    }).join();
    EXPECT_TRUE(plainFree);
}

TEST(Sync, AnEventWakesEveryWaiterAndStaysSetUntilReset) {
    Event event;
    const uint64_t start = MonotonicMs();
    EXPECT_FALSE(event.WaitMs(50));
    EXPECT_GE(MonotonicMs() - start, 40u); // a 16 ms system tick may round down
    std::atomic<int> woken{0};
    std::thread a([&] {
        event.Wait();
        ++woken;
    });
    std::thread b([&] {
        if (event.WaitMs(10000)) ++woken;
    });
    SleepMs(20);
    EXPECT_EQ(woken.load(), 0);
    // One Set has to release both waiters. If it let only one through, woken would stay at 1, or
    // the join of a, which waits without a limit, would hang.
    event.Set();
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 2);
    // Two waits have already returned, so true here shows that waiting does not use up the signal.
    EXPECT_TRUE(event.WaitMs(0));
    event.Reset();
    EXPECT_FALSE(event.WaitMs(0));
    EXPECT_TRUE(Event(true).WaitMs(0));
}

} // namespace
