// The scanner's judgement of what it read: frames counted in the raw bytes,
// and the exchange settings that a set of answers makes safe.
#include "analysis.h"
#include "exchange_settings.h"
#include "report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace scan {
namespace {

// A sealed answer frame of n bytes for device 01 and code, with byte 6..
// from payload.
std::vector<uint8_t> Frame(uint8_t code, size_t n, std::vector<uint8_t> payload = {},
                           uint8_t addr = 0x01) {
    std::vector<uint8_t> f(n, 0);
    const uint8_t l = static_cast<uint8_t>(n - 6);
    f[0] = kFrameStart;
    f[1] = l;
    f[2] = l;
    f[3] = kFrameStart;
    f[4] = addr;
    f[5] = code;
    for (size_t i = 0; i < payload.size() && 6 + i < n - 2; ++i)
        f[6 + i] = payload[i];
    f[n - 2] = CEquip::Checksum(f.data() + 4, l);
    f[n - 1] = kFrameEnd;
    return f;
}

// The verdict is set by hand, not computed from the frame, so a test can change one field of an
// accepted answer and leave the rest consistent.
Answer Valid(uint8_t code, uint8_t sub, std::vector<uint8_t> frame, uint32_t ms = 20) {
    Answer a;
    a.code = code;
    a.sub = sub;
    a.byLength = true;
    a.raw = frame;
    a.frame = frame;
    a.frames = 1;
    a.verdict = ResponseVerdict::Valid;
    a.ms = ms;
    return a;
}

TEST(ScanFrames, CountsWholeFramesOnly) {
    const std::vector<uint8_t> one = Frame(0x01, 14);
    std::vector<uint8_t> two = one;
    two.insert(two.end(), one.begin(), one.end());
    // The last noise byte is itself a start byte, directly before the frame's own, so the count
    // must recover from a false start without skipping the real one.
    std::vector<uint8_t> noisy = {0x00, 0xFF, 0xEA};
    noisy.insert(noisy.end(), one.begin(), one.end());
    // Loses the last data byte, the checksum and the end byte: L still promises 14 bytes and 11
    // are there.
    const std::vector<uint8_t> cut(one.begin(), one.end() - 3);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int frames;
    };
    for (const Case& c : {Case{"one", one, 1}, Case{"two back to back", two, 2},
                          Case{"noise before", noisy, 1}, Case{"cut off", cut, 0}})
        EXPECT_EQ(CountFrames(c.bytes.data(), static_cast<int32_t>(c.bytes.size())), c.frames)
            << c.what;
}

// The base device of the tests below: cabinet and settings answer in 20 ms each, and there are no
// modules or PDUs until a test adds them.
DeviceFinding Cabinet() {
    DeviceFinding d;
    d.address = 0x01;
    d.cabinet = Valid(0x01, 0, Frame(0x01, 14));
    d.settings = Valid(0x04, 0, Frame(0x04, 20));
    return d;
}

TEST(ScanAdvice, SubAddressOffsetFromEveryUnitAnswer) {
    // Modules and PDUs repeat their sub-address at offset 7; offset 6 holds
    // a status byte that happens to equal module 00's address.
    DeviceFinding d = Cabinet();
    // Payload byte 1 lands at offset 7. Offset 6 fits module 00 but holds 00 for module 01 and 03
    // for PDU B0, which leaves 7 as the offset that fits all three.
    d.modules = {Valid(0x02, 0x00, Frame(0x02, 20, {0x00, 0x00})),
                 Valid(0x02, 0x01, Frame(0x02, 20, {0x00, 0x01}))};
    d.pdus = {Valid(0x05, 0xB0, Frame(0x05, 16, {0x03, 0xB0}))};
    const ScanOptions options;
    const DeviceSummary s = Summarise(d, options);
    const LineAdvice advice = Advise({s});
    ASSERT_TRUE(advice.subAddressKnown);
    // ASSERT ends the test here, because dereferencing an empty optional below would be undefined.
    ASSERT_TRUE(advice.subAddressAt.has_value());
    EXPECT_EQ(*advice.subAddressAt, 7);
    EXPECT_TRUE(advice.strictLength);
    // front() is evaluated only when the expectation fails, so it is not called on an empty list.
    EXPECT_TRUE(s.warnings.empty()) << s.warnings.front();

    // A PDU that repeats its address elsewhere: no offset serves both.
    d.pdus = {Valid(0x05, 0xB0, Frame(0x05, 16, {0x03, 0x00, 0xB0}))};
    EXPECT_FALSE(Advise({Summarise(d, options)}).subAddressAt.has_value());

    // One unit alone cannot tell an echo from a coincidence.
    d.modules.resize(1);
    // Module 00 is left, with every data byte 00, so each data offset matches its address.
    d.pdus.clear();
    const LineAdvice one = Advise({Summarise(d, options)});
    EXPECT_FALSE(one.subAddressKnown);
    EXPECT_FALSE(one.subAddressAt.has_value());
}

