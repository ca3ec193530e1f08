// A line whose device goes away in the middle of a run and comes back, as a
// USB adapter unplugged and plugged in again: the port closes on the loss,
// reads fail without spinning while the device is away, and the first poll
// after it is back reopens the port, with no FreeDrv and InitDrv.
//
// What the system says of a vanished terminal differs. Linux: a hang-up on
// the poll and EIO (or end of file) on the read, EIO on the write. Wine: the
// write fails at once with ERROR_NOT_READY, as does ClearCommError, and the
// read's completion with ERROR_BROKEN_PIPE; the driver takes both as a lost
// device. What Wine cannot show: the codes of a real adapter pulled out
// (bad command, device removed, access denied, general failure), a name that
// Windows refuses while the old handle is still open, and the descriptors
// that the driver holds (the Wine server holds them, so this build compares
// the process's own handles instead).
#include "tests/contract/driver_fixture.h"
#include "tests/contract/process_probe.h"
#include "tests/contract/sim_line.h"
#include "tests/fixtures/equip_db.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <thread>

namespace {

const char kProfile[] = "01 01 * 14 6=3412 8=FE058000\n";
constexpr float kUntouched = -777.25f;

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class DeviceLoss : public DriverFixture {
  protected:
    void SetUp() override {
        const std::string why = SimLine::Unavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        // The equipment's port is a link of ours, so that the path stays the
        // same while the simulator behind it is replaced.
        m_link =
            fixture::Env("ZORWEX_BIN_DIR") + "/loss-line-" + std::to_string(std::random_device{}());
        CaptureSystemLog("loss-system-log");
        ASSERT_TRUE(StartSimulator(m_sim));
        OpenDatabase();
        AddEquip("1", "01", PortNameOf(m_link));
        LoadLibrary();
    }

    void TearDown() override {
        DriverFixture::TearDown();
        if (!m_link.empty()) std::remove(fixture::NativePath(m_link).c_str());
    }

    bool StartSimulator(SimLine& sim) {
        StopAtTearDown(sim);
        if (!sim.Start(kProfile)) {
            ADD_FAILURE() << sim.Error();
            return false;
        }
        if (!PointLink(m_link, PosixPathOf(sim.PortName()))) {
            ADD_FAILURE() << "cannot link " << m_link;
            return false;
        }
        return true;
    }

    int32_t Init() { return m_lib->InitWithoutProject<2>(); }

    YcValue Yc(const char* command) {
        YcValue v{-1, kUntouched};
        EXPECT_EQ(m_lib->GetYC()("1", command, "6_0_16", &v), &v);
        return v;
    }

    // While the device is away: every "#" read fails (status 2), cached
    // reads have no value, and neither burns the processor.
    void PollWhileAway(int polls) {
        for (int poll = 0; poll < polls; ++poll) {
            const ProcessUsage before = MeasureProcess();
            const auto start = std::chrono::steady_clock::now();
            const YcValue v = Yc("01#");
            const double wall = Seconds(std::chrono::steady_clock::now() - start);
            const double cpu = MeasureProcess().cpuSeconds - before.cpuSeconds;
            EXPECT_EQ(v.status, 2) << "poll " << poll;
            EXPECT_EQ(v.value, kUntouched) << "poll " << poll;
            EXPECT_LT(cpu, 0.25 + wall / 4)
                << "poll " << poll << ": " << cpu << " s CPU in " << wall << " s";
            const YcValue cached = Yc("01");
            EXPECT_EQ(cached.status, 0) << "poll " << poll;
            EXPECT_EQ(cached.value, kUntouched) << "poll " << poll;
        }
        const ProcessUsage idleStart = MeasureProcess();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_LT(MeasureProcess().cpuSeconds - idleStart.cpuSeconds, 0.1) << "busy between polls";
    }

    std::string m_link;
    SimLine m_sim, m_back;
};

TEST_F(DeviceLoss, PortClosesOnLossAndOpensAgainOnceTheDeviceIsBack) {
    ASSERT_EQ(Init(), 1);
    ASSERT_EQ(Yc("01#").status, 1);
    for (size_t round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const long handlesBefore = MeasureProcess().ownHandles;
        ASSERT_TRUE(m_sim.Unplug()) << m_sim.Error();
        PollWhileAway(3);
        // The loss and the failing reopens are each logged once, with the
        // port and its device, not once per poll.
        const std::string away = SystemLogText();
        EXPECT_EQ(Count(away, "the device is gone"), round) << away;
        EXPECT_EQ(Count(away, "cannot open the device again"), round) << away;
        EXPECT_EQ(Count(away, "port " + PortNameOf(m_link) + " ("), 3 * round - 1) << away;

        // Under Wine each Unix program that the test starts (the replug
        // claims the new terminal with one) leaves a handle of Wine's own in
        // this process; that much is not the driver's.
        const long handlesAway = MeasureProcess().ownHandles;
        ASSERT_TRUE(m_sim.Replug()) << m_sim.Error();
        const long startedByTest = MeasureProcess().ownHandles - handlesAway;
        const YcValue v = Yc("01#");
        EXPECT_EQ(v.status, 1);
        EXPECT_EQ(v.value, 4660.0f);
        EXPECT_EQ(Yc("01").status, 1);
        const std::string back = SystemLogText();
        EXPECT_EQ(Count(back, "the device is back"), round) << back;

        // One descriptor on the new terminal, none left on the old one.
        const long onTerminal = DescriptorsOn(m_sim.Terminal());
        if (onTerminal >= 0) {
            EXPECT_EQ(onTerminal, 1);
        }
        // The first loss is also the first line this process logs, and the
        // system keeps what its log output needs from then on (under Wine a
        // mutex and a directory of named objects); from the second round on
        // a reopen must hold what the open before it held, so that a handle
        // left behind by each loss or reopen shows twice.
        const long handlesBack = MeasureProcess().ownHandles - startedByTest;
        if (round > 1) {
            EXPECT_EQ(handlesBack, handlesBefore)
                << "the driver holds another number of handles after the reopen";
        }
    }
    EXPECT_TRUE(m_messages->Lines().empty());
}

TEST_F(DeviceLoss, SimulatorThatHangsUpAndComesBackUnderTheSamePath) {
    ASSERT_EQ(Init(), 1);
    ASSERT_EQ(Yc("01#").status, 1);

    // The next request makes the simulator close the line and exit; a new
    // simulator then serves the same path.
    ASSERT_TRUE(m_sim.Control("fault hangup"));
    PollWhileAway(2);
    ASSERT_TRUE(StartSimulator(m_back));
    const YcValue v = Yc("01#");
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.value, 4660.0f);
    const std::string log = SystemLogText();
    EXPECT_EQ(Count(log, "the device is gone"), 1u) << log;
    EXPECT_EQ(Count(log, "the device is back"), 1u) << log;
    EXPECT_TRUE(m_messages->Lines().empty());
}

} // namespace
