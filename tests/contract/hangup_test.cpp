// The far end of a line hangs up in the middle of a run: reads fail with
// status 2 and the process stays idle between polls; the port stays open, so
// only FreeDrv and InitDrv reach a simulator that comes back on the same path.
#include "tests/contract/driver_library.h"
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

class HangUp : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = SimLine::Unavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        // The equipment's port is a link of ours, so that the path stays the
        // same while the simulator behind it is replaced.
        std::random_device random;
        m_link = fixture::Env("ZORWEX_BIN_DIR") + "/hangup-line-" + std::to_string(random());
        ASSERT_TRUE(StartSimulator(m_sim));
        m_messages.emplace(fixture::Env("ZORWEX_BIN_DIR"));
        m_db.emplace();
        fixture::EquipRow row;
        row.comAdr = PortNameOf(m_link);
        m_db->Insert(row);
        m_lib = std::make_unique<DriverLibrary>();
        ASSERT_TRUE(m_lib->Loaded()) << DriverLibrary::DefaultPath();
    }

    void TearDown() override {
        if (m_lib && m_lib->Loaded()) m_lib->FreeDrv()();
        m_lib.reset();
        m_sim.Stop();
        m_back.Stop();
        if (!m_link.empty()) std::remove(fixture::NativePath(m_link).c_str());
    }

    bool StartSimulator(SimLine& sim) {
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

    int32_t Init() {
        char area[200] = "";
        DrvMsgBlock block{2, 0, {0, 0}, area};
        DrvParam param{-1, &block};
        m_lib->InitDrv()(0, &param);
        return param.result;
    }

    YcValue Yc(const char* command) {
        YcValue v{-1, kUntouched};
        EXPECT_EQ(m_lib->GetYC()("1", command, "6_0_16", &v), &v);
        return v;
    }

    std::string m_link;
    SimLine m_sim, m_back;
    std::optional<fixture::MessageLog> m_messages;
    std::optional<fixture::EquipDb> m_db;
    std::unique_ptr<DriverLibrary> m_lib;
};

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

TEST_F(HangUp, ReadsFailWithoutSpinningUntilTheDriverIsRestarted) {
    ASSERT_EQ(Init(), 1);
    ASSERT_EQ(Yc("01#").status, 1);

    // The next request makes the simulator close the line and exit.
    ASSERT_TRUE(m_sim.Control("fault hangup"));
    for (int poll = 0; poll < 3; ++poll) {
        const ProcessUsage before = MeasureProcess();
        const auto start = std::chrono::steady_clock::now();
        const YcValue v = Yc("01#");
        const double wall = Seconds(std::chrono::steady_clock::now() - start);
        const double cpu = MeasureProcess().cpuSeconds - before.cpuSeconds;
        EXPECT_EQ(v.status, 2) << "poll " << poll;
        EXPECT_EQ(v.value, kUntouched) << "poll " << poll;
        // Failing reads wait on the line; they do not burn the processor.
        EXPECT_LT(cpu, 0.25 + wall / 4)
            << "poll " << poll << ": " << cpu << " s CPU in " << wall << " s";
        const YcValue cached = Yc("01");
        EXPECT_EQ(cached.status, 0);
        EXPECT_EQ(cached.value, kUntouched);
    }
    // Between polls the process is idle.
    const ProcessUsage idleStart = MeasureProcess();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(MeasureProcess().cpuSeconds - idleStart.cpuSeconds, 0.1);

    // The simulator comes back on the same path; the port stays open on the
    // line that went away, so reads still fail.
    ASSERT_TRUE(StartSimulator(m_back));
    EXPECT_EQ(Yc("01#").status, 2);

    m_lib->FreeDrv()();
    ASSERT_EQ(Init(), 1);
    const YcValue v = Yc("01#");
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.value, 4660.0f);
    EXPECT_TRUE(m_messages->Lines().empty());
}

} // namespace
