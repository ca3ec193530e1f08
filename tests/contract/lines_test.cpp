// Lines are independent: a silent UPS on one line holds up no call for
// another line, neither an exchange nor a cached read nor a lookup that
// reloads, and FreeDrv cancels the silent exchange instead of sitting out
// its read time-outs. Through the exported entry points, one simulator per
// line, on both builds.
#include "tests/contract/driver_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace {

const char kProfile[] = "01 01 * 14 6=3412\n";
constexpr float kUntouched = -777.25f;

uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

template <typename Done> bool WaitFor(Done done, int timeoutMs) {
    const uint64_t end = NowMs() + static_cast<uint64_t>(timeoutMs);
    while (!done()) {
        if (NowMs() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// What an exchange on a healthy line may take: up to the line's 200 ms
// pacing, the simulator's 5 ms reply and the 200 ms of silence that end the
// read, with room for a loaded machine and Wine. A silent line's read alone
// lasts 6 x 1024 + 100 ms.
constexpr uint64_t kExchangeBoundMs = 200 + 5 + 200 + 600;

class Lines : public DriverFixture {
  protected:
    void SetUp() override {
        StartSimulators({&m_silent, &m_healthy}, kProfile);
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(m_silent.Control("fault silence 0")) << m_silent.Error();
        OpenDatabase();
        AddEquip("1", "01", m_silent.PortName());
        AddEquip("2", "01", m_healthy.PortName());
        LoadLibrary();
    }

    YcValue Yc(const char* no, const char* command) {
        YcValue v{-1, kUntouched};
        m_lib->GetYC()(no, command, "6_0_16", &v);
        return v;
    }

    SimLine m_silent;
    SimLine m_healthy;
};

TEST_F(Lines, ASilentLineHoldsUpNeitherAnotherLineNorFreeDrv) {
    ASSERT_EQ(Init(), 1);
    ASSERT_EQ(Yc("2", "01#").status, 1);

    // A host thread polls the silent UPS: four read time-outs of 6.2 s each.
    YcValue silent{-1, kUntouched};
    std::atomic<uint64_t> silentReturned{0};
    std::thread poller([&] {
        m_lib->GetYC()("1", "01#", "6_0_16", &silent);
        silentReturned = NowMs();
    });
    ASSERT_TRUE(WaitFor([&] { return !m_silent.Requests().empty(); }, 10000))
        << "the silent line's request never went out";

    uint64_t start = NowMs();
    YcValue healthy = Yc("2", "01#");
    EXPECT_LT(NowMs() - start, kExchangeBoundMs) << "the other line's exchange waited";
    EXPECT_EQ(healthy.status, 1);
    EXPECT_EQ(healthy.value, 4660.0f);

    start = NowMs();
    healthy = Yc("2", "01");
    EXPECT_LT(NowMs() - start, 500u) << "a cached read on the other line waited";
    EXPECT_EQ(healthy.status, 1);

    // A number that is not listed reloads the table, without waiting for
    // the silent exchange either.
    start = NowMs();
    EXPECT_EQ(Yc("99", "01#").status, 0);
    EXPECT_LT(NowMs() - start, 1000u) << "a lookup that reloads waited";
    EXPECT_EQ(silentReturned.load(), 0u) << "the silent poll ended early: this proves nothing";

    // FreeDrv cancels the exchange in flight; that call answers status 2.
    start = NowMs();
    EXPECT_EQ(m_lib->FreeDrv()(), 0);
    const uint64_t freeTook = NowMs() - start;
    poller.join();
    EXPECT_LT(freeTook, 1500u) << "FreeDrv sat out the silent line's time-outs";
    EXPECT_LT(silentReturned.load() - start, 1500u);
    EXPECT_EQ(silent.status, 2);
    EXPECT_EQ(silent.value, kUntouched);

    // Afterwards a poll reloads the list and opens its line on demand.
    healthy = Yc("2", "01#");
    EXPECT_EQ(healthy.status, 1);
    EXPECT_EQ(healthy.value, 4660.0f);
}

TEST_F(Lines, CallsThatArriveDuringFreeDrvWaitAndTouchNothingFreed) {
    ASSERT_EQ(Init(), 1);
    ASSERT_EQ(Yc("2", "01#").status, 1);
    std::thread poller([&] { Yc("1", "01#"); });
    ASSERT_TRUE(WaitFor([&] { return !m_silent.Requests().empty(); }, 10000));
    // Readers on the healthy line keep calling while FreeDrv runs; each one
    // either ran before it, waited for it, or reloaded after it.
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!stop) {
            const YcValue v = Yc("2", "01");
            if (v.status == 1 && v.value != 4660.0f) ++wrong;
            if (v.status == 2) ++wrong; // no exchange was asked for
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint64_t start = NowMs();
    EXPECT_EQ(m_lib->FreeDrv()(), 0);
    EXPECT_LT(NowMs() - start, 1500u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    reader.join();
    poller.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