TEST(ScanAdvice, StrictLengthAndReplyTimeout) {
    DeviceFinding d = Cabinet();
    d.cabinet.ms = 60;
    d.modules = {Valid(0x02, 0x00, Frame(0x02, 20, {0x00}))};
    const ScanOptions options;
    LineAdvice advice = Advise({Summarise(d, options)});
    EXPECT_TRUE(advice.strictLength);
    EXPECT_EQ(advice.slowestMs, 60u);
    // Twice 60 is 120, which beats 60 + 50 = 110.
    EXPECT_EQ(advice.replyTimeoutMs, 120u); // twice the slowest
    d.cabinet.ms = 12;
    // The slowest is now 20 ms, from the settings and module answers, not the cabinet's 12: 20 +
    // 50 = 70 beats 2 * 20 = 40.
    EXPECT_EQ(Advise({Summarise(d, options)}).replyTimeoutMs, 70u); // at least 50 above it

    // An answer longer than its L byte says, read to the line's silence.
    Answer longer = Valid(0x01, 0, Frame(0x01, 14));
    longer.byLength = false;
    longer.frame[1] = longer.frame[2] = 6; // L says 12 bytes
    // The sum covers the six bytes that the new L claims, offsets 4 to 9, but stands at offset 12,
    // next to last of the 14 bytes received.
    longer.frame[12] = CEquip::Checksum(longer.frame.data() + 4, 6);
    longer.frame[13] = kFrameEnd;
    d.characterised = {longer};
    EXPECT_FALSE(Advise({Summarise(d, options)}).strictLength);
}

