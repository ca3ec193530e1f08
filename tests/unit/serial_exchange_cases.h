// Exchanges over a real line with the UPS simulator at the far end, shared by
// the native and the Wine builds. The including file defines SerialSim before
// including this file (once per test program):
//   bool Start(const std::string& profileText = "");  const std::string& Error();
//   std::string PortName();   bool Control(const std::string& command);
//   bool Unplug();  bool Replug();  size_t Requests();
// Times are bounded only by protocol rules (pacing, line time-outs) or to
// catch a hang.
#pragma once

#include "clock.h"
#include "com_port.h"
#include "comm_trace.h"
#include "equip.h"
#include "point_read.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace serial_cases {

using Bytes = std::vector<uint8_t>;

// Requests to device 01 (known to the built-in profile) and 09 (unknown).
const Bytes kRequestDev01{0xEA, 0x02, 0x02, 0xEA, 0x01, 0x81, 0x82, 0x16};
const Bytes kRequestDev09{0xEA, 0x02, 0x02, 0xEA, 0x09, 0x81, 0x8A, 0x16};

// The built-in profile's 20-byte answer of device 01 to code 01.
inline Bytes BuiltInAnswer01() {
    Bytes f(20, 0);
    f[0] = f[3] = 0xEA;
    f[1] = f[2] = 14;
    f[4] = 0x01;
    f[5] = 0x01;
    unsigned sum = f[4] + f[5];
    for (size_t i = 6; i < 18; ++i) {
        f[i] = static_cast<uint8_t>(i * 3);
        sum += f[i];
    }
    f[18] = static_cast<uint8_t>(sum);
    f[19] = 0x16;
    return f;
}

// Rounding of the millisecond clock may show a full gap one tick short.
constexpr uint64_t kClockSlackMs = 2;

inline bool OpenOn(CComPort& port, const std::string& name, int32_t timeOut = 100) {
    port.m_strPort = name;
    port.m_nBaud = 9600;
    port.m_strParity = "F";
    port.m_byDataBits = 8;
    port.m_byStopBits = 1;
    port.m_nTimeOut = timeOut;
    return port.EnsureOpen() != 0;
}

inline int WriteFrame(CSerialPort& serial, const Bytes& frame) {
    return serial.Write(frame.data(), static_cast<int32_t>(frame.size()));
}

} // namespace serial_cases

class SerialExchange : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_sim.Start()) << m_sim.Error();
        ASSERT_TRUE(serial_cases::OpenOn(m_port, m_sim.PortName())) << m_sim.PortName();
    }
    void TearDown() override { m_port.Close(); }

    SerialSim m_sim;
    CComPort m_port;
};

TEST_F(SerialExchange, WritesOnOneLineKeepThePacingGap) {
    using namespace serial_cases;
    CSerialPort& serial = m_port.m_serial;
    ASSERT_EQ(WriteFrame(serial, kRequestDev09), 1);
    const uint64_t first = MonotonicMs();
    ASSERT_EQ(WriteFrame(serial, kRequestDev09), 1);
    EXPECT_GE(MonotonicMs() - first + kClockSlackMs, 200u);
}

TEST_F(SerialExchange, ReadEndsOneIntervalAfterTheLastByte) {
    using namespace serial_cases;
    CSerialPort& serial = m_port.m_serial;
    uint8_t buf[1024];
    std::memset(buf, 0xCC, sizeof buf);
    ASSERT_EQ(WriteFrame(serial, kRequestDev01), 1);
    const uint64_t start = MonotonicMs();
    const int32_t got = serial.Read(buf, sizeof buf, 1);
    const uint64_t took = MonotonicMs() - start;
    ASSERT_EQ(got, 20);
    EXPECT_EQ(Bytes(buf, buf + got), BuiltInAnswer01());
    EXPECT_EQ(buf[20], 0xCC) << "bytes past the answer must keep their contents";
    EXPECT_GE(took + kClockSlackMs, 200u) << "the read waits out the interval";
    EXPECT_LT(took, 2000u) << "the read ran into its total time-out";
}

