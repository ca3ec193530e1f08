// The UPS simulator is the peer of the driver's serial tests: these tests
// check it over a real pseudo-terminal, from the driver's side of the line.
#include "tests/support/upssim_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A request is EA, the length twice, EA, the counted bytes, their sum modulo 256 and 16. Here the
// length 2 covers 01 and 81, and 01 + 81 = 82. The request code has bit 7 set; the answer to 81
// carries 01.
const Bytes kReq01{0xEA, 0x02, 0x02, 0xEA, 0x01, 0x81, 0x82, 0x16};
// The sub-address makes the length 3, and the sum drops its carry: 01 + 82 + B0 = 133, sent as 33.
const Bytes kReq02B0{0xEA, 0x03, 0x03, 0xEA, 0x01, 0x82, 0xB0, 0x33, 0x16};

// Gives two upper-case digits per byte with single spaces between them, the form in which the
// event log shows frames, so wire bytes and log text compare directly. No bytes give an empty
// string, which the tests use for silence.
std::string Hex(const Bytes& b) {
    std::string s;
    // Room for a space, two digits and the terminating zero.
    char buf[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
        s += buf;
    }
    return s;
}

// Adds n bytes starting at offset from; the caller must keep that range inside b.
uint8_t Sum(const Bytes& b, size_t from, size_t n) {
    unsigned s = 0;
    for (size_t i = from; i < from + n; ++i)
        s += b[i];
    // The cast keeps the low eight bits, which is the checksum the frames carry.
    return static_cast<uint8_t>(s);
}

// The built-in answer to device dev, code code: 20 bytes, payload offset*3.
Bytes BuiltInAnswer(uint8_t dev, uint8_t code, int sub = -1) {
    // The payload fills offsets 6 to 17, so its bytes run from 12 (6*3) to 33 (17*3) in hex.
    Bytes f(20);
    for (size_t i = 6; i < 18; ++i)
        f[i] = static_cast<uint8_t>(i * 3);
    // The sub-address replaces the 12 at offset 6. This must come before the checksum is taken,
    // which covers that byte.
    if (sub >= 0) f[6] = static_cast<uint8_t>(sub);
    f[0] = f[3] = 0xEA;
    // The length leaves out the four header bytes, the checksum and the end byte: 20 - 6 = 14.
    f[1] = f[2] = 14;
    f[4] = dev;
    f[5] = code;
    // Covers offsets 4 to 17. For device 01, code 01 the payload adds up to 414, plus 2 is 416,
    // and the low byte is A0.
    f[18] = Sum(f, 4, 14);
    f[19] = 0x16;
    return f;
}

// Owns one open descriptor on the simulator's terminal and closes it at the end of its scope. A
// failed open leaves a negative descriptor, so check ok() before relying on the line.
class Line {
  public:
    explicit Line(const std::string& path) : m_fd(OpenRawTerminal(path)) {}
    ~Line() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    // ASSERT_EQ needs a function returning void, and on failure it leaves only Send: the test is
    // marked failed, but the caller carries on. A short write counts as a failure.
    void Send(const Bytes& b) const {
        ASSERT_EQ(::write(m_fd, b.data(), b.size()), (ssize_t)b.size());
    }
    // Everything that arrives until the line has been quiet for quietMs.
    Bytes Receive(int quietMs = 150) const {
        // The quiet time starts again after each chunk, so quietMs must exceed the longest gap
        // expected before or within an answer. Every call that ends by timeout costs at least that
        // long.
        Bytes got;
        uint8_t buf[512];
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            // A timeout gives 0 and an error a negative value; either ends the wait with what has
            // come so far, possibly nothing.
            if (::poll(&p, 1, quietMs) <= 0) return got;
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            // After a hang-up poll can keep reporting the descriptor as ready, so end of file or a
            // read error has to end the loop.
            if (n <= 0) return got;
            got.insert(got.end(), buf, buf + n);
        }
    }
    int fd() const { return m_fd; }
    // Hands the descriptor to the caller, who must close it. The -1 left behind keeps the
    // destructor from closing it a second time.
    int Release() { return std::exchange(m_fd, -1); }

  private:
    int m_fd;
};