TEST(ScanAdvice, SectionReadsBackThroughTheDriversParser) {
    ScanResult result;
    result.options.line.port = "COM3";
    DeviceFinding d = Cabinet();
    d.cabinet.ms = 94;
    d.modules = {Valid(0x02, 0x00, Frame(0x02, 20, {0x00, 0x00})),
                 Valid(0x02, 0x01, Frame(0x02, 20, {0x00, 0x01}))};
    d.trials = {PacingTrial{0, 3, 2, "exchange 3 (code 01) failed: code"},
                PacingTrial{20, kPacingExchanges, kPacingExchanges, ""}};
    result.devices.push_back(d);
    const LineAdvice advice = Advise({Summarise(result.devices[0], result.options)});
    std::vector<std::string> refused;
    const std::string text = SettingsSection(result, advice);
    const ExchangeKeys keys =
        ExchangeKeysOfText(text, PortExchangeSection("COM3"),
                           [&](const std::string& line) { refused.push_back(line); });
    EXPECT_TRUE(refused.empty()) << refused.front();
    EXPECT_EQ(keys.frameEndByLength, std::optional<bool>(true)) << text;
    EXPECT_EQ(keys.pacingMs, std::optional<uint32_t>(20)) << text;
    EXPECT_EQ(keys.strictLength, std::optional<bool>(true));
    EXPECT_EQ(keys.subAddressAt, std::optional<int32_t>(7));
    EXPECT_EQ(keys.replyTimeoutMs, std::optional<uint32_t>(190));
    EXPECT_FALSE(keys.failFast.has_value()) << text; // one equipment: nothing to protect
    // Each key says what it rests on, the keys left out why.
    EXPECT_NE(text.find("; every one of 4 answers"), std::string::npos) << text;
    EXPECT_NE(text.find("shorter pacings failed: device 01 at 0 ms, exchange 3 (code 01) failed"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("; FailFast not advised: one equipment on the line"), std::string::npos)
        << text;
}

TEST(ScanWarnings, GapsFailuresAndMissingCodes) {
    DeviceFinding d = Cabinet();
    Answer silent;
    silent.code = 0x02;
    silent.sub = 0x01;
    silent.byLength = true;
    Answer bad = Valid(0x02, 0x02, Frame(0x02, 20, {0x02}));
    bad.verdict = ResponseVerdict::Checksum;
    bad.detail = "checksum byte 00, the sum of the 14 bytes from offset 4 is 35";
    Answer badAgain = bad;
    badAgain.sub = 0x03;
    // Module 02 answered validly when asked again; 03 never did, so it is
    // no unit.
    d.modules = {Valid(0x02, 0x00, Frame(0x02, 20, {0x00})), silent,   bad,
                 Valid(0x02, 0x02, Frame(0x02, 20, {0x02})), badAgain, badAgain};
    const DeviceSummary s = Summarise(d, ScanOptions{});
    EXPECT_EQ(s.modules.present, (std::vector<uint8_t>{0x00, 0x02}));
    EXPECT_EQ(s.modules.gaps, (std::vector<uint8_t>{0x01}));
    EXPECT_EQ(s.modules.Span(), 3);
    ASSERT_EQ(s.warnings.size(), 4u);
    EXPECT_NE(s.warnings[0].find("have a gap: 01 did not answer"), std::string::npos);
    EXPECT_NE(s.warnings[1].find("module 02 answer (code 02) fails validation: checksum"),
              std::string::npos);
    EXPECT_NE(s.warnings[2].find("module 03 answer (code 02) fails validation"), std::string::npos);
    EXPECT_NE(s.warnings[3].find("some codes only: no PDU at B0-BF (code 05)"), std::string::npos);
}

// A line in virtual time at 9600 baud. A device answers its delay after a
// request; the read of a request takes the first answer that starts within
// its reply time-out, whoever sent it, and a request throws away what
// arrived before it, as the driver's purge does.
class TimedLine final : public Line {
  public:
    struct Device {
        uint32_t delayMs = 20;
        int modules = 0;      // from 00
        int pdus = 0;         // from B0
        uint32_t quietMs = 0; // misses a request this soon after its last answer
        bool random = false;  // every answer random bytes
        int answersAs = -1;   // another address in its frames
    };
    std::map<uint8_t, Device> devices;
    bool echo = false;
    uint64_t now = 0;
    int requests = 0;

    Answer Ask(uint8_t addr, uint8_t code, uint8_t sub, bool byLength,
               const Timing& timing) override {
        ++requests;
        int strayFrom = -1;
        if (now < m_lastRequest + timing.pacingMs) {
            // The gap is listened to, as the prober does.
            const uint64_t gapEnd = m_lastRequest + timing.pacingMs;
            const Answer stray = Read(0x00, 0x01, static_cast<uint32_t>(gapEnd - now), true);
            if (!stray.raw.empty()) m_lastRequest = now;
            if (stray.Valid()) strayFrom = 0;
            if (stray.from >= 0) strayFrom = stray.from;
            if (now < m_lastRequest + timing.pacingMs) now = m_lastRequest + timing.pacingMs;
        }
        std::vector<Pending> kept;
        for (const Pending& p : m_pending)
            if (p.at >= now) kept.push_back(p);
        m_pending.swap(kept);
        const size_t requestBytes = code == 0x02 || code == 0x05 ? 9 : 8;
        now += Bytes(requestBytes);
        m_lastRequest = now;
        if (echo) m_pending.push_back({now, std::vector<uint8_t>(requestBytes, 0xEA)});
        const auto it = devices.find(addr);
        if (it != devices.end()) {
            Device& d = it->second;
            const bool heard = now >= m_quietUntil[addr];
            if (heard && Has(d, code, sub)) {
                std::vector<uint8_t> frame =
                    d.random ? std::vector<uint8_t>{0x31, 0x7E, 0xEA, 0x02, 0x99, 0x10, 0x16}
                             : Frame(code, code == 0x01 ? 34 : 20, {sub},
                                     d.answersAs >= 0 ? static_cast<uint8_t>(d.answersAs) : addr);
                const uint64_t at = now + d.delayMs;
                m_pending.push_back({at, frame});
                m_quietUntil[addr] = at + Bytes(frame.size()) + d.quietMs;
            }
        }
        Answer a = Read(addr, code, timing.replyTimeoutMs, byLength);
        if (!a.raw.empty()) m_lastRequest = now; // pacing counts from the line's last activity
        a.code = code;
        a.sub = sub;
        a.byLength = byLength;
        a.strayFrom = strayFrom;
        if (echo && !a.raw.empty() && a.raw[0] == 0xEA && a.raw[1] == 0xEA) a.echo = true;
        return a;
    }

    Answer Listen(uint32_t ms) override {
        Answer a = Read(0x00, 0x01, ms, true);
        if (a.Valid()) a.from = 0;
        return a;
    }
    bool LineOpen() const override { return true; }
    std::string DevicePath() const override { return "/dev/timed"; }

  private:
    struct Pending {
        uint64_t at;
        std::vector<uint8_t> bytes;
    };
    static uint64_t Bytes(size_t n) { return (n * 10000 + 9599) / 9600; }
    static bool Has(const Device& d, uint8_t code, uint8_t sub) {
        if (code == 0x02) return sub < d.modules;
        if (code == 0x05) return sub >= 0xB0 && sub < 0xB0 + d.pdus;
        return true;
    }

    Answer Read(uint8_t addr, uint8_t code, uint32_t timeoutMs, bool byLength) {
        const uint64_t start = now;
        Answer a;
        a.code = code;
        std::sort(m_pending.begin(), m_pending.end(),
                  [](const Pending& x, const Pending& y) { return x.at < y.at; });
        if (m_pending.empty() || m_pending.front().at > start + timeoutMs) {
            now = start + timeoutMs;
            return a;
        }
        const Pending first = m_pending.front();
        m_pending.erase(m_pending.begin());
        now = first.at + Bytes(first.bytes.size());
        std::vector<uint8_t> raw = first.bytes;
        if (!byLength) {
            // To the line's silence: whatever starts within 200 ms more.
            while (!m_pending.empty() && m_pending.front().at <= now + 200) {
                raw.insert(raw.end(), m_pending.front().bytes.begin(),
                           m_pending.front().bytes.end());
                now = m_pending.front().at + Bytes(m_pending.front().bytes.size());
                m_pending.erase(m_pending.begin());
            }
            now += 200;
        }
        JudgeBytes(a, addr, raw.data(), static_cast<int32_t>(raw.size()));
        a.ms = static_cast<uint32_t>(now - start);
        return a;
    }

    std::vector<Pending> m_pending;
    uint64_t m_lastRequest = 0;
    std::map<uint8_t, uint64_t> m_quietUntil;
};

class Quiet final : public ProgressSink {
  public:
    void Sweep(uint8_t, int, int, int, uint64_t) override {}
    void Mapping(uint8_t, const char*, uint8_t) override {}
    void Found(const DeviceFinding&) override {}
    void Finished() override {}
};

ScanResult Sweep(TimedLine& line, ScanOptions options = {}) {
    options.devices = {0x38, 0x3F};
    ScanResult result;
    result.options = options;
    Quiet quiet;
    static const volatile std::sig_atomic_t kRunning = 0;
    Scan(line, options, quiet, kRunning, result);
    return result;
}

std::string Text(const ScanResult& r) {
    std::vector<DeviceSummary> summaries;
    for (const DeviceFinding& d : r.devices)
        summaries.push_back(Summarise(d, r.options));
    return TextReport(r, summaries, Advise(summaries), ConfigureHint{});
}

TEST(ScanSweep, ASlowDeviceIsFoundAtItsOwnAddressOnly) {
    // At the defaults (150 ms time-out, 200 ms pacing) a 200 ms answer
    // comes during the next address's probe, a 400 ms one two addresses on.
    for (uint32_t delay : {150u, 200u, 400u, 900u}) {
        TimedLine line;
        line.devices[0x3A] = {delay, 16, 8};
        const ScanResult r = Sweep(line);
        ASSERT_EQ(r.devices.size(), 1u) << delay << " ms:\n" << Text(r);
        const DeviceFinding& d = r.devices[0];
        EXPECT_EQ(d.address, 0x3A) << delay;
        const DeviceSummary s = Summarise(d, r.options);
        EXPECT_EQ(s.modules.present.size(), 16u) << delay;
        EXPECT_EQ(s.pdus.present.size(), 8u) << delay;
        EXPECT_TRUE(d.contradictions.empty()) << delay << ": " << d.contradictions.front();
        EXPECT_TRUE(r.lineWarnings.empty()) << delay << ": " << r.lineWarnings.front();
        const LineAdvice advice = Advise({s});
        EXPECT_GT(advice.replyTimeoutMs, delay + 35) << delay; // the 34-byte answer whole
        EXPECT_GE(advice.slowestMs, delay) << delay;
        EXPECT_EQ(d.late, delay > 200) << delay;
    }

    // A slow device's answer that comes while its fast neighbour is mapped,
    // at the end of the range: both are found, and neither is contradicted.
    TimedLine line;
    line.devices[0x3E] = {400, 2, 1};
    line.devices[0x3F] = {20, 2, 1};
    const ScanResult r = Sweep(line);
    ASSERT_EQ(r.devices.size(), 2u) << Text(r);
    for (const DeviceFinding& d : r.devices)
        EXPECT_TRUE(d.contradictions.empty())
            << Hex2(d.address) << ": " << d.contradictions.front();
}

TEST(ScanSweep, NoDeviceFromAnEchoRandomBytesOrAnotherAddress) {
    struct Case {
        const char* what;
        bool echo;
        TimedLine::Device device;
        const char* warning;
    };
    TimedLine::Device random;
    random.random = true;
    TimedLine::Device misaddressed{20, 4, 2};
    misaddressed.answersAs = 0x3B;
    for (const Case& c :
         {Case{"echo", true, TimedLine::Device{20, 4, 2}, "the line echoes every request"},
          Case{"random bytes", false, random, "device address 3A: "},
          Case{"another address", false, misaddressed,
               "an answer of device 3B came to the request for 3A, but 3B gave no answer of its "
               "own"}}) {
        TimedLine line;
        line.echo = c.echo;
        line.devices[0x3A] = c.device;
        const ScanResult r = Sweep(line);
        EXPECT_TRUE(r.devices.empty()) << c.what << "\n" << Text(r);
        ASSERT_FALSE(r.lineWarnings.empty()) << c.what;
        EXPECT_NE(r.lineWarnings.front().find(c.warning), std::string::npos)
            << c.what << ": " << r.lineWarnings.front();
        // Every address of the sweep costs at most a probe and one more.
        EXPECT_LE(line.requests, 2 * r.options.devices.Size()) << c.what;
    }
}

TEST(ScanSweep, OneSweepGivesTheSettings) {
    // 3A needs 40 ms of quiet after an answer; 3C takes anything.
    TimedLine line;
    TimedLine::Device needsQuiet{20, 2, 1};
    needsQuiet.quietMs = 40;
    line.devices[0x3A] = needsQuiet;
    line.devices[0x3C] = {30, 2, 1};
    ScanResult r = Sweep(line);
    ASSERT_EQ(r.devices.size(), 2u) << Text(r);
    std::vector<DeviceSummary> summaries;
    for (const DeviceFinding& d : r.devices)
        summaries.push_back(Summarise(d, r.options));
    LineAdvice advice = Advise(summaries);
    EXPECT_TRUE(advice.frameEndByLength);
    EXPECT_EQ(advice.pacingMs, std::optional<uint32_t>(50)); // 0 and 20 lose answers of 3A
    EXPECT_TRUE(advice.failFast);
    EXPECT_EQ(advice.deadRetryS, std::optional<uint32_t>(kAdvisedDeadRetryS));
    EXPECT_NE(FindAdvice(advice, "FailFast")->basis.find("2 equipments share the line"),
              std::string::npos);

    // A device that never takes a pacing: neither Pacing nor FailFast.
    TimedLine lossy;
    TimedLine::Device slowToListen{20, 2, 1};
    slowToListen.quietMs = 300;
    lossy.devices[0x3A] = slowToListen;
    lossy.devices[0x3C] = {30, 2, 1};
    r = Sweep(lossy);
    ASSERT_EQ(r.devices.size(), 2u) << Text(r);
    summaries.clear();
    for (const DeviceFinding& d : r.devices)
        summaries.push_back(Summarise(d, r.options));
    advice = Advise(summaries);
    EXPECT_FALSE(advice.pacingMs.has_value());
    EXPECT_FALSE(advice.failFast);
    EXPECT_NE(FindAdvice(advice, "Pacing")
                  ->basis.find("device 3A missed an exchange at every "
                               "pacing tried (0, 20, 50, 100 ms)"),
              std::string::npos)
        << FindAdvice(advice, "Pacing")->basis;
}

} // namespace
} // namespace scan