TEST_F(SerialExchange, SilentLineEndsAfterTheTotalTimeOut) {
    using namespace serial_cases;
    CSerialPort& serial = m_port.m_serial;
    uint8_t buf[1024];
    ASSERT_EQ(WriteFrame(serial, kRequestDev09), 1);
    const uint32_t stamp = serial.m_dwLastTick;
    const uint64_t start = MonotonicMs();
    EXPECT_EQ(serial.Read(buf, sizeof buf, 1), 0);
    const uint64_t took = MonotonicMs() - start;
    EXPECT_GE(took + kClockSlackMs, 6u * 1024u + 100u);
    EXPECT_LT(took, 6u * 1024u + 100u + 2000u);
    EXPECT_EQ(serial.m_dwLastTick, stamp) << "a read that got nothing is no activity";
}

TEST_F(SerialExchange, HangUpEndsTheReadAtOnce) {
    using namespace serial_cases;
    CSerialPort& serial = m_port.m_serial;
    uint8_t buf[1024];
    ASSERT_TRUE(m_sim.Control("fault hangup")) << m_sim.Error();
    ASSERT_EQ(WriteFrame(serial, kRequestDev01), 1);
    const uint64_t start = MonotonicMs();
    EXPECT_EQ(serial.Read(buf, sizeof buf, 1), 0);
    EXPECT_LT(MonotonicMs() - start, 3000u) << "a hung-up line must not wait for silence";
    const uint64_t writeStart = MonotonicMs();
    EXPECT_EQ(WriteFrame(serial, kRequestDev01), 0) << "a write on a hung-up line fails";
    EXPECT_LT(MonotonicMs() - writeStart, 3000u);
}

// FreeDrv's way out of a silent line: a cancel from another thread ends the
// read in progress at once, the specified one and the one that ends by the
// frame's length alike, without taking it for a lost device, and the line
// refuses to wait or write until it is resumed.
TEST_F(SerialExchange, CancelEndsASilentReadAtOnceUntilTheLineResumes) {
    using namespace serial_cases;
    CSerialPort& serial = m_port.m_serial;
    uint8_t buf[1024];
    for (const bool byLength : {false, true}) {
        SCOPED_TRACE(byLength ? "read ended by the frame's length" : "whole-length read");
        if (byLength) serial.m_timing.replyTimeoutMs = 5000;
        ASSERT_EQ(WriteFrame(serial, kRequestDev09), 1);
        // Before the thread starts: the cancel then comes 300 ms after it
        // at the earliest, however long the thread takes to start.
        const uint64_t start = MonotonicMs();
        std::thread canceller([&serial] {
            SleepMs(300);
            serial.Cancel();
        });
        EXPECT_EQ(byLength ? serial.ReadAnswer(buf, sizeof buf, &CEquip::FrameBytesWanted)
                           : serial.Read(buf, sizeof buf, 1),
                  0);
        const uint64_t took = MonotonicMs() - start;
        canceller.join();
        EXPECT_GE(took + kClockSlackMs, 300u);
        EXPECT_LT(took, 1500u) << "the silent read sat out its time-out";
        EXPECT_EQ(serial.m_bOpen, 1) << "a cancel is no lost device";

        const uint64_t refused = MonotonicMs();
        EXPECT_EQ(WriteFrame(serial, kRequestDev01), 0) << "a cancelled line writes nothing";
        EXPECT_FALSE(serial.Pause(5000));
        EXPECT_LT(MonotonicMs() - refused, 1000u);

        serial.Resume();
        EXPECT_FALSE(serial.Cancelled());
        ASSERT_EQ(WriteFrame(serial, kRequestDev01), 1);
        EXPECT_EQ(serial.Read(buf, sizeof buf, 1), 20);
    }
}

