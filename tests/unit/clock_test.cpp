// The monotonic clock over a 32-bit tick that wraps every 49.7 days, with a
// tick of the test's own standing in for the system's.
#include "clock.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

uint32_t g_fakeTick = 0;

uint32_t FakeTick() {
    return g_fakeTick;
}

WrapExtendedTick g_extended(FakeTick);

uint64_t FakeClock() {
    return g_extended.Now();
}

TEST(WrapExtendedTick, CountsOnAcrossWrapsOfTheTick) {
    WrapExtendedTick clock(FakeTick);
    g_fakeTick = 0xFFFFFF00u;
    const uint64_t before = clock.Now();
    EXPECT_EQ(before, 0xFFFFFF00u);
    g_fakeTick = 0x00000100u; // 512 ms later, past the wrap
    EXPECT_EQ(clock.Now(), before + 0x200u);
    g_fakeTick = 0xFFFFFF00u; // and once round again
    EXPECT_EQ(clock.Now(), 0x1FFFFFF00u);
    g_fakeTick = 0x10u;
    EXPECT_EQ(clock.Now(), 0x200000010u);
    // A reading that has not moved adds nothing.
    EXPECT_EQ(clock.Now(), 0x200000010u);
}

TEST(Deadline, StaysRightAcrossAWrapOfTheTick) {
    g_fakeTick = 0xFFFFFE00u; // 512 ms before the wrap
    const Deadline deadline(1000, FakeClock);
    EXPECT_EQ(deadline.RemainingMs(), 1000u);
    g_fakeTick = 0x00000100u; // 768 ms on, across the wrap
    EXPECT_EQ(deadline.RemainingMs(), 232u);
    EXPECT_FALSE(deadline.Expired());
    g_fakeTick = 0x000001E8u; // exactly at the end
    EXPECT_EQ(deadline.RemainingMs(), 0u);
    EXPECT_TRUE(deadline.Expired());
    g_fakeTick = 0x00010000u; // long past: never a huge remainder
    EXPECT_EQ(deadline.RemainingMs(), 0u);
}

TEST(Deadline, RestartCountsFromTheRestart) {
    g_fakeTick = 0xFFFFFFF0u;
    Deadline deadline(100, FakeClock);
    g_fakeTick = 0x00000050u; // 96 ms on, across the wrap
    deadline.Restart(100);
    EXPECT_EQ(deadline.RemainingMs(), 100u);
    g_fakeTick = 0x000000A0u;
    EXPECT_EQ(deadline.RemainingMs(), 20u);
}

TEST(MonotonicClock, NeverStepsBackAndSleepsAtLeastItsTime) {
    const uint64_t start = MonotonicMs();
    uint64_t last = start;
    for (int i = 0; i < 1000; ++i) {
        const uint64_t now = MonotonicMs();
        ASSERT_GE(now, last);
        last = now;
    }
    const Deadline deadline(30);
    SleepMs(40);
    EXPECT_TRUE(deadline.Expired());
    EXPECT_GE(MonotonicMs() - start, 30u); // the system tick may be 16 ms coarse
}

} // namespace
