// Exchanges over a real line with the UPS simulator at the far end, shared by
// the native and the Wine builds. The including file defines SerialSim before
// including this file (once per test program):
//   bool Start(const std::string& profileText = "");  const std::string& Error();
//   std::string PortName();   bool Control(const std::string& command);
// Times are bounded only by protocol rules (pacing, line time-outs) or to
// catch a hang.
#pragma once

#include "clock.h"
#include "com_port.h"
#include "comm_trace.h"

#include <gtest/gtest.h>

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
// read in progress at once, and the line refuses to wait or write until it
// is resumed.
TEST_F(SerialExchange, CancelEndsASilentReadAtOnceUntilTheLineResumes) {
    using namespace serial_cases;
    CSerialPort& serial = m_port.m_serial;
    uint8_t buf[1024];
    ASSERT_EQ(WriteFrame(serial, kRequestDev09), 1);
    std::thread canceller([&serial] {
        SleepMs(300);
        serial.Cancel();
    });
    const uint64_t start = MonotonicMs();
    EXPECT_EQ(serial.Read(buf, sizeof buf, 1), 0);
    const uint64_t took = MonotonicMs() - start;
    canceller.join();
    EXPECT_GE(took + kClockSlackMs, 300u);
    EXPECT_LT(took, 1500u) << "the silent read sat out its time-out (6244 ms)";

    const uint64_t refused = MonotonicMs();
    EXPECT_EQ(WriteFrame(serial, kRequestDev01), 0) << "a cancelled line writes nothing";
    EXPECT_FALSE(serial.Pause(5000));
    EXPECT_LT(MonotonicMs() - refused, 1000u);

    serial.Resume();
    EXPECT_FALSE(serial.Cancelled());
    ASSERT_EQ(WriteFrame(serial, kRequestDev01), 1);
    EXPECT_EQ(serial.Read(buf, sizeof buf, 1), 20);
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