// The line knows no trace file: every write and every read, one that got
// nothing included, goes to whichever sink is installed.
TEST_F(SerialExchange, EveryWriteAndReadReachesTheInstalledSink) {
    using namespace serial_cases;
    struct Recorder final : CommTraceSink {
        std::vector<std::pair<Bytes, int32_t>> calls;
        void Trace(const uint8_t* data, int32_t count, int32_t send) override {
            calls.emplace_back(Bytes(data, data + (count > 0 ? count : 0)), send);
        }
    } recorder;
    CSerialPort& serial = m_port.m_serial;
    uint8_t buf[1024];
    CommTraceSink* const previous = InstallCommTraceSink(&recorder);
    const int wrote = WriteFrame(serial, kRequestDev01);
    const int32_t got = serial.Read(buf, sizeof buf, 1);
    const int32_t none = serial.Read(buf, 0, 1);
    InstallCommTraceSink(previous);

    EXPECT_EQ(wrote, 1);
    EXPECT_EQ(got, 20);
    EXPECT_EQ(none, 0);
    const std::vector<std::pair<Bytes, int32_t>> expected = {
        {kRequestDev01, 1}, {BuiltInAnswer01(), 0}, {Bytes{}, 0}};
    EXPECT_EQ(recorder.calls, expected);
}

// A device that goes away closes the engine, which then opens again only
// once the device is back; a silent device is no loss.
TEST_F(SerialExchange, LostDeviceClosesTheEngineUntilItIsBack) {
    using namespace serial_cases;
    CSerialPort& serial = m_port.m_serial;
    uint8_t buf[1024];
    ASSERT_TRUE(m_sim.Unplug()) << m_sim.Error();
    // Whichever transfer sees the loss first fails; the engine is then closed.
    const int wrote = WriteFrame(serial, kRequestDev01);
    if (wrote) {
        EXPECT_EQ(serial.Read(buf, sizeof buf, 1), 0);
    }
    EXPECT_EQ(serial.m_bOpen, 0);
    EXPECT_TRUE(m_port.Lost());
    EXPECT_EQ(WriteFrame(serial, kRequestDev01), 0) << "a closed engine writes nothing";
    EXPECT_EQ(m_port.EnsureOpen(), 0) << "the device is still away";
    EXPECT_EQ(m_port.m_bOpen, 0);
    EXPECT_TRUE(m_port.Lost());

    ASSERT_TRUE(m_sim.Replug()) << m_sim.Error();
    ASSERT_NE(m_port.EnsureOpen(), 0);
    EXPECT_FALSE(m_port.Lost());
    ASSERT_EQ(WriteFrame(serial, kRequestDev01), 1);
    EXPECT_EQ(serial.Read(buf, sizeof buf, 1), 20);
}

TEST_F(SerialExchange, SilentDeviceKeepsTheEngineOpen) {
    using namespace serial_cases;
    CSerialPort& serial = m_port.m_serial;
    uint8_t buf[1024];
    ASSERT_TRUE(m_sim.Control("fault silence")) << m_sim.Error();
    ASSERT_EQ(WriteFrame(serial, kRequestDev01), 1);
    EXPECT_EQ(serial.Read(buf, sizeof buf, 1), 0);
    EXPECT_EQ(serial.m_bOpen, 1);
    EXPECT_FALSE(m_port.Lost());
    ASSERT_EQ(WriteFrame(serial, kRequestDev01), 1);
    EXPECT_EQ(serial.Read(buf, sizeof buf, 1), 20) << "the same engine goes on";
}

// Reads of one answer under the line's opt-in timing: the reply time-out
// ends a silent read early, the frame's length ends a read with its frame.
TEST_F(SerialExchange, ReplyTimeOutEndsASilentReadEarly) {
    using namespace serial_cases;
    CSerialPort& serial = m_port.m_serial;
    serial.m_timing.replyTimeoutMs = 300;
    uint8_t buf[1024];
    ASSERT_EQ(WriteFrame(serial, kRequestDev09), 1);
    uint64_t start = MonotonicMs();
    EXPECT_EQ(serial.ReadAnswer(buf, sizeof buf, nullptr), 0);
    uint64_t took = MonotonicMs() - start;
    EXPECT_GE(took + kClockSlackMs, 300u);
    EXPECT_LT(took, 1500u);
    EXPECT_EQ(serial.m_bOpen, 1);

    // An answer still ends by the interval after its last byte.
    ASSERT_EQ(WriteFrame(serial, kRequestDev01), 1);
    start = MonotonicMs();
    ASSERT_EQ(serial.ReadAnswer(buf, sizeof buf, nullptr), 20);
    took = MonotonicMs() - start;
    EXPECT_EQ(Bytes(buf, buf + 20), BuiltInAnswer01());
    EXPECT_GE(took + kClockSlackMs, 200u);
    EXPECT_LT(took, 1500u);
}