// A file that cannot be opened gives an empty string, so a search for a message in it fails
// instead of crashing.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces any earlier content. The temporary stream is closed at the end of the statement, so the
// text is written out before a simulator started next reads it.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// lstat looks at the link itself. With stat, a link left behind whose terminal is already gone
// would pass for removed.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

TEST(UpsSim, AnswersBuiltInProfileAndStopsCleanly) {
    UpsSimRunner sim;
    ASSERT_TRUE(sim.Start()) << sim.Error();
    Line line(sim.LinkPath());
    ASSERT_TRUE(line.ok());
    line.Send(kReq01);
    EXPECT_EQ(Hex(line.Receive()), Hex(BuiltInAnswer(0x01, 0x01)));
    line.Send(kReq02B0);
    EXPECT_EQ(Hex(line.Receive()), Hex(BuiltInAnswer(0x01, 0x02, 0xB0)));
    // Device 02 is known, device 03 is not: the cabinet stays silent.
    line.Send({0xEA, 0x02, 0x02, 0xEA, 0x02, 0x84, 0x86, 0x16});
    // The answer carries code 04 for the requested 84, and the sum was right (02 + 84 = 86).
    EXPECT_EQ(Hex(line.Receive()), Hex(BuiltInAnswer(0x02, 0x04)));
    line.Send({0xEA, 0x02, 0x02, 0xEA, 0x03, 0x81, 0x84, 0x16});
    // The checksum was valid (03 + 81 = 84), so the silence comes from the unknown device and not
    // from a damaged request.
    EXPECT_EQ(Hex(line.Receive()), "");

    const auto req = sim.Events("REQ");
    // The request to device 03 is logged too, though it gets no answer: four REQ lines against
    // three ANS lines.
    ASSERT_EQ(req.size(), 4u);
    EXPECT_EQ(req[0].rest, Hex(kReq01));
    const auto ans = sim.Events("ANS");
    ASSERT_EQ(ans.size(), 3u);
    EXPECT_EQ(ans[0].rest, Hex(BuiltInAnswer(0x01, 0x01)));
    EXPECT_GE(ans[0].ms, req[0].ms + 5) << "default reply delay";

    // The driver closes and reopens its port: the line keeps working.
    ::close(line.Release());
    // The new descriptor may well reuse the number just closed. Since line gave its own up through
    // Release, its destructor cannot close this one.
    Line again(sim.LinkPath());
    again.Send(kReq01);
    EXPECT_EQ(Hex(again.Receive()), Hex(BuiltInAnswer(0x01, 0x01)));

    // The exit status must be 0, and the checks that follow need the process to have ended, as it
    // removes its link and FIFO on the way out.
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_FALSE(Exists(sim.LinkPath())) << "link left behind";
    EXPECT_FALSE(Exists(sim.ControlPath())) << "control FIFO left behind";
    EXPECT_EQ(sim.Events("STOP").size(), 1u);
}

TEST(UpsSim, TheRunnerRemovesItsFolderWithWhatATestPutThere) {
    std::string dir;
    {
        UpsSimRunner sim;
        ASSERT_TRUE(sim.Start()) << sim.Error();
        // Copied, because the runner is gone by the time the path is checked.
        dir = sim.Dir();
        WriteFile(dir + "/cabinet.profile", "01 01 * 14\n");
        // A folder with a file in it shows that the removal goes down into subfolders; a plain
        // rmdir would fail here.
        ASSERT_EQ(::mkdir((dir + "/nested").c_str(), 0700), 0);
        WriteFile(dir + "/nested/stderr", "x");
    }
    EXPECT_FALSE(Exists(dir)) << dir << " left behind";
}

