// Lines are independent: a silent UPS on one line holds up no call for
// another line, neither an exchange nor a cached read nor a lookup that
// reloads, and FreeDrv cancels the silent exchange instead of sitting out
// its read time-outs, without reporting a healthy exchange as failed. On one
// line, a dead UPS holds up no read of a healthy neighbour that makes no
// exchange, and the neighbour's exchanges wait for one dead exchange at most.
// Through the exported entry points, one simulator per line, on both builds.
#include "tests/contract/driver_fixture.h"
#include "tests/contract/module_ini.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

    // FreeDrv cancels the exchange in flight; that call has no value (status
    // 0), since the UPS was not given its four attempts.
    start = NowMs();
    EXPECT_EQ(m_lib->FreeDrv()(), 0);
    const uint64_t freeTook = NowMs() - start;
    poller.join();
    EXPECT_LT(freeTook, 1500u) << "FreeDrv sat out the silent line's time-outs";
    EXPECT_LT(silentReturned.load() - start, 1500u);
    EXPECT_EQ(silent.status, 0);
    EXPECT_EQ(silent.value, kUntouched);

    // Afterwards a poll reloads the list and opens its line on demand.
    healthy = Yc("2", "01#");
    EXPECT_EQ(healthy.status, 1);
    EXPECT_EQ(healthy.value, 4660.0f);
}

