// The serial engine on a real pseudo-terminal: exchanges with the UPS
// simulator, and the line settings as the terminal reports them.
#include "tests/support/upssim_runner.h"

#include "clock.h"
#include "com_port.h"
#include "equip.h"
#include "equip_driver.h"
#include "line_rate_posix.h"
#include "point_read.h"
#include "termios_config.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// The simulator behind the shared exchange cases.
class SerialSim {
  public:
    // A profile file has to lie in the runner's directory before the simulator reads it, so a
    // non-empty profile costs two starts: one that creates the directory and is stopped at once,
    // then the real one with the profile's path in its options. An empty text goes straight to the
    // real start. On false, Error() has the runner's message.
    bool Start(const std::string& profileText = "", long replyDelayMs = -1) {
        UpsSimOptions opt;
        opt.replyDelayMs = replyDelayMs;
        if (!profileText.empty()) {
            if (!m_runner.Start()) return false; // for its private directory
            m_runner.Stop();
            opt.profile = m_runner.Dir() + "/cabinet.profile";
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before the simulator is started on it.
            std::ofstream(opt.profile) << profileText;
        }
        return m_runner.Start(opt);
    }
    const std::string& Error() const { return m_runner.Error(); }
    std::string PortName() const { return m_runner.LinkPath(); }
    bool Control(const std::string& command) { return m_runner.Control(command); }
    size_t Requests() const { return m_runner.Events("REQ").size(); }
    bool Unplug() { return LineCommand("unplug"); }
    bool Replug() { return LineCommand("replug"); }
    UpsSimRunner& Runner() { return m_runner; }

  private:
    // Waits for the simulator's log line that the command took effect.
    bool LineCommand(const std::string& command) {
        // The count is taken before the command goes out. Counted afterwards, the new line could
        // already be included and the wait would be for one more that never comes. With one LINE
        // event logged so far, the wait is for the second.
        const size_t before = m_runner.Events("LINE").size();
        return m_runner.Control(command) && m_runner.WaitForLog("LINE", before + 1);
    }
    UpsSimRunner m_runner;
};

#include "tests/unit/serial_exchange_cases.h"