TEST(UpsSim, ProfileFileGivesBytesAtFrameOffsets) {
    UpsSimRunner sim;
    ASSERT_TRUE(sim.Start()) << sim.Error(); // only to get a private directory
    // The folder outlives Stop, so the same runner can be started again with files placed in it.
    sim.Stop();
    const std::string profile = sim.Dir() + "/cabinet.profile";
    // A length of 14 gives payload offsets 6 to 11, and 6=3412 writes 34 at offset 6 and 12 at
    // offset 7. Payload bytes that no assignment names are zero.
    WriteFile(profile, "# cabinet\n"
                       "01 01 * 14 6=3412 8=FE058000   # values\n"
                       "\n"
                       "01 02 *  10 7=11\n"
                       "01 02 B1 10 6=FF 7=AA\n");
    UpsSimOptions opt;
    opt.profile = profile;
    opt.replyDelayMs = 40;
    ASSERT_TRUE(sim.Start(opt)) << sim.Error();
    Line line(sim.LinkPath());
    line.Send(kReq01);
    // The length byte is 14 - 6 = 8, and 01 + 01 + 34 + 12 + FE + 05 + 80 + 00 = 1CB, so the
    // checksum is CB.
    EXPECT_EQ(Hex(line.Receive()), "EA 08 08 EA 01 01 34 12 FE 05 80 00 CB 16");
    // Offset 6 of a module answer names the module asked, whatever the profile says.
    line.Send(kReq02B0);
    EXPECT_EQ(Hex(line.Receive()), "EA 04 04 EA 01 02 B0 11 C4 16");
    line.Send({0xEA, 0x03, 0x03, 0xEA, 0x01, 0x82, 0xB1, 0x34, 0x16});
    // The line for B1 wins over the '*' line, hence AA and not 11. Its 6=FF gives way to B1, and
    // the sum follows: 01 + 02 + B1 + AA = 15E, sent as 5E.
    EXPECT_EQ(Hex(line.Receive()), "EA 04 04 EA 01 02 B1 AA 5E 16");
    // Code 04 is not in this profile.
    line.Send({0xEA, 0x02, 0x02, 0xEA, 0x01, 0x84, 0x85, 0x16});
    EXPECT_EQ(Hex(line.Receive()), "");

    const auto req = sim.Events("REQ");
    const auto ans = sim.Events("ANS");
    ASSERT_EQ(ans.size(), 3u);
    EXPECT_GE(ans[0].ms - req[0].ms, 40) << "--reply-delay";
}

