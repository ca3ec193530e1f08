// The scanner's judgement of what it read: frames counted in the raw bytes,
// and the exchange settings that a set of answers makes safe.
#include "analysis.h"
#include "exchange_settings.h"
#include "report.h"

#include <gtest/gtest.h>

#include <vector>

namespace scan {
namespace {

// A sealed answer frame of n bytes for device 01 and code, with byte 6..
// from payload.
std::vector<uint8_t> Frame(uint8_t code, size_t n, std::vector<uint8_t> payload = {}) {
    std::vector<uint8_t> f(n, 0);
    // L counts the bytes between the four-byte header and the checksum, so a 14-byte frame has L =
    // 8 and a 20-byte frame L = 14. n must be at least 8, or the checksum would overwrite the
    // address or code.
    const uint8_t l = static_cast<uint8_t>(n - 6);
    f[0] = kFrameStart;
    f[1] = l;
    f[2] = l;
    f[3] = kFrameStart;
    f[4] = 0x01;
    f[5] = code;
    // A payload too long for the frame is cut before the checksum: 14 bytes leave room for six, at
    // offsets 6 to 11.
    for (size_t i = 0; i < payload.size() && 6 + i < n - 2; ++i)
        f[6 + i] = payload[i];
    // Summed after the payload is in place, over the address, code and data, which end just before
    // offset n - 2.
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
    result.devices.push_back(Cabinet());
    // Filled by hand, so the test covers the writing and parsing of the text and not how the
    // advice is reached.
    LineAdvice advice;
    advice.anyAnswer = true;
    advice.strictLength = true;
    advice.subAddressKnown = true;
    advice.subAddressAt = 7;
    advice.slowestMs = 94;
    advice.replyTimeoutMs = 190;
    std::vector<std::string> refused;
    // The section is looked up by port name, so the port in the result and the one asked for here
    // must agree for the keys to be found.
    const ExchangeKeys keys =
        ExchangeKeysOfText(SettingsSection(result, advice), PortExchangeSection("COM3"),
                           [&](const std::string& line) { refused.push_back(line); });
    EXPECT_TRUE(refused.empty()) << refused.front();
    // Compared as optionals, so a key missing from the text fails the test instead of being
    // dereferenced.
    EXPECT_EQ(keys.strictLength, std::optional<bool>(true));
    EXPECT_EQ(keys.subAddressAt, std::optional<int32_t>(7));
    EXPECT_EQ(keys.replyTimeoutMs, std::optional<uint32_t>(190));
}

TEST(ScanWarnings, GapsFailuresAndMissingCodes) {
    DeviceFinding d = Cabinet();
    Answer silent;
    silent.code = 0x02;
    silent.sub = 0x01;
    silent.byLength = true;
    // Its bytes form a good frame; the verdict and detail set below are what make it a failed
    // answer.
    Answer bad = Valid(0x02, 0x02, Frame(0x02, 20, {0x02}));
    bad.verdict = ResponseVerdict::Checksum;
    bad.detail = "checksum byte 00, the sum of the 14 bytes from offset 4 is 35";
    d.modules = {Valid(0x02, 0x00, Frame(0x02, 20, {0x00})), silent, bad};
    const DeviceSummary s = Summarise(d, ScanOptions{});
    // Module 02 answered, though badly, so it counts as present; silent module 01 is the gap. The
    // span runs from 00 to 02 and includes the gap, hence 3.
    EXPECT_EQ(s.modules.present, (std::vector<uint8_t>{0x00, 0x02}));
    EXPECT_EQ(s.modules.gaps, (std::vector<uint8_t>{0x01}));
    EXPECT_EQ(s.modules.Span(), 3);
    ASSERT_EQ(s.warnings.size(), 3u);
    EXPECT_NE(s.warnings[0].find("have a gap: 01 did not answer"), std::string::npos);
    EXPECT_NE(s.warnings[1].find("module 02 answer (code 02) fails validation: checksum"),
              std::string::npos);
    // The device has no PDU answers at all while its other codes replied, which gives the third
    // warning.
    EXPECT_NE(s.warnings[2].find("some codes only: no PDU at B0-BF (code 05)"), std::string::npos);
}

} // namespace
} // namespace scan