namespace {

using namespace serial_cases;

// A file that cannot be opened gives an empty list, the same as an empty file, so callers check
// the number of lines they expect.
std::vector<std::string> LogLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Two sides of one rule: the 200 ms gap before a write runs from the last write or from the last
// read that brought bytes, whichever came later.
TEST_F(SerialExchange, WriteAfterReadIsTimedFromTheLastActivity) {
    CSerialPort& serial = m_port.m_serial;
    uint8_t buf[1024];
    // A read that received data restarts the gap.
    ASSERT_EQ(WriteFrame(serial, kRequestDev01), 1);
    ASSERT_EQ(serial.Read(buf, sizeof buf, 1), 20);
    const uint64_t readEnd = MonotonicMs();
    ASSERT_EQ(WriteFrame(serial, kRequestDev09), 1);
    EXPECT_GE(MonotonicMs() - readEnd + kClockSlackMs, 200u);

    // A read that received nothing does not: the gap runs from the write.
    const uint64_t writeEnd = MonotonicMs();
    EXPECT_EQ(serial.Read(buf, 1, 1), 0); // 6 x 1 + 100 ms of silence
    const uint64_t silentEnd = MonotonicMs();
    ASSERT_EQ(WriteFrame(serial, kRequestDev09), 1);
    const uint64_t now = MonotonicMs();
    EXPECT_GE(now - writeEnd + kClockSlackMs, 200u);
    // The silent read uses up about 106 of the 200 ms, so a write paced from the previous write
    // has about 94 ms left to wait. Paced from the silent read it would wait the full 200 ms, and
    // the limit of 180 lies between the two.
    EXPECT_LT(now - silentEnd, 180u) << "paced from the silent read instead of the write";
}

TEST_F(SerialExchange, TwoLinesPaceIndependently) {
    SerialSim other;
    ASSERT_TRUE(other.Start()) << other.Error();
    CComPort second;
    ASSERT_TRUE(OpenOn(second, other.PortName()));
    ASSERT_EQ(WriteFrame(m_port.m_serial, kRequestDev09), 1);
    const uint64_t start = MonotonicMs();
    ASSERT_EQ(WriteFrame(second.m_serial, kRequestDev09), 1);
    // A gap shared by both ports would hold this write back for about 200 ms after the first one;
    // a limit of 150 ms tells that apart from independent pacing.
    EXPECT_LT(MonotonicMs() - start, 150u) << "the second line waited for the first";
    second.Close();
}

TEST_F(SerialExchange, StaleBytesArePurgedBeforeTheRequest) {
    CSerialPort& serial = m_port.m_serial;
    uint8_t buf[1024];
    // The extra copy has to come well after the first answer, so that the first read ends with 20
    // bytes and the copy arrives while nobody is reading.
    ASSERT_TRUE(m_sim.Control("fault late 1 300"));
    ASSERT_EQ(WriteFrame(serial, kRequestDev01), 1);
    ASSERT_EQ(serial.Read(buf, sizeof buf, 1), 20);
    // The late copy now sits in the input queue.
    ASSERT_TRUE(m_sim.Runner().WaitForLog("ANS", 2));
    // Sent before the simulator had logged its second answer, this request could overtake the late
    // copy, and there would be nothing stale to purge.
    ASSERT_EQ(WriteFrame(serial, kRequestDev01), 1);
    EXPECT_EQ(serial.Read(buf, sizeof buf, 1), 20);
    EXPECT_EQ(Bytes(buf, buf + 20), BuiltInAnswer01());
}

TEST_F(SerialExchange, ChunkedReadStopsAtCapacityOrAShortPass) {
    CSerialPort& serial = m_port.m_serial;
    uint8_t buf[1024];
    // 40 bytes waiting, room for 20: passes of 16 and 4.
    ASSERT_TRUE(m_sim.Control("fault late 1 1"));
    ASSERT_EQ(WriteFrame(serial, kRequestDev01), 1);
    ASSERT_TRUE(m_sim.Runner().WaitForLog("ANS", 2));
    // With 0 as its last argument, Read works in passes of at most 16 bytes. The second pass is
    // cut to the 4 bytes of room that are left, so the read ends on the full buffer although 20
    // more bytes are waiting.
    EXPECT_EQ(serial.Read(buf, 20, 0), 20);
    EXPECT_EQ(Bytes(buf, buf + 20), BuiltInAnswer01());
    // One answer of 20 into room for 1024: 16, then a short pass of 4.
    ASSERT_EQ(WriteFrame(serial, kRequestDev01), 1);
    // The write before this discarded the 20 bytes left over from the first part. The pass of 4 is
    // shorter than the 16 asked for, which ends the read without filling the buffer.
    EXPECT_EQ(serial.Read(buf, sizeof buf, 0), 20);
    EXPECT_EQ(Bytes(buf, buf + 20), BuiltInAnswer01());
}

// While a lost device stays away, each new cause of the failing reopens is
// logged once: the path gone, a file in its place, then a folder.
TEST_F(SerialExchange, ReopenFailuresDuringALossAreLoggedOncePerCause) {
    const std::string log = m_sim.Runner().Dir() + "/system.log";
    const std::string link = m_sim.PortName();
    setenv("ZORWEX_SYSTEM_LOG", log.c_str(), 1);
    ASSERT_TRUE(m_sim.Unplug());
    // The unplugging alone does not change the port object; it is the failed exchange that marks
    // the port as lost, and the reopen messages checked below belong to that state.
    EXPECT_EQ(WriteFrame(m_port.m_serial, kRequestDev01), 0);
    EXPECT_TRUE(m_port.Lost());
    // Two failing calls for the same cause: the first may log a line, the second must not. Over
    // the three causes that makes six calls and three lines.
    auto reopenTwice = [&] {
        EXPECT_EQ(m_port.EnsureOpen(), 0);
        EXPECT_EQ(m_port.EnsureOpen(), 0);
    };
    reopenTwice();
    // The unplugging took the link away, so this creates an ordinary file under the port's name.
    std::ofstream(link) << "stale\n";
    reopenTwice();
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(mkdir(link.c_str(), 0700), 0);
    reopenTwice();
    // The name must be free again before the simulator can put its link back there.
    ASSERT_EQ(rmdir(link.c_str()), 0);
    ASSERT_TRUE(m_sim.Replug());
    EXPECT_EQ(m_port.EnsureOpen(), 1);
    unsetenv("ZORWEX_SYSTEM_LOG");

    std::vector<std::string> reopens;
    for (const std::string& line : LogLines(log))
        if (line.find("cannot open the device again") != std::string::npos) reopens.push_back(line);
    ASSERT_EQ(reopens.size(), 3u);
    EXPECT_NE(reopens[0].find("(the device cannot be opened: No such file or directory (errno 2))"),
              std::string::npos)
        << reopens[0];
    // A regular file opens without an error, so this cause is found only after the open and has
    // its own text instead of an errno.
    EXPECT_NE(reopens[1].find("(not a serial device (a regular file))"), std::string::npos)
        << reopens[1];
    // Opening a folder for writing fails with EISDIR, so this cause is reported by the open
    // itself, like the missing path.
    EXPECT_NE(reopens[2].find("(the device cannot be opened: Is a directory (errno 21))"),
              std::string::npos)
        << reopens[2];
}

// An answer of exactly 16 bytes fills the first pass, and a full pass does not show whether more
// is to come. A second pass therefore starts and has to run out: 6 x 16 + 300 = 396 ms.
TEST(SerialChunked, ExactlySixteenBytesEndOnTheSecondPassTotalTimeOut) {
    SerialSim sim;
    ASSERT_TRUE(sim.Start("01 01 * 16\n")) << sim.Error();
    CComPort port;
    ASSERT_TRUE(OpenOn(port, sim.PortName(), 300));
    uint8_t buf[1024];
    ASSERT_EQ(WriteFrame(port.m_serial, kRequestDev01), 1);
    const uint64_t start = MonotonicMs();
    // The clock started before the first pass, so the time measured also includes the wait for the
    // answer. That is why only a lower bound is checked.
    EXPECT_EQ(port.m_serial.Read(buf, sizeof buf, 0), 16);
    // The empty second pass lasts 6 x 16 + 300 ms, longer than an interval.
    EXPECT_GE(MonotonicMs() - start + kClockSlackMs, 6u * 16u + 300u);
    port.Close();
}

// The interval time-out lies between the two gaps tried. At 60 ms between bytes the 20 bytes
// arrive over some 1.1 s and still count as one read; at 300 ms the read ends after the first byte
// and returns 1.
TEST(SerialInterval, GapsBelowTheIntervalKeepOneReadGoing) {
    struct Case {
        int gapMs;
        int32_t expected;
    };
    for (const Case c : {Case{60, 20}, Case{300, 1}}) {
        // A fresh simulator and port for each case keep the bytes still trickling in from one case
        // out of the next.
        SerialSim sim;
        ASSERT_TRUE(sim.Start()) << sim.Error();
        CComPort port;
        ASSERT_TRUE(OpenOn(port, sim.PortName()));
        ASSERT_TRUE(sim.Control("fault trickle 1 " + std::to_string(c.gapMs)));
        uint8_t buf[1024];
        ASSERT_EQ(WriteFrame(port.m_serial, kRequestDev01), 1);
        EXPECT_EQ(port.m_serial.Read(buf, sizeof buf, 1), c.expected) << "gap " << c.gapMs;
        port.Close();
    }
}

TEST_F(SerialExchange, ReadWithoutRoomReadsNothingAndTracesAnEmptyLine) {
    CSerialPort& serial = m_port.m_serial;
    CEquipDriver& driver = TheDriver();
    char dir[] = "/tmp/zorwex-trace-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string binr = std::string(dir) + "/BINR";
    ASSERT_EQ(mkdir(binr.c_str(), 0755), 0);
    // The driver object is shared with other tests, so its project path is kept here and put back
    // once the traced calls are done.
    const std::string saved = driver.m_strProjectPath;
    driver.m_strProjectPath = dir;
    driver.m_bHadLog = 1;
    driver.m_bHexLog = 1;

    uint8_t buf[1024];
    ASSERT_EQ(WriteFrame(serial, kRequestDev01), 1);
    // A read without room is no activity on the line: the stamp that paces the next write must be
    // the same after both calls.
    const uint32_t stamp = serial.m_dwLastTick;
    EXPECT_EQ(serial.Read(buf, 0, 1), 0);
    EXPECT_EQ(serial.Read(buf, -5, 0), 0);
    EXPECT_EQ(serial.m_dwLastTick, stamp);
    // The whole answer is still there, which shows that the two calls before took no bytes from
    // the queue.
    ASSERT_EQ(serial.Read(buf, sizeof buf, 1), 20);

    driver.m_bHadLog = 0;
    driver.m_strProjectPath = saved;
    std::ifstream in(binr + "/DebugComNN.log", std::ios::binary);
    std::vector<std::string> rest;
    // The first 21 characters are left out of the comparison; a line no longer than that is kept
    // whole, so it shows up as a mismatch. Since getline removes only the line feed, the carriage
    // return stays at the end, as in the expected texts.
    for (std::string line; std::getline(in, line);)
        rest.push_back(line.size() > 21 ? line.substr(21) : line);
    const std::vector<std::string> expected = {
        "HEX Format  Send Command : EA 02 02 EA 01 81 82 16\r",
        "HEX Format  Receive Data :\r",
        "HEX Format  Receive Data :\r",
        "HEX Format  Receive Data : EA 0E 0E EA 01 01 12 15 18 1B 1E 21 24 27 2A 2D 30 33 A0 16\r",
    };
    EXPECT_EQ(rest, expected);
    // The order matters, because rmdir removes only empty folders: the log file first, then BINR,
    // then the folder around it.
    std::remove((binr + "/DebugComNN.log").c_str());
    rmdir(binr.c_str());
    rmdir(dir);
}

// --- line settings, on a pseudo-terminal of the test's own ---

class Terminal {
  public:
    // If no pseudo-terminal can be had, the path stays empty and both descriptors stay -1, which
    // the destructor skips.
    Terminal() {
        char name[128];
        if (openpty(&m_master, &m_slave, name, nullptr, nullptr) == 0) m_path = name;
    }
    ~Terminal() {
        if (m_slave >= 0) close(m_slave);
        if (m_master >= 0) close(m_master);
    }
    const std::string& Path() const { return m_path; }
    int Slave() const { return m_slave; }
    // The settings belong to the terminal, not to a descriptor, so this descriptor shows what a
    // port has set through its own.
    termios Settings() const {
        termios t{};
        tcgetattr(m_slave, &t);
        return t;
    }
    void SetStopBit2(bool on) {
        termios t = Settings();
        if (on)
            t.c_cflag |= CSTOPB;
        else
            t.c_cflag &= ~CSTOPB;
        tcsetattr(m_slave, TCSANOW, &t);
    }