TEST(UpsSim, RejectsBadProfilesWithTheLineAtFault) {
    // In a 14-byte frame offset 12 is the checksum and offset 5 the code, so neither may be
    // assigned. A length of 7 has no room for both device and code between header and checksum;
    // 262 would need a length byte of 256.
    struct Case {
        const char* text;
        // A part of the expected text on stderr, not the whole of it.
        const char* message;
    } cases[] = {
        {"01 01 * 14 12=0102\n", "line 1: '12=0102' lies outside the payload"},
        {"01 01 * 14 5=01\n", "outside the payload"},
        {"# ok\n01 01 B0 14\n", "line 2: code 01 carries no sub-address"},
        {"01 02 * 14\n01 02 * 20\n", "line 2: a second answer"},
        {"01 01 * 7\n", "frame length '7'"},
        {"01 01 * 262\n", "frame length '262'"},
        {"1 01 * 14\n", "device address '1'"},
        {"01 01 * 14 6=1G\n", "'1G' is not a hex byte"},
        {"01 01 * 14 6=123\n", "even number of hex digits"},
        {"01 01 *\n", "expected DEV CODE SUB LEN"},
        {"01 01 * 14\nfault 01 01 * 0 silence\n", "line 2: request number '0'"},
        {"01 01 * 14\nfault 01 01 * 1 sparks\n", "line 2: unknown fault 'sparks'"},
        {"01 01 * 14\nfault 01 01 * 2\n", "line 2: expected fault DEV CODE SUB NTH KIND"},
        {"fault 01 04 * 1 silence\n01 01 * 14\n", "line 1: a fault for a device"},
        {"01 01 * 14\nfault 01 01 * 1 silence\nfault 01 01 * 1 noise\n", "line 3: a second fault"},
    };
    UpsSimRunner sim;
    ASSERT_TRUE(sim.Start()) << sim.Error();
    sim.Stop();
    const std::string profile = sim.Dir() + "/bad.profile";
    const std::string err = sim.Dir() + "/stderr";
    for (const auto& c : cases) {
        WriteFile(profile, c.text);
        UpsSimOptions opt;
        opt.profile = profile;
        opt.stderrPath = err;
        EXPECT_FALSE(sim.Start(opt)) << c.text;
        EXPECT_NE(ReadFile(err).find(c.message), std::string::npos)
            << c.text << " gave: " << ReadFile(err);
        // A start that fails must not leave a link that a driver could open.
        EXPECT_FALSE(Exists(sim.LinkPath())) << c.text;
    }
    UpsSimOptions missing;
    missing.profile = sim.Dir() + "/no-such.profile";
    missing.stderrPath = err;
    EXPECT_FALSE(sim.Start(missing));
    EXPECT_NE(ReadFile(err).find("cannot read profile"), std::string::npos) << ReadFile(err);
    // What never ends, or is too big to be a profile, is refused before any
    // of it is read.
    const std::string fifo = sim.Dir() + "/fifo.profile";
    // Nothing writes to this FIFO, so an ordinary blocking open for reading would hang the start.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = sim.Dir() + "/big.profile";
    WriteFile(big, "");
    // Just above the 16 MiB limit. Extending an empty file this way writes no data, so it costs
    // little time or disk space.
    ASSERT_EQ(::truncate(big.c_str(), off_t{17} * 1024 * 1024), 0);
    const std::pair<std::string, const char*> refused[] = {{"/dev/zero", "is not a regular file"},
                                                           {fifo, "is not a regular file"},
                                                           {big, "is larger than 16 MiB"}};
    for (const auto& r : refused) {
        UpsSimOptions opt;
        opt.profile = r.first;
        opt.stderrPath = err;
        EXPECT_FALSE(sim.Start(opt)) << r.first;
        EXPECT_NE(ReadFile(err).find(r.second), std::string::npos)
            << r.first << ": " << ReadFile(err);
    }
    ::unlink(fifo.c_str());
    ::unlink(big.c_str());
    ::unlink(profile.c_str());
    ::unlink(err.c_str());
}

