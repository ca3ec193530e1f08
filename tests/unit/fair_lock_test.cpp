// The lock that serves its waiters in the order they asked. Times bound only
// a hang.
#include "clock.h"
#include "fair_lock.h"
#include "sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

bool WaitUntil(FairLock& lock, size_t waiting) {
    for (int i = 0; i < 2000; ++i) {
        if (lock.Waiting() == waiting) return true;
        SleepMs(5);
    }
    return false;
}

// Waiters queued one after another get the lock in that order, and the
// holder that asks again right after its release goes behind them: the
// thread that polls a dead UPS back to back cannot take the line again
// ahead of one that waits.
TEST(FairLock, WaitersAreServedInTheOrderTheyAskedAndTheHolderQueuesBehindThem) {
    FairLock lock;
    std::mutex orderLock;
    std::vector<int> order;
    auto turn = [&](int who) {
        const FairLockGuard held(lock);
        const std::lock_guard<std::mutex> guard(orderLock);
        order.push_back(who);
    };
    lock.Lock();
    std::vector<std::thread> waiters;
    for (int who = 1; who <= 4; ++who) {
        waiters.emplace_back(turn, who);
        ASSERT_TRUE(WaitUntil(lock, static_cast<size_t>(who))) << "waiter " << who;
    }
    lock.Unlock();
    turn(0); // the former holder, at once
    for (std::thread& t : waiters)
        t.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 0}));
    EXPECT_EQ(lock.Waiting(), 0u);
}

// Many threads that come back at once, for a while: never two inside, and
// no turn lost (a lost hand-over would leave a waiter asleep for ever). The
// waiters are reused from turn to turn.
TEST(FairLock, ThreadsThatComeBackAtOnceNeverShareTheLockAndAllFinish) {
    FairLock lock;
    constexpr int kThreads = 6;
    constexpr int kTurns = 500;
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    long turns = 0; // under the lock: ThreadSanitizer sees a broken one
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int k = 0; k < kTurns; ++k) {
                const FairLockGuard held(lock);
                if (++inside != 1) overlap = true;
                ++turns;
                --inside;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_FALSE(overlap.load());
    EXPECT_EQ(turns, static_cast<long>(kThreads) * kTurns);
    EXPECT_EQ(lock.Waiting(), 0u);
}

} // namespace