  private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};

// The equipment row's line settings, as the loader fills them.
void SetRow(CComPort& port, const std::string& path, const std::string& parity = "F",
            uint8_t stopBits = 1, int32_t baud = 9600, uint8_t dataBits = 8) {
    // This fills the port's own fields and touches no device. The values reach the serial engine
    // when EnsureOpen opens the port, so later changes to the fields need a new open.
    port.m_strPort = path;
    port.m_nBaud = baud;
    port.m_strParity = parity;
    port.m_byDataBits = dataBits;
    port.m_byStopBits = stopBits;
    port.m_nTimeOut = 100;
}

TEST(SerialSettings, ParityTextsGiveTheTerminalsParity) {
    struct Case {
        const char* text;
        bool enabled;
        bool odd;
        bool stick;
    };
    // Mark parity is odd plus stick, space parity is stick without odd. The texts are
    // case-sensitive: "T" turns odd parity on, while "t" gives no parity, just like "N", "F" and
    // the empty text.
    const Case cases[] = {
        {"T", true, true, false},       {"奇校验", true, true, false}, {"E", true, false, false},
        {"偶校验", true, false, false}, {"M", true, true, true},       {"标记", true, true, true},
        {"B", true, false, true},       {"空格", true, false, true},   {"t", false, false, false},
        {"N", false, false, false},     {"F", false, false, false},    {"", false, false, false},
    };
    for (const Case& c : cases) {
        LineSettings settings;
        settings.parity = ParityFromText(c.text);
        // Start from a terminal that had every parity flag set.
        termios t{};
        // From an empty structure, code that sets flags but forgets to clear them would pass the
        // cases without parity. With everything set beforehand, each flag a case does not want has
        // to be removed.
        t.c_cflag = PARENB | PARODD | CMSPAR;
        t.c_iflag = INPCK;
        ASSERT_TRUE(ConfigureTermios(settings, t)) << c.text;
        EXPECT_EQ((t.c_cflag & PARENB) != 0, c.enabled) << c.text;
        EXPECT_EQ((t.c_iflag & INPCK) != 0, c.enabled) << c.text;
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.enabled && c.odd) << c.text;
        EXPECT_EQ((t.c_cflag & CMSPAR) != 0, c.enabled && c.stick) << c.text;
    }
}