TEST(UpsSim, FaultsChangeTheAnswer) {
    const Bytes good = BuiltInAnswer(0x01, 0x01);
    Bytes noisy = {0x00, 0xFF, 0x55};
    noisy.insert(noisy.end(), good.begin(), good.end());
    Bytes badSum = good;
    // Inverts the checksum: A0 becomes 5F, with the rest of the frame intact.
    badSum[18] ^= 0xFF;
    // The address and code faults recompute the checksum, so the driver gets a well-formed frame
    // from the wrong source. Without an argument, the address fault turns device 01 into 02.
    Bytes otherDev = BuiltInAnswer(0x02, 0x01);
    Bytes dev7F = BuiltInAnswer(0x7F, 0x01);
    // By default the code fault sets bit 7, so 01 comes back as 81, as it stood in the request.
    Bytes bit7 = BuiltInAnswer(0x01, 0x81);
    Bytes code04 = BuiltInAnswer(0x01, 0x04);
    // The default cut drops the last payload byte, the checksum and the end byte.
    Bytes cut3(good.begin(), good.end() - 3);
    Bytes cut1(good.begin(), good.end() - 1);
    Bytes twice = good;
    twice.insert(twice.end(), good.begin(), good.end());
    // A command reads fault KIND COUNT ARG: in "fault address 1 7F" the fault applies to one
    // answer and 7F is the address to send.
    struct Case {
        const char* command;
        Bytes wire;
        const char* tag; // on the ANS line
    } cases[] = {
        {"fault silence", {}, "- silence"},       {"fault noise", noisy, "noise"},
        {"fault checksum", badSum, "checksum"},   {"fault address", otherDev, "address"},
        {"fault address 1 7F", dev7F, "address"}, {"fault code", bit7, "code"},
        {"fault code 1 04", code04, "code"},      {"fault cutoff", cut3, "cutoff"},
        {"fault cutoff 1 1", cut1, "cutoff"},     {"fault late 1 100", twice, "late"},
        {"fault trickle 1 5", good, "trickle"},   {"fault delay 1 150", good, "delay"},
    };
    UpsSimRunner sim;
    ASSERT_TRUE(sim.Start()) << sim.Error();
    Line line(sim.LinkPath());
    for (const auto& c : cases) {
        // Also the index of the next ANS line, which belongs to the faulted request. A late fault
        // logs a second line for its copy, so taking the last line would pick the wrong one.
        const size_t before = sim.Events("ANS").size();
        ASSERT_TRUE(sim.Control(c.command)) << sim.Error();
        line.Send(kReq01);
        // 250 ms of quiet outlasts both the 150 ms delay and the 100 ms gap before the late copy;
        // the default 150 ms would be too tight.
        EXPECT_EQ(Hex(line.Receive(250)), Hex(c.wire)) << c.command;
        // One answer by default, then the fault is spent.
        line.Send(kReq01);
        EXPECT_EQ(Hex(line.Receive()), Hex(good)) << "after " << c.command;
        const auto ans = sim.Events("ANS");
        ASSERT_GT(ans.size(), before) << c.command;
        const std::string& logged = ans[before].rest;
        const std::string tag = c.tag;
        // Compares the end of the logged line with the tag. The min keeps the start position from
        // wrapping below zero when the line is shorter than the tag.
        EXPECT_EQ(logged.substr(logged.size() - std::min(logged.size(), tag.size())), tag)
            << c.command << " logged " << logged;
    }
}

// A profile's fault lines hit one request each, counted per answer key from
// the start; a fault given by a control command wins over them.
TEST(UpsSim, ProfileFaultLinesHitTheirRequest) {
    UpsSimRunner sim;
    ASSERT_TRUE(sim.Start()) << sim.Error(); // only to get a private directory
    sim.Stop();
    const std::string profile = sim.Dir() + "/faults.profile";
    WriteFile(profile, "01 01 * 14 6=3412\n"
                       "01 02 * 10 7=11\n"
                       "fault 01 01 * 2 checksum\n"
                       "fault 01 02 B1 1 silence   # the first request for unit B1\n"
                       "fault 01 02 * 3 address 05 # the third for any unit\n");
    UpsSimOptions opt;
    opt.profile = profile;
    ASSERT_TRUE(sim.Start(opt)) << sim.Error();
    Line line(sim.LinkPath());
    const Bytes reqB1{0xEA, 0x03, 0x03, 0xEA, 0x01, 0x82, 0xB1, 0x34, 0x16};
    const std::string good01 = "EA 08 08 EA 01 01 34 12 00 00 00 00 48 16";
    // The order matters. Code 02 is asked for B0, B1, B0, B1: the second request is the first for
    // B1 and stays silent, yet it still counts towards '*', so the next one is the third and
    // answers as device 05.
    const struct {
        const Bytes* request;
        std::string answer;
    } steps[] = {
        {&kReq01, good01},
        {&kReq01, "EA 08 08 EA 01 01 34 12 00 00 00 00 B7 16"},
        {&kReq01, good01},
        {&kReq02B0, "EA 04 04 EA 01 02 B0 11 C4 16"},
        {&reqB1, ""},
        {&kReq02B0, "EA 04 04 EA 05 02 B0 11 C8 16"},
        {&reqB1, "EA 04 04 EA 01 02 B1 11 C5 16"},
    };
    for (const auto& step : steps) {
        line.Send(*step.request);
        EXPECT_EQ(Hex(line.Receive()), step.answer) << Hex(*step.request);
    }
    sim.Control("fault code");
    line.Send(kReq01);
    // Bit 7 in the code raises the sum by 80, from 48 to C8.
    EXPECT_EQ(Hex(line.Receive()), "EA 08 08 EA 01 81 34 12 00 00 00 00 C8 16");
}

