// DeadRetry through the entry points, on both builds: a dead UPS and a
// healthy one on one simulated line, polled in turn by one host thread as a
// host polls a line, or each by a thread of its own. While the dead one's
// exchanges fail, its groups are exchanged at most once per pause and the
// reads in between fail at once without touching the line, so the healthy
// one's exchanges follow one another; the retry that gets an answer gives
// every group back at once.
#include "tests/contract/driver_fixture.h"
#include "tests/contract/module_ini.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kPauseS = 3;

// Device 02 is silent for the first three requests of code 01, then
// answers: with two attempts its first exchange (01) fails whole, and a
// retry of 01 fails once more; a retry of 04, or the next of 01, answers.
const char kProfile[] = "01 01 * 14 6=3412\n"
                        "02 01 * 14 6=7856\n"
                        "02 04 * 14 6=0100\n"
                        "fault 02 01 * 1 silence\n"
                        "fault 02 01 * 2 silence\n"
                        "fault 02 01 * 3 silence\n";

uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Device 02 never answers.
const char kDeadProfile[] = "01 01 * 14 6=3412\n";

class DeadRetry : public DriverFixture {
  protected:
    void SetUpLine(const char* profile) {
        m_ini.emplace("[ZORWEX EXCHANGE]\r\nReplyTimeout=300\r\nAttempts=2\r\nFailFast=1\r\n"
                      "DeadRetry=" +
                      std::to_string(kPauseS) + "\r\n");
        if (!m_ini->Why().empty()) GTEST_SKIP() << m_ini->Why();
        StartSimulators({&m_sim}, profile);
        if (IsSkipped() || HasFatalFailure()) return;
        OpenDatabase();
        AddEquip("1", "01", m_sim.PortName());
        AddEquip("2", "02", m_sim.PortName()); // the dead one
        LoadLibrary();
        if (HasFatalFailure()) return;
        ASSERT_EQ(Init(), 1);
    }
    void TearDown() override {
        DriverFixture::TearDown();
        m_ini.reset();
    }

    YcValue Yc(const char* no, const char* command) {
        YcValue v{-1, -1.0f};
        m_lib->GetYC()(no, command, "6_0_16", &v);
        return v;
    }

    // Requests on the line to device 02. A request frame is EA L L EA
    // address code ...
    size_t DeadRequests() const {
        size_t n = 0;
        for (const std::string& frame : m_sim.Requests())
            n += frame.size() >= 10 && frame.substr(8, 2) == "02";
        return n;
    }

    SimLine m_sim;
    std::optional<ScopedModuleIni> m_ini;
};

struct DeadRead {
    const char* group;
    uint64_t startMs, endMs;
    size_t requests;
    int32_t status;
};

std::string Describe(const std::vector<DeadRead>& reads, uint64_t t0) {
    std::ostringstream out;
    for (const DeadRead& r : reads)
        out << r.group << " at " << (r.startMs - t0) << "-" << (r.endMs - t0)
            << " ms: " << r.requests << " requests, status " << r.status << "\n";
    return out.str();
}