TEST(SerialSettings, RateAndByteSizeAreTakenOrRefused) {
    struct Case {
        uint32_t baud;
        uint8_t dataBits;
        bool ok;
        speed_t speed;
        tcflag_t size;
    };
    // The refused sizes 4 and 9 lie just outside the range of 5 to 8 bits. Rate 0 is refused
    // because on a terminal B0 means hanging up, not a speed.
    for (const Case c : {Case{9600, 8, true, B9600, CS8}, Case{115200, 7, true, B115200, CS7},
                         Case{1200, 5, true, B1200, CS5}, Case{0, 8, false, 0, 0},
                         Case{9600, 9, false, 0, 0}, Case{9600, 4, false, 0, 0}}) {
        LineSettings settings;
        settings.baud = c.baud;
        settings.dataBits = c.dataBits;
        termios t{};
        EXPECT_EQ(ConfigureTermios(settings, t), c.ok) << c.baud << " " << int(c.dataBits);
        if (!c.ok) continue;
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    }
}

// Any rate opens, as it does on Windows: the classic table and the rest.
TEST(SerialSettings, AnyRateIsSetOnTheTerminal) {
    // On Linux 9600 and 1000000 have speed constants of their own, whereas 12345, 14400 and 250000
    // have none and must be set as plain numbers.
    for (const int32_t baud : {9600, 12345, 14400, 250000, 1000000}) {
        Terminal term;
        CComPort port;
        SetRow(port, term.Path(), "F", 1, baud);
        ASSERT_TRUE(port.EnsureOpen()) << baud;
        // The rate is read back through the test's descriptor while the port is open, so it is the
        // terminal's value and not the port's own field.
        EXPECT_EQ(ReportedLineRate(term.Slave()), static_cast<uint32_t>(baud));
        port.Close();
    }
}