// A healthy exchange that FreeDrv cuts short is no failure of the UPS: the
// call has no value (status 0), never status 2, on which the host raises its
// alarm. An answer that had arrived whole is still used.
TEST_F(Lines, FreeDrvNeverTurnsAHealthyExchangeIntoAFailure) {
    struct Case {
        const char* when;
        const char* fault; // the healthy UPS's answer
        bool afterRequest; // FreeDrv once the request is out, else in the pacing gap
        int32_t status;
    };
    const Case cases[] = {
        {"in the pacing gap", "clear", false, 0},
        {"while the UPS answers (300 ms)", "fault delay 0 300", true, 0},
        {"after the whole answer, in the silence that ends the read", "clear", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        ASSERT_EQ(Init(), 1);
        ASSERT_TRUE(m_healthy.Control("clear"));
        // The exchange just before starts the next one's 200 ms pacing gap.
        ASSERT_EQ(Yc("2", "01#").status, 1);
        ASSERT_TRUE(m_healthy.Control(c.fault));
        const size_t before = m_healthy.Requests().size();
        YcValue cut{-1, kUntouched};
        std::thread poller([&] { m_lib->GetYC()("2", "01#", "6_0_16", &cut); });
        if (c.afterRequest) {
            ASSERT_TRUE(WaitFor([&] { return m_healthy.Requests().size() > before; }, 10000));
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
        }
        const uint64_t start = NowMs();
        EXPECT_EQ(m_lib->FreeDrv()(), 0);
        poller.join();
        EXPECT_LT(NowMs() - start, 1500u);
        EXPECT_EQ(cut.status, c.status);
        EXPECT_EQ(cut.value, c.status == 1 ? 4660.0f : kUntouched);
        if (!c.afterRequest) {
            EXPECT_EQ(m_healthy.Requests().size(), before) << "the request went out: too late";
        }
    }
    ASSERT_TRUE(m_healthy.Control("clear"));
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

// A dead UPS (device 02, which the simulator never answers) and a healthy
// one (device 01) on one line, each polled by its own host thread, as a host
// that gives every equipment a thread does.
class SharedLine : public DriverFixture {
  protected:
    void SetUpLine(const std::string& moduleIni) {
        if (!moduleIni.empty()) {
            m_ini.emplace(moduleIni);
            if (!m_ini->Why().empty()) GTEST_SKIP() << m_ini->Why();
        }
        StartSimulators({&m_sim}, kProfile);
        if (IsSkipped() || HasFatalFailure()) return;
        OpenDatabase();
        AddEquip("1", "02", m_sim.PortName()); // the dead one
        AddEquip("2", "01", m_sim.PortName());
        LoadLibrary();
        if (HasFatalFailure()) return;
        ASSERT_EQ(Init(), 1);
        ASSERT_EQ(Yc("2", "01#").status, 1);
    }

    void TearDown() override {
        StopDeadPoller();
        if (m_lib && m_lib->Loaded()) m_lib->FreeDrv()();
        if (m_dead.joinable()) m_dead.join();
        DriverFixture::TearDown();
        m_ini.reset();
    }

    YcValue Yc(const char* no, const char* command) {
        YcValue v{-1, kUntouched};
        m_lib->GetYC()(no, command, "6_0_16", &v);
        return v;
    }

    // The dead UPS's thread exchanges back to back until told to stop.
    void StartDeadPoller() {
        m_dead = std::thread([this] {
            while (!m_stopDead) {
                Yc("1", "01#");
                ++m_deadPolls;
            }
        });
        ASSERT_TRUE(WaitFor([&] { return DeadRequests() > 0; }, 10000))
            << "the dead UPS's request never went out";
    }
    void StopDeadPoller() { m_stopDead = true; }

    // Runs the healthy UPS's thread; false when it has not finished within
    // ms (bounded only to catch a line that never serves it), after the dead
    // exchange has been cancelled to let it go.
    bool RunHealthy(const std::function<void()>& work, int ms) {
        std::packaged_task<void()> task(work);
        std::future<void> done = task.get_future();
        std::thread healthy(std::move(task));
        const bool finished =
            done.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
        if (!finished) {
            StopDeadPoller();
            m_lib->FreeDrv()();
        }
        healthy.join();
        return finished;
    }

    // Requests on the line for each device, in the order they went out: '1'
    // for the healthy device 01, '2' for the dead 02. A request frame is
    // EA L L EA address code ...
    std::string RequestDevices() const {
        std::string devices;
        for (const std::string& frame : m_sim.Requests())
            if (frame.size() >= 10) devices += frame[9];
        return devices;
    }
    size_t DeadRequests() const {
        const std::string d = RequestDevices();
        size_t n = 0;
        for (char c : d)
            n += c == '2';
        return n;
    }

    SimLine m_sim;
    std::optional<ScopedModuleIni> m_ini;
    std::thread m_dead;
    std::atomic<bool> m_stopDead{false};
    std::atomic<int> m_deadPolls{0};
};

// The specified exchange: a dead exchange is four silent reads of
// 6 x 1024 + 100 ms each. The healthy UPS's thread reads its cached points
// meanwhile, and none of them waits for the dead exchange in flight.
TEST_F(SharedLine, ReadsWithoutAnExchangeNeverWaitForTheDeadNeighboursExchange) {
    SetUpLine("");
    if (IsSkipped() || HasFatalFailure()) return;
    StartDeadPoller();
    uint64_t slowest = 0;
    int reads = 0, wrong = 0;
    const bool finished = RunHealthy(
        [&] {
            const uint64_t until = NowMs() + 1000;
            while (NowMs() < until) {
                uint64_t start = NowMs();
                const YcValue yc = Yc("2", "01");
                YxValue yx{-1, -1};
                m_lib->GetYX()("2", "", "7_0_8", &yx);
                slowest = std::max(slowest, NowMs() - start);
                reads += 2;
                if (yc.status != 1 || yc.value != 4660.0f || yx.status != 1 || yx.value != 0x12)
                    ++wrong;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        },
        30000);
    ASSERT_TRUE(finished) << "the healthy UPS's reads were held up for 30 s";
    EXPECT_EQ(m_deadPolls.load(), 0) << "the dead exchange ended early: this proves nothing";
    // A read that waited for the dead exchange would take seconds.
    EXPECT_LT(slowest, 1000u) << "a cached read of the healthy UPS waited for the dead one";
    EXPECT_GT(reads, 0);
    EXPECT_EQ(wrong, 0);
}

// With the fast settings (one attempt of 300 ms per dead exchange), both
// threads exchange back to back. The line serves them in the order they
// asked: every healthy exchange waits for the one dead exchange before it,
// so the requests alternate, and the healthy ones all succeed. A plain lock
// lets the dead UPS's thread take the line straight back, again and again.
TEST_F(SharedLine, ExchangesTakeTurnsSoTheHealthyOneWaitsForOneDeadExchangeAtMost) {
    SetUpLine("[ZORWEX EXCHANGE]\r\nReplyTimeout=300\r\nAttempts=1\r\n");
    if (IsSkipped() || HasFatalFailure()) return;
    StartDeadPoller();
    const size_t start = m_sim.Requests().size();
    int healthyValid = 0;
    constexpr int kHealthyExchanges = 6;
    const bool finished = RunHealthy(
        [&] {
            for (int i = 0; i < kHealthyExchanges; ++i) {
                const YcValue v = Yc("2", "01#");
                if (v.status == 1 && v.value == 4660.0f) ++healthyValid;
            }
        },
        60000);
    StopDeadPoller();
    ASSERT_TRUE(finished) << "the healthy UPS's exchanges were held up for 60 s; requests (1 "
                             "healthy, 2 dead): "
                          << RequestDevices().substr(start);
    EXPECT_EQ(healthyValid, kHealthyExchanges);

    // From the healthy thread's first request to its last, the two devices
    // alternate: each waits for the other's one exchange. A run of two is
    // allowed where the machine stalled a thread for a whole exchange of the
    // other; a plain lock gives runs of one device as long as the test.
    const std::string devices = RequestDevices().substr(start);
    const size_t last = devices.rfind('1');
    ASSERT_NE(last, std::string::npos);
    size_t longestRun = 0, run = 0;
    for (size_t k = 0; k <= last; ++k) {
        run = (k > 0 && devices[k] == devices[k - 1]) ? run + 1 : 1;
        longestRun = std::max(longestRun, run);
    }
    EXPECT_LE(longestRun, 2u) << "requests on the line (1 healthy, 2 dead): " << devices;
    EXPECT_GE(devices.size(), static_cast<size_t>(kHealthyExchanges));
}

} // namespace