TEST_F(SerialExchange, FrameLengthEndsTheReadWithTheFrame) {
    using namespace serial_cases;
    CSerialPort& serial = m_port.m_serial;
    const Bytes answer = BuiltInAnswer01();
    Bytes noisy{0x00, 0xFF, 0x55};
    noisy.insert(noisy.end(), answer.begin(), answer.end());
    struct Case {
        const char* fault; // "" for none
        Bytes expect;
        uint64_t atMostMs; // well below the 200 ms of silence a plain read waits
    };
    const Case cases[] = {
        {"", answer, 150},
        {"fault noise", noisy, 150},
        {"fault trickle 1 10", answer, 450}, // 20 bytes 10 ms apart, then at once
        {"fault late 1 400", answer, 150},   // the late copy is not waited for (last:
                                             // it would land in the next read)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.fault ? c.fault : "no fault");
        if (*c.fault) {
            ASSERT_TRUE(m_sim.Control(c.fault)) << m_sim.Error();
        }
        uint8_t buf[1024];
        ASSERT_EQ(WriteFrame(serial, kRequestDev01), 1);
        const uint64_t start = MonotonicMs();
        const int32_t got = serial.ReadAnswer(buf, sizeof buf, &CEquip::FrameBytesWanted);
        const uint64_t took = MonotonicMs() - start;
        ASSERT_GE(got, 0);
        EXPECT_EQ(Bytes(buf, buf + got), c.expect);
        EXPECT_LT(took, c.atMostMs);
        ASSERT_TRUE(m_sim.Control("clear"));
    }
}

TEST_F(SerialExchange, ShorterPacingSpacesWritesByItsOwnGap) {
    using namespace serial_cases;
    CSerialPort& serial = m_port.m_serial;
    serial.m_timing.pacingMs = 20;
    ASSERT_EQ(WriteFrame(serial, kRequestDev09), 1);
    const uint64_t first = MonotonicMs();
    ASSERT_EQ(WriteFrame(serial, kRequestDev09), 1);
    const uint64_t gap = MonotonicMs() - first;
    EXPECT_GE(gap + kClockSlackMs, 20u);
    EXPECT_LT(gap, 150u);
}

// The opt-in exchange settings as the read path applies them, one equipment
// on the simulator's line. Device 01 answers codes 01 and 02; module B1's
// answer repeats B0's sub-address at offset 7, as a device that mixes up its
// modules would.
class LineExchange : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_sim.Start("01 01 * 14 6=3412\n"
                                "01 02 B0 12 7=B0 8=0100\n"
                                "01 02 B1 12 7=B0 8=0200\n"))
            << m_sim.Error();
        ASSERT_TRUE(serial_cases::OpenOn(m_port, m_sim.PortName())) << m_sim.PortName();
        m_equip = std::make_unique<CEquip>();
        m_equip->m_strEquipId = "01";
        m_equip->m_pComPort = &m_port;
    }
    void TearDown() override { m_port.Close(); }

    // Applies the settings as the loader hands them over.
    void Use(const ExchangeSettings& s) {
        m_equip->m_exchange = s;
        m_port.m_serial.m_timing = s.line;
    }
    PointReadResult Yc(const char* command, const char* param, double& value) {
        return ReadAnalogPoint(*m_equip, command, param, value);
    }
    // Requests that one call makes.
    size_t RequestsOf(const char* command) {
        const size_t before = m_sim.Requests();
        double v = 0;
        m_last = Yc(command, "6_0_16", v);
        return m_sim.Requests() - before;
    }

    SerialSim m_sim;
    CComPort m_port;
    std::unique_ptr<CEquip> m_equip;
    PointReadResult m_last = PointReadResult::NoValue;
};