TEST(SerialSettings, OnlyOneAndTwoStopBitsAreApplied) {
    struct Case {
        uint8_t stopBits;
        bool before;
        bool after;
    };
    // Values other than 1 and 2 must leave the terminal as it was. Each of them runs from both
    // starting states, since from one state alone "left alone" could not be told from "forced to
    // that value".
    for (const Case c : {Case{1, true, false}, Case{2, false, true}, Case{0, true, true},
                         Case{3, true, true}, Case{0, false, false}, Case{3, false, false}}) {
        Terminal term;
        term.SetStopBit2(c.before);
        CComPort port;
        SetRow(port, term.Path(), "F", c.stopBits);
        ASSERT_TRUE(port.EnsureOpen());
        const termios t = term.Settings();
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.after) << int(c.stopBits);
        // The rate shows that the other settings were still applied when the stop bits were passed
        // over.
        EXPECT_EQ(cfgetospeed(&t), B9600);
        port.Close();
    }
}

TEST(SerialSettings, NegativeTimeOutCountsAsZero) {
    Terminal term;
    CComPort port;
    SetRow(port, term.Path());
    port.m_nTimeOut = -1; // would otherwise be a read time-out of 2^32 - 1 ms
    ASSERT_TRUE(port.EnsureOpen());
    EXPECT_EQ(port.m_serial.m_dwTimeOut, 0u);
    port.Close();
}

