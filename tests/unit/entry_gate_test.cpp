// The gate that lets point reads run side by side and InitDrv/FreeDrv run
// alone, and the signal that cancels a line's waits. Times bound only a hang
// or show an order.
#include "cancel_signal.h"
#include "clock.h"
#include "entry_gate.h"
#include "sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#endif

namespace {

TEST(EntryGate, CallsPassSideBySide) {
    EntryGate gate;
    Event bothInside;
    std::atomic<int> inside{0};
    auto call = [&] {
        const GateCall pass(gate);
        if (++inside == 2) bothInside.Set();
        // Leaves only once the other call is inside too.
        EXPECT_TRUE(bothInside.WaitMs(10000));
    };
    std::thread a(call), b(call);
    a.join();
    b.join();
    EXPECT_EQ(inside.load(), 2);
}

TEST(EntryGate, AnExclusiveOperationActsOnTheCallsInsideThenWaitsForThemToLeave) {
    EntryGate gate;
    Event entered, cancelled, newCallInside;
    std::atomic<bool> exclusiveRunning{false};
    std::atomic<bool> callSawExclusive{false};
    std::thread inFlight([&] {
        const GateCall pass(gate);
        entered.Set();
        cancelled.Wait(); // an exchange that only a cancel ends
        SleepMs(50);
    });
    ASSERT_TRUE(entered.WaitMs(10000));
    std::thread late;
    {
        const GateExclusive alone(gate, [&] {
            // Runs while the call is still inside; a call arriving now waits.
            late = std::thread([&] {
                const GateCall pass(gate);
                callSawExclusive = exclusiveRunning.load();
                newCallInside.Set();
            });
            cancelled.Set();
        });
        exclusiveRunning = true;
        EXPECT_FALSE(newCallInside.WaitMs(100)) << "a call entered while the gate was closed";
        exclusiveRunning = false;
    }
    inFlight.join();
    late.join();
    EXPECT_FALSE(callSawExclusive.load());
    EXPECT_TRUE(newCallInside.WaitMs(0));
}

TEST(EntryGate, ExclusiveOperationsTakeTurnsWithManyCalls) {
    EntryGate gate;
    std::atomic<int> inside{0}, alone{0};
    std::atomic<bool> overlap{false}, stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            while (!stop) {
                const GateCall pass(gate);
                ++inside;
                if (alone.load() != 0) overlap = true;
                --inside;
            }
        });
    }
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                const GateExclusive exclusive(gate);
                if (++alone != 1 || inside.load() != 0) overlap = true;
                --alone;
            }
        });
    }
    threads[4].join();
    threads[5].join();
    stop = true;
    for (int i = 0; i < 4; ++i)
        threads[static_cast<size_t>(i)].join();
    EXPECT_FALSE(overlap.load());
}

TEST(CancelSignal, EndsASleepAtOnceUntilReset) {
    CancelSignal signal;
    EXPECT_FALSE(signal.IsSet());
    uint64_t start = MonotonicMs();
    EXPECT_TRUE(signal.Sleep(50));
    EXPECT_GE(MonotonicMs() - start, 40u); // a 16 ms system tick may round down

    std::thread setter([&] {
        SleepMs(100);
        signal.Set();
    });
    start = MonotonicMs();
    EXPECT_FALSE(signal.Sleep(10000));
    EXPECT_LT(MonotonicMs() - start, 5000u);
    setter.join();
    EXPECT_TRUE(signal.IsSet());
    EXPECT_FALSE(signal.Sleep(10000)); // still set: at once
    signal.Set();                      // twice is once
    signal.Reset();
    EXPECT_FALSE(signal.IsSet());
    EXPECT_TRUE(signal.Sleep(20));
}

TEST(CancelSignal, WaitableExistsOnlyWhileAttached) {
    CancelSignal signal;
    EXPECT_EQ(signal.Waitable(), -1);
    signal.Set(); // before the attach: the waitable starts ready
    signal.AttachWaitable();
    ASSERT_NE(signal.Waitable(), -1);
#if defined(_WIN32)
    const HANDLE event = reinterpret_cast<HANDLE>(signal.Waitable());
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    signal.Reset();
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
#else
    pollfd p{static_cast<int>(signal.Waitable()), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 1);
    signal.Reset();
    EXPECT_EQ(poll(&p, 1, 0), 0);
#endif
    signal.DetachWaitable();
    EXPECT_EQ(signal.Waitable(), -1);
    EXPECT_TRUE(signal.Sleep(1));
}

} // namespace