TEST(UpsSim, TimedFaultsKeepTheirTiming) {
    UpsSimRunner sim;
    ASSERT_TRUE(sim.Start()) << sim.Error();
    Line line(sim.LinkPath());

    sim.Control("fault delay 1 250");
    line.Send(kReq01);
    // The quiet time must exceed the 250 ms delay, or Receive would return empty before the answer
    // starts.
    EXPECT_EQ(line.Receive(400).size(), 20u);
    sim.Control("fault late 1 120");
    line.Send(kReq01);
    EXPECT_EQ(line.Receive(400).size(), 40u);
    auto req = sim.Events("REQ");
    auto ans = sim.Events("ANS");
    // One line for the delayed answer, then two for the late fault: the answer and its copy.
    ASSERT_EQ(ans.size(), 3u);
    // Each stamp is taken as its line is written, a whole millisecond that
    // may fall just after the moment the simulator counts the gap from.
    constexpr long kStampSlackMs = 1;
    EXPECT_GE(ans[0].ms - req[0].ms + kStampSlackMs, 250);
    EXPECT_NE(ans[2].rest.find("late-copy"), std::string::npos);
    EXPECT_GE(ans[2].ms - ans[1].ms + kStampSlackMs, 120);

    // Trickled bytes come one by one, the gap apart.
    sim.Control("fault trickle 1 15");
    line.Send(kReq01);
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    uint8_t b;
    // Reads single bytes and stamps each on arrival, since Receive would merge them and lose the
    // timing. The 2 s limit turns a stalled trickle into a failure instead of a hang.
    while (arrivals.size() < 20) {
        pollfd p{line.fd(), POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 2000), 0) << "trickle stalled after " << arrivals.size();
        ASSERT_EQ(::read(line.fd(), &b, 1), 1);
        arrivals.push_back(std::chrono::steady_clock::now());
    }
    const auto span =
        std::chrono::duration_cast<std::chrono::milliseconds>(arrivals.back() - arrivals.front());
    // Twenty bytes have 19 gaps of 15 ms, 285 ms in all; 5 ms are allowed because the first byte
    // may be seen late.
    EXPECT_GE(span.count(), 19 * 15 - 5);
}

TEST(UpsSim, FaultCountAndClear) {
    UpsSimRunner sim;
    ASSERT_TRUE(sim.Start()) << sim.Error();
    Line line(sim.LinkPath());
    // Sends n requests one after another and returns how many got no answer within 100 ms, which
    // must stay longer than the normal reply delay.
    auto silentRuns = [&](int n) {
        int silent = 0;
        for (int i = 0; i < n; ++i) {
            line.Send(kReq01);
            silent += line.Receive(100).empty() ? 1 : 0;
        }
        return silent;
    };
    sim.Control("fault silence 3");
    // The first three requests use the fault up and the last two are answered.
    EXPECT_EQ(silentRuns(5), 3);
    sim.Control("fault silence 0");
    EXPECT_EQ(silentRuns(5), 5) << "COUNT 0 lasts until clear";
    sim.Control("clear");
    EXPECT_EQ(silentRuns(2), 0);
    // Unknown devices do not use up a fault.
    sim.Control("fault checksum 1");
    line.Send({0xEA, 0x02, 0x02, 0xEA, 0x09, 0x81, 0x8A, 0x16});
    EXPECT_TRUE(line.Receive(100).empty());
    line.Send(kReq01);
    // The checksum fault set before the request to device 09 is still pending and strikes this
    // answer.
    Bytes bad = BuiltInAnswer(0x01, 0x01);
    bad[18] ^= 0xFF;
    EXPECT_EQ(Hex(line.Receive()), Hex(bad));
    // A bad command is reported, not fatal.
    sim.Control("fault sparks");
    sim.Control("fault delay x");
    sim.Control("jump");
    // Waits until all three commands have been rejected, so that the next answer shows their
    // effect, if there were one.
    ASSERT_TRUE(sim.WaitForLog("ERR", 3));
    line.Send(kReq01);
    EXPECT_EQ(Hex(line.Receive()), Hex(BuiltInAnswer(0x01, 0x01)));
}