TEST(SerialSettings, SettingsTheDeviceCannotTakeFailTheOpen) {
    Terminal term;
    CComPort hangUpRate;
    SetRow(hangUpRate, term.Path(), "F", 1, 0);
    EXPECT_EQ(hangUpRate.EnsureOpen(), 0);
    CComPort nineBits;
    SetRow(nineBits, term.Path(), "F", 1, 9600, 9);
    EXPECT_EQ(nineBits.EnsureOpen(), 0);
    // Nothing was left holding the device.
    CComPort good;
    SetRow(good, term.Path());
    // A device held by one port refuses a second opener, so this open succeeds only if both failed
    // ones gave the terminal back.
    EXPECT_EQ(good.EnsureOpen(), 1);
    good.Close();
}

TEST(SerialOpen, MissingDeviceOpensOnceItAppears) {
    char dir[] = "/tmp/zorwex-port-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/line";
    CComPort port;
    SetRow(port, link);
    EXPECT_EQ(port.EnsureOpen(), 0);
    EXPECT_EQ(port.m_bOpen, 0);
    EXPECT_EQ(port.m_serial.m_bOpen, 0);

    Terminal term;
    ASSERT_EQ(symlink(term.Path().c_str(), link.c_str()), 0);
    // The same port object is tried again without a new SetRow: a failed open must leave nothing
    // behind that blocks a later one.
    EXPECT_EQ(port.EnsureOpen(), 1);
    port.Close();
    unlink(link.c_str());
    rmdir(dir);
}

// The hold is on the device, not on the text of its path: a link and the terminal's own name lead
// to the same device and exclude each other, even within one process.
TEST(SerialOpen, OneDeviceUnderTwoNamesOpensOnce) {
    char dir[] = "/tmp/zorwex-port-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/alias";
    Terminal term;
    ASSERT_EQ(symlink(term.Path().c_str(), link.c_str()), 0);

    CComPort first;
    SetRow(first, term.Path());
    CComPort second;
    SetRow(second, link);
    ASSERT_EQ(first.EnsureOpen(), 1);
    EXPECT_EQ(second.EnsureOpen(), 0) << "the device is held by the first name";
    EXPECT_EQ(first.Close(), 0);
    EXPECT_EQ(second.EnsureOpen(), 1) << "a closed port releases its device";
    second.Close();
    unlink(link.c_str());
    rmdir(dir);
}