TEST_F(LineExchange, AttemptsAndFailFastBoundWhatADeadDeviceCosts) {
    ExchangeSettings s;
    s.line.replyTimeoutMs = 300;
    s.attempts = 2;
    Use(s);
    ASSERT_TRUE(m_sim.Control("fault silence 0")) << m_sim.Error();
    EXPECT_EQ(RequestsOf("01#"), 2u);
    EXPECT_EQ(m_last, PointReadResult::ExchangeFailed);
    EXPECT_EQ(RequestsOf("01#"), 2u) << "without FailFast every exchange tries again in full";

    s.attempts = 4;
    s.failFast = true;
    Use(s);
    m_equip->m_bFailing = 0;
    EXPECT_EQ(RequestsOf("01#"), 4u);
    EXPECT_EQ(RequestsOf("01#"), 1u) << "one attempt once the equipment failed";
    EXPECT_EQ(m_last, PointReadResult::ExchangeFailed);
    ASSERT_TRUE(m_sim.Control("clear"));
    EXPECT_EQ(RequestsOf("01#"), 1u);
    EXPECT_EQ(m_last, PointReadResult::Valid);
    ASSERT_TRUE(m_sim.Control("fault silence 0"));
    EXPECT_EQ(RequestsOf("01#"), 4u) << "a success gives back every attempt";
}

TEST_F(LineExchange, StrictLengthRefusesAFrameThatALateCopyLengthened) {
    // The copy comes within the read's interval, so the trimmed frame runs
    // from the first copy's start to the second's end.
    ASSERT_TRUE(m_sim.Control("fault late 1 100")) << m_sim.Error();
    EXPECT_EQ(RequestsOf("01#"), 1u);
    EXPECT_EQ(m_last, PointReadResult::Valid) << "the default checks take it";
    ExchangeSettings s;
    s.strictLength = true;
    Use(s);
    ASSERT_TRUE(m_sim.Control("fault late 1 100")) << m_sim.Error();
    EXPECT_EQ(RequestsOf("01#"), 2u);
    EXPECT_EQ(m_last, PointReadResult::Valid);
}

TEST_F(LineExchange, SubAddressAtRefusesAnotherModulesAnswer) {
    ExchangeSettings s;
    s.line.replyTimeoutMs = 300;
    s.attempts = 1;
    Use(s);
    double v = 0;
    EXPECT_EQ(Yc("02_B1#", "8_0_16", v), PointReadResult::Valid) << "no check by default";
    EXPECT_EQ(v, 2.0);
    s.subAddressAt = 7;
    Use(s);
    EXPECT_EQ(Yc("02_B0#", "8_0_16", v), PointReadResult::Valid);
    EXPECT_EQ(v, 1.0);
    EXPECT_EQ(Yc("02_B1#", "8_0_16", v), PointReadResult::ExchangeFailed);
    EXPECT_EQ(v, 1.0);
}

// A replug between two polls is found at the next request's write: the
// device is back by then, and the exchange is made on it.
TEST_F(LineExchange, ReplugBetweenPollsIsExchangedOnTheDeviceThatIsBack) {
    double v = 0;
    ASSERT_EQ(Yc("01#", "6_0_16", v), PointReadResult::Valid);
    ASSERT_TRUE(m_sim.Unplug()) << m_sim.Error();
    ASSERT_TRUE(m_sim.Replug()) << m_sim.Error();
    v = 0;
    EXPECT_EQ(Yc("01#", "6_0_16", v), PointReadResult::Valid);
    EXPECT_EQ(v, 4660.0);
    EXPECT_FALSE(m_port.Lost());
}