TEST_F(DeadRetry, ADeadUpsIsExchangedOncePerPauseAndReadAgainAtOnceWhenItAnswers) {
    SetUpLine(kProfile);
    if (IsSkipped() || HasFatalFailure()) return;
    std::vector<DeadRead> reads;
    int healthyWrong = 0;
    size_t backAt = 0; // index of the first read that got an answer
    const uint64_t t0 = NowMs();
    // Bounded only to catch a hang: the device is back within three pauses.
    while (NowMs() - t0 < 60000 && (backAt == 0 || reads.size() < backAt + 4)) {
        const YcValue healthy = Yc("1", "01#");
        healthyWrong += healthy.status != 1 || healthy.value != 4660.0f;
        for (const char* group : {"01#", "04#"}) {
            DeadRead r{group, NowMs(), 0, 0, 0};
            const size_t before = DeadRequests();
            r.status = Yc("2", group).status;
            r.endMs = NowMs();
            r.requests = DeadRequests() - before;
            if (backAt == 0 && r.status == 1) backAt = reads.size();
            reads.push_back(r);
        }
    }
    const std::string log = Describe(reads, t0);
    ASSERT_NE(backAt, 0u) << "the device never came back\n" << log;
    EXPECT_EQ(healthyWrong, 0);

    // The first exchange makes every attempt.
    EXPECT_EQ(reads[0].requests, 2u) << log;
    EXPECT_EQ(reads[0].status, 2) << log;
    // Up to the retry that got its answer: every read that ended within a
    // pause of a failed exchange's start made no request and failed; a read
    // that made one is a retry of one attempt, no sooner than a pause after
    // that start (the driver counts from the exchange's end). A few ms of
    // slack for the two clocks' ticks.
    uint64_t failedStart = reads[0].startMs;
    size_t held = 0, retries = 0;
    for (size_t i = 1; i <= backAt; ++i) {
        const DeadRead& r = reads[i];
        SCOPED_TRACE("read " + std::to_string(i) + "\n" + log);
        if (r.endMs - failedStart < kPauseS * 1000) {
            EXPECT_EQ(r.requests, 0u);
            EXPECT_EQ(r.status, 2);
        }
        if (r.requests == 0) {
            EXPECT_EQ(r.status, 2);
            ++held;
            continue;
        }
        EXPECT_EQ(r.requests, 1u) << "a retry makes one attempt (FailFast)";
        EXPECT_GE(r.endMs - failedStart + 20, kPauseS * 1000);
        ++retries;
        failedStart = r.startMs;
    }
    EXPECT_GT(held, 0u) << log;
    EXPECT_GE(retries, 1u) << log;
    EXPECT_LE(retries, 2u) << log;
    // Once it answered, every group is exchanged again at once.
    for (size_t i = backAt + 1; i < reads.size(); ++i) {
        EXPECT_EQ(reads[i].requests, 1u) << "read " << i << "\n" << log;
        EXPECT_EQ(reads[i].status, 1) << "read " << i << "\n" << log;
    }
}

// The host gives each equipment a thread: the dead one's reads its groups
// back to back, and the healthy one's exchanges meanwhile make no more than
// one retry of the dead UPS per pause wait ahead of them.
TEST_F(DeadRetry, AHealthyUpsOnItsOwnThreadMeetsOneDeadRetryPerPauseAtMost) {
    SetUpLine(kDeadProfile);
    if (IsSkipped() || HasFatalFailure()) return;
    std::atomic<bool> stop{false};
    std::atomic<long> deadReads{0}, deadValues{0};
    std::thread dead([&] {
        while (!stop)
            for (const char* group : {"01#", "04#"}) {
                deadValues += Yc("2", group).status == 1;
                ++deadReads;
                // A host's thread paces its reads; one answered at once
                // would otherwise spin.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
    });
    // The dead UPS's first exchange, every attempt, before the healthy one
    // starts: bounded only to catch a hang.
    const uint64_t waitEnd = NowMs() + 20000;
    while (DeadRequests() < 2 && NowMs() < waitEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const size_t deadBefore = DeadRequests();
    const uint64_t start = NowMs();
    int healthyValid = 0;
    constexpr int kHealthyExchanges = 12;
    for (int i = 0; i < kHealthyExchanges; ++i) {
        const YcValue v = Yc("1", "01#");
        healthyValid += v.status == 1 && v.value == 4660.0f;
    }
    const uint64_t took = NowMs() - start;
    const size_t deadDuring = DeadRequests() - deadBefore;
    stop = true;
    dead.join();
    EXPECT_GE(deadBefore, 2u) << "the first exchange makes every attempt";
    EXPECT_EQ(healthyValid, kHealthyExchanges);
    EXPECT_EQ(deadValues.load(), 0);
    EXPECT_GT(deadReads.load(), 2);
    // One retry of one attempt per pause, and one more for a pause that
    // ended inside the run.
    EXPECT_LE(deadDuring, took / (kPauseS * 1000) + 1)
        << deadDuring << " dead requests in " << took << " ms";
}

} // namespace