// A port that stays closed is retried at every poll: the system log gets a
// line when a failure begins, when its cause changes and when it ends.
TEST(SerialOpen, FailuresAreLoggedOncePerChange) {
    char dir[] = "/tmp/zorwex-portlog-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string log = std::string(dir) + "/system.log";
    setenv("ZORWEX_SYSTEM_LOG", log.c_str(), 1);
    const std::string link = std::string(dir) + "/line";
    CComPort port;
    SetRow(port, link);
    // Eight calls on this port follow in all: three on a missing path, three on a held device, one
    // that succeeds and one reopening after a normal close. Only the changes count, which makes
    // three lines.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(port.EnsureOpen(), 0);
    Terminal term;
    ASSERT_EQ(symlink(term.Path().c_str(), link.c_str()), 0);
    CComPort holder; // another line has the device
    SetRow(holder, link);
    ASSERT_EQ(holder.EnsureOpen(), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(port.EnsureOpen(), 0);
    holder.Close();
    EXPECT_EQ(port.EnsureOpen(), 1);
    port.Close();
    EXPECT_EQ(port.EnsureOpen(), 1); // still fine: nothing to say
    port.Close();
    unsetenv("ZORWEX_SYSTEM_LOG");

    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    const std::string where = "ZORWEX: port " + link + " (" + link + "): ";
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], where +
                            "the device cannot be opened: No such file or directory (errno 2); "
                            "check that " +
                            link +
                            " exists (the adapter is plugged in, its udev name) "
                            "and that [ZORWEX PORTS] in Module.ini maps " +
                            link + " to it");
    // A search backwards from position 0 can match only at the start, so this tests the beginning
    // of the line. The rest describes the holder and is checked separately.
    EXPECT_EQ(lines[1].rfind(where + "the device is in use: ", 0), 0u) << lines[1];
    // The holder is named, here this very process through its other line.
    EXPECT_NE(lines[1].find("held by this process (another of its ports names the same device)"),
              std::string::npos)
        << lines[1];
    EXPECT_EQ(lines[2], "ZORWEX: port " + link + " (" + link + ") is open again");
    unlink(link.c_str());
    unlink(log.c_str());
    rmdir(dir);
}

// Paths that open but name no terminal: the log says what they are.
TEST(SerialOpen, PathsThatAreNoTerminalAreNotSerialDevices) {
    char dir[] = "/tmp/zorwex-notatty-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string log = std::string(dir) + "/system.log";
    const std::string file = std::string(dir) + "/file";
    const std::string fifo = std::string(dir) + "/fifo";
    std::ofstream(file) << "not a line\n";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char* kind;
    };
    const Case cases[] = {{file, "a regular file"},
                          {fifo, "a pipe"},
                          {"/dev/null", "a character device that is not a terminal"}};
    setenv("ZORWEX_SYSTEM_LOG", log.c_str(), 1);
    for (const Case& c : cases) {
        // A new port per case has no earlier failure to compare with, so its first failed open is
        // logged.
        CComPort port;
        SetRow(port, c.path);
        EXPECT_EQ(port.EnsureOpen(), 0) << c.path;
        // The cases share one log file that keeps growing, so only its last line belongs to the
        // current case.
        const std::vector<std::string> lines = LogLines(log);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("ZORWEX: port " + c.path + " (" + c.path +
                                         "): not a serial device (" + c.kind + "); check ",
                                     0),
                  0u)
            << lines.back();
    }
    unsetenv("ZORWEX_SYSTEM_LOG");
    unlink(file.c_str());
    unlink(fifo.c_str());
    unlink(log.c_str());
    rmdir(dir);
}