// The metrics file's counts: each exchange by how its last attempt ended,
// the first check that refused an answer, the retries, and the equipment's
// last exchange per code and sub-address.
TEST_F(LineExchange, StatsCountEachExchangeByItsLastAttempt) {
    ExchangeSettings s;
    s.line.replyTimeoutMs = 300;
    s.attempts = 1;
    s.subAddressAt = 7;
    Use(s);
    const LineStats& stats = m_port.m_serial.m_stats;
    auto outcome = [&](LineOutcome o) { return stats.outcomes[static_cast<int>(o)].Get(); };
    auto refused = [&](RefusedCheck c) { return stats.refused[static_cast<int>(c)].Get(); };
    struct Case {
        const char* fault; // "" for none
        const char* command;
        LineOutcome outcome;
        RefusedCheck check; // when refused
    };
    const Case cases[] = {
        {"", "01#", LineOutcome::Valid, RefusedCheck::NoFrame},
        {"fault silence 1", "01#", LineOutcome::Silent, RefusedCheck::NoFrame},
        {"fault checksum 1", "01#", LineOutcome::Refused, RefusedCheck::Checksum},
        {"fault address 1", "01#", LineOutcome::Refused, RefusedCheck::Address},
        {"fault code 1", "01#", LineOutcome::Refused, RefusedCheck::Code},
        {"", "02_B1#", LineOutcome::Refused, RefusedCheck::SubAddress},
        {"", "02_B0#", LineOutcome::Valid, RefusedCheck::NoFrame},
    };
    for (const Case& c : cases) {
        const uint64_t before = outcome(c.outcome);
        const uint64_t checkBefore = refused(c.check);
        if (*c.fault != '\0') {
            ASSERT_TRUE(m_sim.Control(c.fault)) << m_sim.Error();
        }
        RequestsOf(c.command);
        EXPECT_EQ(outcome(c.outcome), before + 1) << c.fault << " " << c.command;
        if (c.outcome == LineOutcome::Refused) {
            EXPECT_EQ(refused(c.check), checkBefore + 1) << c.fault << " " << c.command;
        }
        ASSERT_TRUE(m_sim.Control("clear"));
    }
    EXPECT_EQ(stats.retries.Get(), 0u);
    EXPECT_NE(stats.lastValidMs.load(), 0u);

    // A silent first attempt and a valid second: one valid exchange, one retry.
    s.attempts = 2;
    Use(s);
    const uint64_t valid = outcome(LineOutcome::Valid);
    ASSERT_TRUE(m_sim.Control("fault silence 1")) << m_sim.Error();
    EXPECT_EQ(RequestsOf("01#"), 2u);
    EXPECT_EQ(outcome(LineOutcome::Valid), valid + 1);
    EXPECT_EQ(stats.retries.Get(), 1u);

    // One entry per code and sub-address, with the status the host got.
    ExchangeEntry entries[kExchangeSeriesPerEquip];
    const int32_t n = m_equip->m_exchangeRecord.Read(entries, kExchangeSeriesPerEquip);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(entries[0].code, 0x01);
    EXPECT_FALSE(entries[0].hasSub);
    EXPECT_EQ(entries[0].status, 1);
    EXPECT_GE(entries[0].durationMs, 300u) << "the silent attempt's reply time-out is in it";
    EXPECT_EQ(entries[1].code, 0x02);
    EXPECT_TRUE(entries[1].hasSub);
    EXPECT_EQ(entries[1].sub, 0xB1);
    EXPECT_EQ(entries[1].status, 2);
    EXPECT_EQ(entries[2].sub, 0xB0);
    EXPECT_EQ(entries[2].status, 1);

    // A lost device ends the exchange as lost; its return counts a reopen.
    ASSERT_TRUE(m_sim.Unplug()) << m_sim.Error();
    const uint64_t lost = outcome(LineOutcome::Lost);
    RequestsOf("01#");
    EXPECT_EQ(outcome(LineOutcome::Lost), lost + 1);
    ASSERT_TRUE(m_sim.Replug()) << m_sim.Error();
    ASSERT_TRUE(m_port.EnsureOpen());
    EXPECT_EQ(stats.reopens.Get(), 1u);
}

TEST_F(LineExchange, MaxAgeMsLetsCachedAnswersExpire) {
    ExchangeSettings s;
    s.maxAgeMs = 300;
    Use(s);
    double v = 0;
    int32_t x = 0;
    ASSERT_EQ(Yc("01#", "6_0_16", v), PointReadResult::Valid);
    EXPECT_EQ(Yc("01", "6_0_16", v), PointReadResult::Valid);
    EXPECT_EQ(ReadDigitalPoint(*m_equip, "6_0_1", x), PointReadResult::Valid);
    EXPECT_EQ(Yc("04", "6_0_16", v), PointReadResult::NoValue) << "never answered";
    SleepMs(400);
    EXPECT_EQ(Yc("01", "6_0_16", v), PointReadResult::NoValue);
    EXPECT_EQ(ReadDigitalPoint(*m_equip, "6_0_1", x), PointReadResult::NoValue);
    EXPECT_EQ(Yc("01#", "6_0_16", v), PointReadResult::Valid) << "a new answer is fresh";
    EXPECT_EQ(Yc("01", "6_0_16", v), PointReadResult::Valid);
}