TEST(UpsSim, SetChangesAnswersAtRunTime) {
    UpsSimRunner sim;
    ASSERT_TRUE(sim.Start()) << sim.Error();
    Line line(sim.LinkPath());
    const Bytes reqB1{0xEA, 0x03, 0x03, 0xEA, 0x01, 0x82, 0xB1, 0x34, 0x16};
    // The built-in profile covers B1 through its '*' answer, so this gives B1 a copy of its own
    // and leaves B0 as it was. BEEF fills offsets 8 and 9.
    sim.Control("set 01 02 B1 8=BEEF");
    line.Send(reqB1);
    Bytes b1 = BuiltInAnswer(0x01, 0x02, 0xB1);
    b1[8] = 0xBE;
    b1[9] = 0xEF;
    // The simulator seals the frame after the change, so the expected checksum must be taken again
    // as well.
    b1[18] = Sum(b1, 4, 14);
    EXPECT_EQ(Hex(line.Receive()), Hex(b1));
    line.Send(kReq02B0);
    EXPECT_EQ(Hex(line.Receive()), Hex(BuiltInAnswer(0x01, 0x02, 0xB0)))
        << "other modules unchanged";

    // A rejected set changes nothing, not even its valid assignments.
    sim.Control("set 01 01 * 6=77 19=00");
    // Device 05 has no answer to change. The command before it fails on offset 19, the end byte,
    // after a valid 6=77.
    sim.Control("set 05 01 * 6=77");
    ASSERT_TRUE(sim.WaitForLog("ERR", 2));
    line.Send(kReq01);
    // Offset 6 must still hold 12, not 77.
    EXPECT_EQ(Hex(line.Receive()), Hex(BuiltInAnswer(0x01, 0x01)));
}