// A link moved to another device while the old node stays: the port opens
// the link's new device after an exchange that failed on the old one.
TEST(SerialOpen, PortFollowsItsPathToAnotherDeviceAfterAFailedExchange) {
    SerialSim sim;
    ASSERT_TRUE(sim.Start()) << sim.Error();
    Terminal silent; // opens, and nobody ever answers
    const std::string dir = sim.Runner().Dir();
    const std::string link = dir + "/moved";
    const std::string log = dir + "/system.log";
    ASSERT_EQ(symlink(silent.Path().c_str(), link.c_str()), 0);
    ExchangeSettings s;
    // With a single attempt, one silent exchange of 300 ms is enough to make a read fail, and each
    // read below stands for one exchange.
    s.attempts = 1;
    s.line.replyTimeoutMs = 300;
    CComPort port;
    SetRow(port, link);
    port.m_timing = s.line;
    ASSERT_EQ(port.EnsureOpen(), 1);
    CEquip equip;
    equip.m_strEquipId = "01";
    equip.m_pComPort = &port;
    equip.m_exchange = s;

    ASSERT_EQ(unlink(link.c_str()), 0);
    // The port still holds the silent terminal, because an open descriptor does not follow a
    // changed link. The new target is itself the simulator's link, so the path now leads to the
    // device over two links.
    ASSERT_EQ(symlink(sim.PortName().c_str(), link.c_str()), 0);
    setenv("ZORWEX_SYSTEM_LOG", log.c_str(), 1);
    double v = 0;
    // This request goes to the old device and gets no answer. The failure is what leads to the
    // comparison of the path with the open device, so the next read already reaches the simulator.
    EXPECT_EQ(ReadAnalogPoint(equip, "01#", "6_0_16", v), PointReadResult::ExchangeFailed);
    EXPECT_EQ(ReadAnalogPoint(equip, "01#", "6_0_16", v), PointReadResult::Valid);
    EXPECT_EQ(ReadAnalogPoint(equip, "01#", "6_0_16", v), PointReadResult::Valid);
    unsetenv("ZORWEX_SYSTEM_LOG");
    size_t moves = 0;
    for (const std::string& line : LogLines(log))
        if (line.find("the path now names another one") != std::string::npos) ++moves;
    // The third read finds the port on the right device and must not report a second move.
    EXPECT_EQ(moves, 1u);

    // A silent device that is still the path's own is left open.
    ASSERT_TRUE(sim.Control("fault silence 1"));
    EXPECT_EQ(ReadAnalogPoint(equip, "01#", "6_0_16", v), PointReadResult::ExchangeFailed);
    // Silence alone is no reason to close: the path still names the device that is open, so the
    // port stays as it is after the failed exchange.
    EXPECT_EQ(port.m_serial.m_bOpen, 1);
    port.Close();
    unlink(link.c_str());
    unlink(log.c_str());
}

TEST(SerialOpen, OpenAndCloseFollowThePortState) {
    Terminal term;
    CComPort port;
    SetRow(port, term.Path());
    EXPECT_EQ(port.Close(), 0) << "closing a closed port";
    EXPECT_EQ(port.m_serial.Close(), 1) << "the engine's close always reports 1";
    EXPECT_EQ(port.m_serial.Write(kRequestDev01.data(), 8), 0) << "write on a closed engine";

    ASSERT_EQ(port.EnsureOpen(), 1);
    // An open port is left alone: the new settings are not copied.
    port.m_nBaud = 0;
    EXPECT_EQ(port.EnsureOpen(), 1);
    // The rate of 0 set on the open port serves twice: the engine keeps 9600 as long as the port
    // is open, and the open after the close fails because the 0 is then applied.
    EXPECT_EQ(port.m_serial.m_dwBaud, 9600u);
    EXPECT_EQ(port.Close(), 0);
    EXPECT_EQ(port.m_serial.m_bOpen, 0);
    // The next open applies the row's settings again (a rate the terminal
    // refuses).
    EXPECT_EQ(port.EnsureOpen(), 0);
}

TEST(SerialOpen, UnloadClosesPortsTheHostLeftOpen) {
    Terminal term;
    {
        // The inner block ends the driver's life while the terminal lives on. No Close is called
        // in it, so releasing the device is left to the driver's destruction.
        CEquipDriver driver;
        driver.m_listPort.push_back(std::make_unique<CComPort>());
        SetRow(*driver.m_listPort.back(), term.Path());
        ASSERT_EQ(driver.m_listPort.back()->EnsureOpen(), 1);
    }
    CComPort again;
    SetRow(again, term.Path());
    // The device allows one holder at a time, so a successful open here proves that the destroyed
    // driver's port let go of it.
    EXPECT_EQ(again.EnsureOpen(), 1) << "the destroyed context still holds the device";
    again.Close();
}

} // namespace
