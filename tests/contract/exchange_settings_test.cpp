// The [ZORWEX EXCHANGE] settings through the entry points: read from
// Module.ini when the library loads, a port's own section over the common
// one, an invalid value logged once and ignored; the sections' earlier names
// without "ZORWEX " read where the driver's own do not set a key.
#include "tests/contract/driver_fixture.h"
#include "tests/contract/module_ini.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <random>

namespace {

const char kProfile[] = "01 01 * 14 6=3412\n";

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

class ExchangeSettingsContract : public DriverFixture {
  protected:
    void SetUp() override {
        StartSimulators({&m_common, &m_own}, kProfile);
        if (IsSkipped() || HasFatalFailure()) return;
        CaptureSystemLog("exchange-log");
        OpenDatabase();
        AddEquip("1", "01", m_common.PortName());
        AddEquip("2", "01", m_own.PortName());
    }

    // Writes Module.ini and loads the library, which reads it.
    void Load(const std::string& ini) {
        m_ini.emplace(ini);
        if (!m_ini->Why().empty()) GTEST_SKIP() << m_ini->Why();
        LoadLibrary();
    }

    void TearDown() override {
        DriverFixture::TearDown();
        m_ini.reset();
    }

    YcValue Yc(const char* equip) {
        YcValue v{-1, -1.0f};
        m_lib->GetYC()(equip, "01#", "6_0_16", &v);
        return v;
    }

    // Two loads, each checking that the common port makes two attempts ended
    // by the reply time-out and the own port one, ended by the frame's length.
    void ExchangeAsConfigured() {
        for (int load = 0; load < 2; ++load) {
            SCOPED_TRACE("InitDrv " + std::to_string(load + 1));
            ASSERT_EQ(Init(), 1);
            // Common section: two attempts, each ended by the reply time-out.
            ASSERT_TRUE(m_common.Control("fault silence 0"));
            const size_t commonBefore = m_common.Requests().size();
            auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(Yc("1").status, 2);
            EXPECT_LT(MsSince(start), 2000.0);
            EXPECT_EQ(m_common.Requests().size() - commonBefore, 2u);
            ASSERT_TRUE(m_common.Control("clear"));
            const YcValue back = Yc("1");
            EXPECT_EQ(back.status, 1);
            EXPECT_EQ(back.value, 4660.0f);

            // The port's own section: one attempt, and the frame's length ends
            // the read instead of 200 ms of silence.
            ASSERT_TRUE(m_own.Control("fault silence 0"));
            const size_t ownBefore = m_own.Requests().size();
            EXPECT_EQ(Yc("2").status, 2);
            EXPECT_EQ(m_own.Requests().size() - ownBefore, 1u);
            ASSERT_TRUE(m_own.Control("clear"));
            EXPECT_EQ(Yc("2").status, 1);
            start = std::chrono::steady_clock::now();
            const YcValue fast = Yc("2");
            EXPECT_EQ(fast.status, 1);
            EXPECT_EQ(fast.value, 4660.0f);
            // The request waits out the 200 ms pacing after the last read; the
            // read itself ends with the frame.
            EXPECT_LT(MsSince(start), 350.0);
            m_lib->FreeDrv()();
        }
    }

    SimLine m_common, m_own;
    std::optional<ScopedModuleIni> m_ini;
};

TEST_F(ExchangeSettingsContract, EachPortExchangesAsItsSectionsSay) {
    Load("[ZORWEX EXCHANGE]\r\nReplyTimeout=300\r\nAttempts=2\r\nPacing=fast\r\n"
         "[ZORWEX EXCHANGE " +
         m_own.PortName() + "]\r\nFrameEnd=length\r\nAttempts=1\r\n");
    if (IsSkipped() || HasFatalFailure()) return;
    ExchangeAsConfigured();
    // The settings are read once, when the library loads.
    const std::string log = SystemLogText();
    EXPECT_EQ(Count(log, "[ZORWEX EXCHANGE] Pacing=fast:"), 1u) << log;
    EXPECT_EQ(Count(log, "earlier place"), 0u) << log;
}

// The same exchanges from the sections' earlier names, which the driver's own
// names beat key by key; each earlier name is reported once.
TEST_F(ExchangeSettingsContract, EarlierSectionNamesStillCount) {
    Load("[EXCHANGE]\r\nAttempts=4\r\nPacing=fast\r\nReplyTimeout=300\r\n"
         "[ZORWEX EXCHANGE]\r\nAttempts=2\r\n"
         "[EXCHANGE " +
         m_own.PortName() + "]\r\nFrameEnd=length\r\nAttempts=1\r\n");
    if (IsSkipped() || HasFatalFailure()) return;
    ExchangeAsConfigured();
    const std::string log = SystemLogText();
    EXPECT_EQ(Count(log, "[EXCHANGE] Pacing=fast:"), 1u) << log;
    EXPECT_EQ(Count(log, "earlier place"), 2u) << log;
    EXPECT_EQ(Count(log, "belong in [ZORWEX EXCHANGE],"), 1u) << log;
    EXPECT_EQ(Count(log, "belong in [ZORWEX EXCHANGE " + m_own.PortName() + "],"), 1u) << log;
}

} // namespace