TEST(UpsSim, CutsTheLineIntoRequests) {
    UpsSimRunner sim;
    ASSERT_TRUE(sim.Start()) << sim.Error();
    Line line(sim.LinkPath());
    // In the cut case the length 3 promises nine bytes. Taken that way, the frame would reach into
    // the next request and show checksum 02 where 01 + 82 + EA gives 6D, so the simulator has to
    // resume at the second request's first EA.
    struct Case {
        Bytes wire;
        const char* bad; // expected BAD line, "" for none
        int answers;
    } cases[] = {
        // Leading garbage is dropped, the request behind it answered.
        {{0x00, 0xFF, 0xEA, 0x02, 0x02, 0xEA, 0x01, 0x81, 0x82, 0x16}, "00 FF", 1},
        // A cut request followed by a whole one: only the whole one counts.
        {{0xEA, 0x03, 0x03, 0xEA, 0x01, 0x82, 0xEA, 0x02, 0x02, 0xEA, 0x01, 0x81, 0x82, 0x16},
         "EA 03 03 EA 01 82",
         1},
        // Wrong checksum, wrong end byte, bit 7 clear: not requests.
        {{0xEA, 0x02, 0x02, 0xEA, 0x01, 0x81, 0x83, 0x16}, "EA 02 02 EA 01 81 83 16", 0},
        {{0xEA, 0x02, 0x02, 0xEA, 0x01, 0x81, 0x82, 0x17}, "EA 02 02 EA 01 81 82 17", 0},
        {{0xEA, 0x02, 0x02, 0xEA, 0x01, 0x01, 0x02, 0x16}, "EA 02 02 EA 01 01 02 16", 0},
        // Two requests in one write get two answers.
        {{0xEA, 0x02, 0x02, 0xEA, 0x01, 0x81, 0x82, 0x16, 0xEA, 0x02, 0x02, 0xEA, 0x02, 0x81, 0x83,
          0x16},
         "",
         2},
    };
    for (const auto& c : cases) {
        // The log grows through the whole test, so each case compares with the counts from before
        // its own bytes were sent.
        const size_t bad = sim.Events("BAD").size();
        const size_t ans = sim.Events("ANS").size();
        line.Send(c.wire);
        // For cases without an answer, this wait is also the time the simulator has to log the
        // bytes as BAD.
        const Bytes got = line.Receive();
        EXPECT_EQ(got.size(), 20u * c.answers) << Hex(c.wire);
        const auto bads = sim.Events("BAD");
        if (*c.bad) {
            // Must be fatal: back() on an empty list is undefined.
            ASSERT_EQ(bads.size(), bad + 1) << Hex(c.wire);
            EXPECT_EQ(bads.back().rest, c.bad);
        } else {
            EXPECT_EQ(bads.size(), bad) << Hex(c.wire);
        }
        EXPECT_EQ(sim.Events("ANS").size(), ans + c.answers) << Hex(c.wire);
    }
    // A lone partial request is given up once the line goes quiet, so it
    // cannot swallow the next request.
    line.Send({0xEA, 0x03, 0x03, 0xEA, 0x01});
    ASSERT_TRUE(sim.WaitForLog("BAD", sim.Events("BAD").size() + 1));
    line.Send(kReq01);
    EXPECT_EQ(line.Receive().size(), 20u);
}

TEST(UpsSim, HangupClosesTheLineAndExits) {
    UpsSimRunner sim;
    ASSERT_TRUE(sim.Start()) << sim.Error();
    Line line(sim.LinkPath());
    sim.Control("fault hangup");
    line.Send(kReq01);
    // The simulator ends by itself, without Stop, and a hang-up on command counts as a normal
    // exit.
    EXPECT_EQ(sim.WaitExit(), 0);
    EXPECT_FALSE(Exists(sim.LinkPath()));
    uint8_t b;
    // The process has already exited, so the read meets the hang-up at once: end of file or an
    // error, depending on the platform, and both are accepted.
    const ssize_t n = ::read(line.fd(), &b, 1);
    EXPECT_LE(n, 0) << "the line must report the hang-up";
}

TEST(UpsSim, QuitCommandAndLinkReplacement) {
    UpsSimRunner sim;
    ASSERT_TRUE(sim.Start()) << sim.Error();
    sim.Stop();
    // An old link is replaced; anything else at the path is left alone.
    const std::string link = sim.Dir() + "/link";
    // The target does not exist, as with a link left by a run whose terminal is gone. The
    // simulator must still recognise the link and replace it.
    ASSERT_EQ(::symlink("/nonexistent", link.c_str()), 0);
    UpsSimOptions opt;
    opt.link = link;
    ASSERT_TRUE(sim.Start(opt)) << sim.Error();
    {
        Line line(link);
        EXPECT_TRUE(line.ok());
    }
    ASSERT_TRUE(sim.Control("quit"));
    EXPECT_EQ(sim.WaitExit(), 0);
    EXPECT_FALSE(Exists(link));

    // Now a regular file stands at the link path. The start must fail and leave its content
    // untouched, as it could be a user's file.
    WriteFile(link, "keep me");
    opt.stderrPath = sim.Dir() + "/stderr";
    EXPECT_FALSE(sim.Start(opt));
    EXPECT_EQ(ReadFile(link), "keep me");
    EXPECT_NE(ReadFile(opt.stderrPath).find("not a symlink"), std::string::npos);
    ::unlink(link.c_str());
    ::unlink(opt.stderrPath.c_str());
}

} // namespace