namespace serial_cases {
// A clock the test moves by hand, starting where a host would be after
// months of running.
inline std::atomic<uint64_t> g_handClockMs{uint64_t{90} * 86400000u};
inline uint64_t HandClock() {
    return g_handClockMs.load();
}
} // namespace serial_cases

TEST_F(LineExchange, MaxAgeMsHoldsAcrossTheWrapOfA32BitTick) {
    ExchangeSettings s;
    s.maxAgeMs = 60000;
    Use(s);
    m_equip->m_ageClock = serial_cases::HandClock;
    double v = 0;
    ASSERT_EQ(Yc("01#", "6_0_16", v), PointReadResult::Valid);
    struct Age {
        uint64_t ms;
        PointReadResult expected;
    };
    // Ages from the answer; a 32-bit tick sees the last two as 1 s and 0 ms.
    const Age ages[] = {{59000, PointReadResult::Valid},
                        {61000, PointReadResult::NoValue},
                        {(uint64_t{1} << 32) + 1000, PointReadResult::NoValue},
                        {uint64_t{2} << 32, PointReadResult::NoValue}};
    const uint64_t answered = serial_cases::g_handClockMs.load();
    for (const Age& age : ages) {
        serial_cases::g_handClockMs = answered + age.ms;
        EXPECT_EQ(Yc("01", "6_0_16", v), age.expected) << age.ms << " ms old";
    }
}

TEST_F(LineExchange, DeadRetryPausesAFailingEquipmentsGroupsUntilItsTimeHasPassed) {
    ExchangeSettings s;
    s.line.replyTimeoutMs = 300;
    s.attempts = 2;
    s.failFast = true;
    s.deadRetryS = 10;
    Use(s);
    m_equip->m_ageClock = serial_cases::HandClock;
    const uint64_t start = serial_cases::g_handClockMs.load();
    ASSERT_TRUE(m_sim.Control("fault silence 0")) << m_sim.Error();
    EXPECT_EQ(RequestsOf("01#"), 2u) << "the first failure makes every attempt";
    EXPECT_EQ(m_last, PointReadResult::ExchangeFailed);

    // Within the pause every group fails at once, also once the device is
    // back: only a retry can tell.
    serial_cases::g_handClockMs = start + 9999;
    for (const char* group : {"01#", "02_B0#"}) {
        EXPECT_EQ(RequestsOf(group), 0u) << group;
        EXPECT_EQ(m_last, PointReadResult::ExchangeFailed) << group;
    }
    ExchangeEntry entries[4];
    ASSERT_EQ(m_equip->m_exchangeRecord.Read(entries, 4), 2)
        << "a paused group shows its failure in the metrics";
    EXPECT_EQ(entries[1].status, 2);
    ASSERT_TRUE(m_sim.Control("clear"));
    EXPECT_EQ(RequestsOf("01#"), 0u);
    double v = 0;
    EXPECT_EQ(Yc("01", "6_0_16", v), PointReadResult::NoValue) << "nothing cached is valid";

    // The retry, one attempt as FailFast says; its answer ends the pause for
    // every group at once.
    serial_cases::g_handClockMs = start + 10000;
    EXPECT_EQ(RequestsOf("02_B0#"), 1u);
    EXPECT_EQ(m_last, PointReadResult::Valid);
    EXPECT_EQ(RequestsOf("01#"), 1u);
    EXPECT_EQ(m_last, PointReadResult::Valid);

    // A failed retry starts the next pause from its own end.
    ASSERT_TRUE(m_sim.Control("fault silence 0"));
    EXPECT_EQ(RequestsOf("01#"), 2u);
    serial_cases::g_handClockMs = start + 25000;
    EXPECT_EQ(RequestsOf("01#"), 1u);
    EXPECT_EQ(m_last, PointReadResult::ExchangeFailed);
    serial_cases::g_handClockMs = start + 34999;
    EXPECT_EQ(RequestsOf("01#"), 0u);
    EXPECT_EQ(m_last, PointReadResult::ExchangeFailed);
}
