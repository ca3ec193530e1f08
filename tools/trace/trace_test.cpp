// The trace reader, the decoder and the profile writer on traces made here,
// line by line in the driver's format.
#include "command_codes.h"
#include "decoder.h"
#include "equip.h"
#include "point_read.h"
#include "report.h"
#include "site_profile.h"
#include "trace_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using trace::Bytes;

// Turns an offset in seconds into the bracketed stamp that opens a trace line, counted from
// 09:41:00, so 0 gives 09:41:00 and 60 gives 09:42:00. The result is 21 characters long, which
// several cut positions below rely on. Offsets must stay from 0 to 1139, since the minute would
// reach 60 at 1140.
std::string Stamp(int second) {
    char text[32];
    std::snprintf(text, sizeof text, "[2026-03-05 09:%02d:%02d]", 41 + second / 60, second % 60);
    return text;
}

// Builds a complete hex line. Stamp, format and direction take 21 + 10 + 16 = 47 characters for
// either direction, each byte adds three, and CR LF closes the line. The tests cut lines by this
// arithmetic, so a change to the layout moves their cut points. With no bytes the line ends right
// after the colon, which is how the tests write a silent answer.
std::string HexLine(int second, bool send, const Bytes& b) {
    std::string s = Stamp(second) + "HEX Format" + (send ? "  Send Command :" : "  Receive Data :");
    // Room for the blank, two digits and the terminating zero that snprintf writes.
    char hex[4];
    for (uint8_t v : b) {
        std::snprintf(hex, sizeof hex, " %02X", v);
        s += hex;
    }
    return s + "\r\n";
}

// What the driver writes in the ASCII format: the bytes up to the first 0x00.
std::string AsciiLine(int second, bool send, const Bytes& b) {
    // Without a 0x00 in the frame, find returns the end and the whole frame is written. With one,
    // the zero and everything behind it are lost, the checksum and end byte included.
    const auto zero = std::find(b.begin(), b.end(), 0);
    return Stamp(second) + "ASCII Format" + (send ? "  Send Command :" : "  Receive Data :") +
           std::string(b.begin(), zero) + "\r\n";
}

// Takes the request from the driver's own frame builder instead of spelling out bytes, so the
// tests follow any change to the request format. The sub address goes to the module field for code
// 02 and to the PDU field for code 05; for other codes it is ignored.
Bytes Request(uint8_t addr, uint8_t code, uint8_t sub = 0) {
    CEquip e;
    e.m_byAddr = addr;
    e.m_byCmd = code;
    e.m_byModuleAddr = code == 0x02 ? sub : 0;
    e.m_byPduAddr = code == 0x05 ? sub : 0;
    uint8_t frame[kRequestMaxLen];
    // The returned count is the length of the frame. The buffer is not initialised, so exactly n
    // bytes may be copied out of it.
    const int32_t n = e.BuildRequest(frame, kRequestMaxLen);
    return Bytes(frame, frame + n);
}

// Wraps a payload in an answer frame: start byte, length twice, start byte, address, code,
// payload, checksum, end byte. The payload therefore begins at offset 6 and the frame is 8 bytes
// longer than the payload. Checksum and length always fit the content, so a test that wants a bad
// frame alters one byte afterwards or passes another address or code.
Bytes Answer(uint8_t addr, uint8_t code, const Bytes& payload) {
    Bytes f = {kFrameStart, 0, 0, kFrameStart, addr, code};
    f.insert(f.end(), payload.begin(), payload.end());
    // The length counts address, code and payload, so a payload of 6 gives 8. It has to fit one
    // byte, which limits the payload to 253 bytes.
    const auto l = static_cast<uint8_t>(payload.size() + 2);
    f[1] = f[2] = l;
    // The sum starts at the address byte, offset 4, and runs over l bytes. It must be taken while
    // the payload is the last thing in the frame and before the end byte is added.
    f.push_back(CEquip::Checksum(f.data() + 4, l));
    f.push_back(kFrameEnd);
    return f;
}

// Everything one run of reader and decoder hands out, copied in the order of the callbacks so that
// the tests can check it after both objects are gone.
struct Decoded {
    std::vector<trace::TraceLine> lines;
    std::vector<trace::Diagnostic> diags;
    std::vector<trace::Exchange> xs;
    trace::Summary summary;
    long linesRead = 0;
};

// The text fed to the reader in pieces of chunk bytes, the lines decoded.
Decoded Decode(const std::string& text, size_t chunk = 1 << 20,
               const std::vector<trace::PointDef>* points = nullptr, uint8_t pointAddr = 0,
               const ExchangeSettings& exchange = ExchangeSettings()) {
    // The callbacks below hold references to d and to the decoder, so both are declared before the
    // reader that calls them. The chunk size must not be 0, or the feeding loop would not advance.
    Decoded d;
    trace::Decoder decoder([&](const trace::Exchange& x) { d.xs.push_back(x); }, exchange);
    if (points) decoder.SetPoints(pointAddr, *points);
    trace::TraceReader reader(
        [&](const trace::TraceLine& l) {
            d.lines.push_back(l);
            // Each line goes to the decoder as soon as the reader delivers it, so exchanges are
            // formed while the text is still being fed.
            decoder.OnLine(l);
        },
        [&](const trace::Diagnostic& g) { d.diags.push_back(g); });
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    // The last piece is whatever remains: 100 bytes in pieces of 47 are fed as 47, 47 and 6. An
    // empty text skips the loop and goes straight to Finish.
    for (size_t at = 0; at < text.size(); at += chunk)
        reader.Feed(p + at, std::min(chunk, text.size() - at));
    // The reader has to finish first, because it may still hold the last line and pass it to the
    // decoder now. Only then can the decoder close requests that are still waiting, and only after
    // that is the summary complete.
    reader.Finish();
    decoder.Finish();
    d.summary = decoder.GetSummary();
    d.linesRead = reader.LinesRead();
    return d;
}

// The standard valid answer of these tests, 14 bytes long. Address, code and payload add up to
// 0x1CB, so the checksum byte is CB. The last payload byte is 0x00, at offset 11, which means that
// an ASCII trace shows only the first 11 bytes.
const Bytes kCabinet = Answer(0x01, 0x01, {0x34, 0x12, 0xFE, 0x05, 0x80, 0x00});

TEST(TraceReader, BothFormatsWithLineEndsInsideAsciiData) {
    // An answer whose payload holds CR LF and a lone CR: in the ASCII format
    // they stand in the line as they are.
    const Bytes crlf = Answer(0x01, 0x01, {0x0D, 0x0A, 0x41, 0x0D, 0x42});
    // This frame contains no 0x00, its checksum being A9, so the ASCII line carries it whole. The
    // last line is an empty receive line, which must still count as a line.
    const std::string text = HexLine(0, true, Request(1, 1)) + AsciiLine(1, false, crlf) +
                             AsciiLine(2, true, Request(1, 2, 0x00)) + HexLine(3, false, {});
    const Decoded d = Decode(text);
    ASSERT_EQ(d.lines.size(), 4u);
    EXPECT_TRUE(d.diags.empty());
    EXPECT_TRUE(d.lines[0].hex);
    EXPECT_TRUE(d.lines[0].send);
    EXPECT_EQ(d.lines[0].bytes, Request(1, 1));
    EXPECT_EQ(d.lines[0].stamp.Text(), "2026-03-05 09:41:00");
    EXPECT_FALSE(d.lines[1].hex);
    EXPECT_EQ(d.lines[1].bytes, crlf);
    // Line numbers are those an editor shows: the LF inside the data counts.
    EXPECT_EQ(d.lines[2].lineNo, 4);
    // The unit byte 00 ends the ASCII text, so six bytes remain. The code byte on the wire is 82
    // although the request was made for code 02.
    EXPECT_EQ(d.lines[2].bytes, (Bytes{0xEA, 0x03, 0x03, 0xEA, 0x01, 0x82}));
    EXPECT_EQ(d.lines[3].lineNo, 5);
    EXPECT_TRUE(d.lines[3].bytes.empty());
    EXPECT_EQ(d.lines[3].stamp.seconds - d.lines[0].stamp.seconds, 3);
}

// Each case spoils one place in a trace and expects one message for it, while the lines around the
// damage are still read. A cut or damaged trace line counts as read; a stretch that is no trace
// line does not.
TEST(TraceReader, DamagedInputIsReportedWithItsLine) {
    const std::string good = HexLine(0, true, Request(1, 1)) + HexLine(0, false, kCabinet);
    const std::string cutHex = HexLine(1, true, Request(1, 4));
    struct Case {
        const char* name;
        std::string text;
        long lines;    // trace lines read
        long diagLine; // 0: no message expected
        const char* message;
    } cases[] = {
        {"cut last line", good + cutHex.substr(0, cutHex.size() - 8), 3, 3, "no line end: cut off"},
        {"cut inside a byte", good + cutHex.substr(0, cutHex.size() - 3), 3, 3,
         "cut off inside a byte"},
        {"cut inside the stamp", good + "[2026-03-05 09:4", 2, 3, "inside its time stamp"},
        {"cut inside the tags", good + Stamp(1) + "HEX Form", 2, 3, "inside its time stamp"},
        {"next line begins inside a line",
         HexLine(0, true, Request(1, 1)).substr(0, 60) + HexLine(0, false, kCabinet), 2, 1,
         "the next line begins inside it"},
        {"damaged hex data", Stamp(0) + "HEX Format  Receive Data : EA ZZ 16\r\n" + good, 3, 1,
         "damaged data at character 51"},
        {"binary junk between lines",
         HexLine(0, true, Request(1, 1)) +
             std::string("\x7F"
                         "ELF\x01\x02\r\njunk\r\n",
                         14) +
             HexLine(0, false, kCabinet),
         2, 2, "lines 2-3: not a line of the driver's trace (14 bytes skipped)"},
        {"a file of another program", "[LOGFILE]\r\nHadLog=1\r\nHexLog=1\r\n", 0, 1,
         "lines 1-3: not a line of the driver's trace"},
        {"0x00 in ASCII data",
         Stamp(0) + std::string("ASCII Format  Receive Data :\xEA\0\x16\r\n", 32) + good, 3, 1,
         "a 0x00 byte inside the data"},
        {"a line longer than any read",
         Stamp(0) + "HEX Format  Receive Data :" +
             [] {
                 std::string s;
                 // 1025 bytes are one more than kMaxLineBytes, the smallest count that goes over
                 // the limit.
                 for (int i = 0; i < 1025; ++i)
                     s += " 41";
                 return s;
             }() +
             "\r\n" + good,
         3, 1, "more than 1024 bytes"},
        {"blank lines and LF line ends are no damage",
         "\r\n\r\n" + HexLine(0, true, Request(1, 1)).substr(0, 47 + 24) + "\n\n" +
             HexLine(0, false, kCabinet),
         2, 0, ""},
    };
    for (const Case& c : cases) {
        const Decoded d = Decode(c.text);
        EXPECT_EQ(d.linesRead, c.lines) << c.name;
        if (c.diagLine == 0) {
            // The message after the check is evaluated only when the check fails, that is when the
            // list has a first entry to print.
            EXPECT_TRUE(d.diags.empty()) << c.name << ": " << d.diags[0].text;
            continue;
        }
        // A fatal check, because the first entry is read next. A failure here ends the test, so
        // the cases behind it are not run.
        ASSERT_EQ(d.diags.size(), 1u) << c.name;
        const trace::Diagnostic& g = d.diags[0];
        const std::string where = g.lastLineNo > g.lineNo ? "lines " + std::to_string(g.lineNo) +
                                                                "-" + std::to_string(g.lastLineNo)
                                                          : "line " + std::to_string(g.lineNo);
        EXPECT_EQ(g.lineNo, c.diagLine) << c.name;
        EXPECT_NE((where + ": " + g.text).find(c.message), std::string::npos)
            << c.name << " gave " << where << ": " << g.text;
    }
}

TEST(TraceReader, PiecesOfAnySizeGiveTheSameLines) {
    // Chosen to make piece boundaries matter. The ASCII answer holds CR LF followed by 5B, the
    // character "[", which looks like the next line's beginning until more bytes arrive. The
    // request cut at 50 characters keeps its prefix and one byte, and the next stamp follows
    // directly. That makes six lines, and two messages: one for the junk, one for the cut line.
    const std::string text =
        HexLine(0, true, Request(1, 1)) + HexLine(0, false, kCabinet) + "junk\r\n" +
        AsciiLine(1, true, Request(1, 1)) + AsciiLine(1, false, Answer(1, 1, {0x0D, 0x0A, 0x5B})) +
        HexLine(2, true, Request(1, 4)).substr(0, 50) + HexLine(2, false, {0x01});
    const Decoded whole = Decode(text);
    ASSERT_EQ(whole.lines.size(), 6u);
    ASSERT_EQ(whole.diags.size(), 2u);
    // With 1, each boundary the reader can meet is tried. With 47, the length of a hex line's
    // prefix, the first piece stops exactly in front of the data.
    for (size_t chunk : {1, 2, 3, 7, 47, 64}) {
        const Decoded d = Decode(text, chunk);
        // The counts must agree before the loops index both results side by side.
        ASSERT_EQ(d.lines.size(), whole.lines.size()) << chunk;
        for (size_t i = 0; i < d.lines.size(); ++i) {
            EXPECT_EQ(d.lines[i].bytes, whole.lines[i].bytes) << chunk << " line " << i;
            EXPECT_EQ(d.lines[i].lineNo, whole.lines[i].lineNo) << chunk;
            EXPECT_EQ(d.lines[i].cut, whole.lines[i].cut) << chunk;
        }
        ASSERT_EQ(d.diags.size(), whole.diags.size()) << chunk;
        for (size_t i = 0; i < d.diags.size(); ++i)
            EXPECT_EQ(d.diags[i].text, whole.diags[i].text) << chunk;
    }
}

TEST(Decoder, TheVerdictNamesTheCheckThatFailed) {
    // The checksum is the last byte but one. Inverting it turns CB into 34, the value quoted in
    // the expected detail.
    Bytes badSum = kCabinet;
    badSum[badSum.size() - 2] ^= 0xFF;
    // Only the first of the two length bytes is changed. 0x20 is 32, and with the 6 bytes around
    // the counted part that asks for a frame of 38 bytes, while 14 are there.
    Bytes longL = kCabinet;
    longL[1] = 0x20;
    Bytes secondStart = kCabinet;
    secondStart[3] = 0xEB;
    // None of the three leading bytes is the start byte EA, so the search has to pass over them to
    // reach the frame. One more byte follows the end byte.
    Bytes noisy = {0x00, 0xFF, 0x55};
    noisy.insert(noisy.end(), kCabinet.begin(), kCabinet.end());
    noisy.push_back(0x33);
    // One received byte sequence and the verdict expected for a request to device 01, code 01. The
    // answers with another address or code have correct checksums, so the mismatch is the one
    // thing left to report.
    struct Case {
        Bytes wire;
        trace::Outcome outcome;
        const char* cause;
        const char* detail;
    } cases[] = {
        {kCabinet, trace::Outcome::Valid, "", "valid"},
        {{}, trace::Outcome::Silent, "silent", "nothing received"},
        {{0x01, 0x02, 0x16}, trace::Outcome::Failed, "no-start-byte", "no start byte EA in the 3"},
        {{0xEA, 0x02, 0x02},
         trace::Outcome::Failed,
         "no-end-byte",
         "after the start byte at offset 0"},
        {{0xEA, 0x02, 0x16}, trace::Outcome::Failed, "length", "too short: 3 bytes"},
        {secondStart, trace::Outcome::Failed, "start-bytes", "byte 3 is EB"},
        {Answer(0x02, 0x01, {0x34, 0x12}), trace::Outcome::Failed, "address",
         "answer from device 02, the request asked device 01"},
        {Answer(0x01, 0x81, {0x34, 0x12}), trace::Outcome::Failed, "code",
         "answer with code 81, the request asked code 01"},
        {longL, trace::Outcome::Failed, "length-byte", "length byte 20 needs a frame of 38 bytes"},
        {badSum, trace::Outcome::Failed, "checksum", "checksum byte 34, the sum of the 8 bytes"},
        {noisy, trace::Outcome::Valid, "", "valid"},
    };
    for (const Case& c : cases) {
        // The answer is stamped one second after the request, hence the wait of 1 checked below.
        const Decoded d = Decode(HexLine(0, true, Request(1, 1)) + HexLine(1, false, c.wire));
        ASSERT_EQ(d.xs.size(), 1u);
        const trace::Exchange& x = d.xs[0];
        EXPECT_EQ(x.outcome, c.outcome) << x.detail;
        EXPECT_EQ(x.cause, c.cause) << x.detail;
        EXPECT_NE(x.detail.find(c.detail), std::string::npos) << x.detail;
        EXPECT_EQ(x.wait, 1);
    }
    // Noise before the frame and a byte behind it are trimmed away, and said so.
    const Decoded d = Decode(HexLine(0, true, Request(1, 1)) + HexLine(0, false, noisy));
    // The noise must be gone from the stored frame too, not just tolerated by the verdict, since
    // later steps read the frame by offset.
    EXPECT_EQ(d.xs[0].frame, kCabinet);
    EXPECT_EQ(d.xs[0].notes, (std::vector<std::string>{"3 bytes before the start byte dropped",
                                                       "1 bytes after the end byte dropped"}));
}

TEST(Decoder, RetriesSilentAttemptsAndTheReadGivenUp) {
    Bytes badSum = kCabinet;
    badSum[badSum.size() - 2] ^= 0xFF;
    std::string text;
    int t = 0;
    // One read: four failed attempts. The next read: silent once, then valid.
    for (int i = 0; i < 4; ++i)
        text += HexLine(t, true, Request(1, 1)) + HexLine(t, false, badSum);
    // The silent attempt is sent at second 1 and its empty receive line comes at second 7, so it
    // alone accounts for the six seconds of waiting. The other exchanges finish within their own
    // second.
    t = 1;
    text += HexLine(t, true, Request(1, 1)) + HexLine(t + 6, false, {});
    t = 7;
    text += HexLine(t, true, Request(1, 1)) + HexLine(t, false, kCabinet);
    text += HexLine(t, true, Request(1, 4)) + HexLine(t, false, Answer(1, 4, {0x01}));
    const Decoded d = Decode(text);
    ASSERT_EQ(d.xs.size(), 7u);
    std::vector<int> attempts;
    for (const auto& x : d.xs)
        attempts.push_back(x.attempt);
    // The fourth failure uses up the first read, so the fifth request counts from 1 again although
    // it asks the same thing. A valid answer also ends a read, and the last request has another
    // code.
    EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3, 4, 1, 2, 1}));
    // Giving up is marked on the last attempt of a read that failed. The silent attempt is not
    // marked, because its retry was answered.
    EXPECT_TRUE(d.xs[3].gaveUp);
    EXPECT_FALSE(d.xs[4].gaveUp);
    const trace::Summary& s = d.summary;
    EXPECT_EQ(s.exchanges, 7);
    EXPECT_EQ(s.valid, 2);
    // Counts the requests that are not the first attempt of their read: attempts 2, 3 and 4 of the
    // first read and attempt 2 of the second.
    EXPECT_EQ(s.retries, 4);
    EXPECT_EQ(s.silent, 1);
    EXPECT_EQ(s.gaveUp, 1);
    EXPECT_EQ(s.failures, (std::map<std::string, long>{{"checksum", 4}, {"silent", 1}}));
    EXPECT_EQ(s.waitSeconds, 6);
    EXPECT_EQ(s.silentWaitSeconds, 6);
}

TEST(Decoder, AReadMakesTheAttemptsThatTheSitesSettingsAllow) {
    Bytes badSum = kCabinet;
    badSum[badSum.size() - 2] ^= 0xFF;
    // The same nine exchanges serve all the cases: indexes 0 to 5 fail, 6 is valid, 7 and 8 fail.
    // Only the settings decide how they are grouped into reads.
    std::string text;
    for (int i = 0; i < 6; ++i)
        text += HexLine(0, true, Request(1, 1)) + HexLine(0, false, badSum);
    text += HexLine(1, true, Request(1, 1)) + HexLine(1, false, kCabinet);
    for (int i = 0; i < 2; ++i)
        text += HexLine(2, true, Request(1, 1)) + HexLine(2, false, badSum);
    // Holds the settings, the attempt number expected for each exchange, and the indexes of the
    // exchanges that end a read given up. With 4 attempts, index 3 ends the first read, index 6 is
    // valid as a third attempt, and the last read stops at 2 of 4, so it is not given up. With 2
    // attempts, index 8 does end a read.
    struct Case {
        int attempts;
        bool failFast;
        std::vector<int> attempt;
        std::vector<size_t> gaveUp;
    };
    const Case cases[] = {
        {4, false, {1, 2, 3, 4, 1, 2, 3, 1, 2}, {3}},
        {2, false, {1, 2, 1, 2, 1, 2, 1, 1, 2}, {1, 3, 5, 8}},
        // After a read that failed all its attempts, one per read until one
        // is valid.
        {2, true, {1, 2, 1, 1, 1, 1, 1, 1, 2}, {1, 2, 3, 4, 5, 8}},
    };
    for (const Case& c : cases) {
        ExchangeSettings exchange;
        exchange.attempts = c.attempts;
        exchange.failFast = c.failFast;
        const Decoded d = Decode(text, 1 << 20, nullptr, 0, exchange);
        ASSERT_EQ(d.xs.size(), 9u);
        std::vector<int> attempt;
        std::vector<size_t> gaveUp;
        for (size_t i = 0; i < d.xs.size(); ++i) {
            attempt.push_back(d.xs[i].attempt);
            if (d.xs[i].gaveUp) gaveUp.push_back(i);
        }
        EXPECT_EQ(attempt, c.attempt) << c.attempts << (c.failFast ? " fail-fast" : "");
        EXPECT_EQ(gaveUp, c.gaveUp) << c.attempts << (c.failFast ? " fail-fast" : "");
    }
    ExchangeSettings two;
    two.attempts = 2;
    // The decoded result is a temporary that lives until the end of this statement. The report is
    // kept as a string of its own, so it stays valid.
    const std::string report =
        trace::FormatExchange(Decode(text, 1 << 20, nullptr, 0, two).xs[1], trace::ReportOptions());
    EXPECT_NE(report.find("attempt 2 of 2"), std::string::npos) << report;
    EXPECT_NE(report.find("the second attempt: the point read gives status 2"), std::string::npos)
        << report;
}

TEST(Decoder, PairsByAddressAndCodeAcrossPorts) {
    const Bytes dev2 = Answer(0x02, 0x01, {0x11});
    // Two ports: requests to 01 and 02 go out before either answer is traced.
    Decoded d = Decode(HexLine(0, true, Request(1, 1)) + HexLine(0, true, Request(2, 1)) +
                       HexLine(0, false, dev2) + HexLine(1, false, kCabinet));
    ASSERT_EQ(d.xs.size(), 2u);
    EXPECT_EQ(d.xs[0].req.addr, 2);
    EXPECT_EQ(d.xs[0].response.lineNo, 3);
    EXPECT_EQ(d.xs[1].req.addr, 1);
    EXPECT_EQ(d.xs[1].outcome, trace::Outcome::Valid);
    EXPECT_FALSE(d.xs[0].ambiguous || d.xs[1].ambiguous);

    // Two UPS at the same address on different ports: the pairing is a guess.
    d = Decode(HexLine(0, true, Request(1, 1)) + HexLine(0, true, Request(1, 1)) +
               HexLine(0, false, kCabinet) + HexLine(0, false, kCabinet));
    ASSERT_EQ(d.xs.size(), 2u);
    // Both exchanges carry the mark, including the second, for which just one request was left. If
    // the first answer was paired wrongly, so was the second.
    EXPECT_TRUE(d.xs[0].ambiguous && d.xs[1].ambiguous);
    EXPECT_NE(d.xs[0].ambiguity.find("same address"), std::string::npos);
    EXPECT_EQ(d.summary.ambiguous, 2);

    // A lost line on either side, and a request that waits past any read.
    d = Decode(HexLine(0, false, kCabinet) + HexLine(1, true, Request(1, 4)) +
               HexLine(40, true, Request(1, 1)));
    // The answer without a request stands as an exchange of its own. The two requests are
    // unanswered; the later one is still waiting when the text ends and is closed by the decoder's
    // Finish. The gap of 39 is the distance between the stamps at seconds 1 and 40.
    ASSERT_EQ(d.xs.size(), 3u);
    EXPECT_FALSE(d.xs[0].hasRequest);
    EXPECT_EQ(d.xs[0].outcome, trace::Outcome::NotJudged);
    EXPECT_EQ(d.xs[1].outcome, trace::Outcome::NoAnswer);
    EXPECT_EQ(d.xs[1].req.code, 4);
    EXPECT_EQ(d.xs[2].gapBefore, 39);
    EXPECT_EQ(d.summary.unanswered, 2);
    EXPECT_EQ(d.summary.unrequested, 1);
}

TEST(Decoder, DamagedLinesAreJudgedOnlyAsFarAsTheyGo) {
    // A request line cut inside its checksum, the next line right behind it,
    // and then an answer line whose data is damaged.
    const std::string request = HexLine(0, true, Request(1, 1));
    // Without CR LF and its last two bytes the request runs straight into the next stamp. What
    // remains still names device and code, which is enough to pair it with the answer and to judge
    // that answer in full.
    const Decoded d = Decode(request.substr(0, request.size() - 8) + HexLine(0, false, kCabinet) +
                             HexLine(1, true, Request(1, 1)) + Stamp(1) +
                             "HEX Format  Receive Data : EA 1C ZZ\r\n" + HexLine(2, true, {}));
    ASSERT_EQ(d.xs.size(), 3u);
    EXPECT_TRUE(d.xs[0].req.known);
    EXPECT_TRUE(d.xs[0].req.problem.empty()) << d.xs[0].req.problem;
    EXPECT_EQ(d.xs[0].outcome, trace::Outcome::Valid);
    // The bytes before the damage, EA 1C, would look like a broken answer. As the trace and not
    // the device may be at fault, no verdict is given.
    EXPECT_EQ(d.xs[1].outcome, trace::Outcome::NotJudged);
    EXPECT_NE(d.xs[1].detail.find("damaged in the trace"), std::string::npos);
    EXPECT_FALSE(d.xs[2].req.known);
    EXPECT_EQ(d.xs[2].req.problem, "no bytes");
    EXPECT_EQ(d.diags.size(), 2u);
}

TEST(Decoder, AsciiTracesGiveWholeFramesAndPartialOnes) {
    // Payload and checksum (48) are free of 0x00, so this frame survives the ASCII format whole,
    // whereas the next one stops right behind its code byte.
    const Bytes noZero = Answer(0x01, 0x01, {0x34, 0x12});
    const Bytes module = Answer(0x01, 0x02, {0x00, 0x98, 0x08});
    const std::string text = AsciiLine(0, true, Request(1, 1)) + AsciiLine(0, false, noZero) +
                             AsciiLine(1, true, Request(1, 2, 0x00)) + AsciiLine(1, false, module) +
                             AsciiLine(2, true, Request(1, 1)) + AsciiLine(8, false, {}) +
                             AsciiLine(8, true, Request(1, 1)) +
                             AsciiLine(8, false, Answer(0x02, 0x01, {0x00}));
    const Decoded d = Decode(text);
    ASSERT_EQ(d.xs.size(), 4u);
    EXPECT_EQ(d.xs[0].outcome, trace::Outcome::Valid);
    EXPECT_NE(d.xs[0].detail.find("judged on the bytes shown"), std::string::npos);
    // The request stops at its unit byte 00: known all the same.
    EXPECT_TRUE(d.xs[1].req.partial);
    EXPECT_TRUE(d.xs[1].req.subKnown);
    EXPECT_EQ(d.xs[1].req.sub, 0x00);
    EXPECT_TRUE(d.xs[1].req.problem.empty()) << d.xs[1].req.problem;
    EXPECT_EQ(d.xs[1].outcome, trace::Outcome::Partial);
    // The length byte is among the six bytes shown: it is 5 for a payload of 3, and 5 + 6 gives
    // the 11 bytes of the full frame.
    EXPECT_NE(d.xs[1].detail.find("6 bytes shown of a 11-byte frame"), std::string::npos)
        << d.xs[1].detail;
    EXPECT_NE(d.xs[1].detail.find("names the device and code asked"), std::string::npos);
    EXPECT_EQ(d.xs[2].outcome, trace::Outcome::Silent);
    // The address lies in front of the first 0x00, so even a partial answer can show that it came
    // from another device.
    EXPECT_NE(d.xs[3].detail.find("names device 02"), std::string::npos) << d.xs[3].detail;
    EXPECT_EQ(d.summary.partial, 2);
}

// The decoder leaves out exactly the points whose Command text the driver's
// read path refuses.
TEST(Decoder, APointHasAProblemWhereTheDriverReadsNoExchange) {
    // Every text triggers an exchange: the driver then says whether it
    // addresses one.
    const char* const commands[] = {"#",    "0#",    "01#",   "#01",    "04#",    "02#",
                                    "02_#", "02_0#", "02_#1", "02_01#", "05_1F#", "03#",
                                    "FF#",  "0x#",   "81#",   "05#"};
    CEquip equip;
    equip.m_strEquipId = "01";
    for (const char* command : commands) {
        // ExchangeFailed stands for a text that got as far as an exchange; any other result means
        // it was turned down before. PointProblem must be empty in exactly the first case, so the
        // two sides have to be changed together.
        const bool driverReads =
            ReadAnalogPointOnLostLine(equip, command) == PointReadResult::ExchangeFailed;
        EXPECT_EQ(trace::PointProblem({true, 1, "p", command, "6_0_16", "", ""}).empty(),
                  driverReads)
            << '"' << command << '"';
    }
    EXPECT_NE(trace::PointProblem({true, 1, "p", "03", "6_0_16", "", ""})
                  .find("(" + CommandCodeList() + ")"),
              std::string::npos);
}

TEST(Decoder, PointsReadWhatTheDriverWouldRead) {
    // The mapping text gives offset in the frame, first bit and number of bits. "6_0_16" reads
    // bytes 34 12 low byte first, giving 0x1234. "8_0_8" reads FE as the signed value -2. "9_2_1"
    // takes bit 2 of 05, which is 1.
    std::vector<trace::PointDef> points = {
        {true, 1, "V", "01#", "6_0_16", "", ""},
        {true, 2, "S8", "01", "8_0_8", "", ""},
        {false, 1, "bit", "01", "9_2_1", "off", "on"},
        {true, 3, "tail", "01", "14_0_16", "", ""},  // behind the short frame
        {true, 4, "beyond", "01", "40_0_8", "", ""}, // behind every answer
        {true, 5, "far", "01", "2000_0_16", "", ""}, // outside the buffer
        {true, 6, "module", "02_B0#", "7_0_16", "", ""},
        {true, 7, "other module", "02_B1", "7_0_16", "", ""},
        {true, 8, "no code", "0", "6_0_16", "", ""},
    };
    EXPECT_NE(trace::PointProblem(points[8]).find("names no command code"), std::string::npos);
    EXPECT_NE(trace::PointProblem({true, 9, "x", "01", "6_0", "", ""}).find("fewer than three"),
              std::string::npos);
    // A long answer first, then a short one: the driver's buffer keeps the
    // long one's bytes behind the short frame.
    const Bytes longer = Answer(0x01, 0x01, {0, 0, 0, 0, 0, 0, 0, 0, 0xCD, 0xAB});
    const std::string text = HexLine(0, true, Request(1, 1)) + HexLine(0, false, longer) +
                             HexLine(1, true, Request(1, 1)) + HexLine(1, false, kCabinet) +
                             HexLine(1, true, Request(1, 2, 0xB0)) +
                             HexLine(1, false, Answer(1, 2, {0xB0, 0x98, 0x08})) +
                             HexLine(2, true, Request(2, 1)) +
                             HexLine(2, false, Answer(2, 1, {0x77, 0x77}));
    const Decoded d = Decode(text, 1 << 20, &points, 0x01);
    ASSERT_EQ(d.xs.size(), 4u);
    const auto& p = d.xs[1].points;
    // The six points with command 01 are listed in the order of their definition, those without a
    // usable value included. The two for code 02 belong to another answer, and the one without a
    // code is left out.
    ASSERT_EQ(p.size(), 6u);
    using S = trace::PointValue::State;
    EXPECT_EQ(p[0].value, 0x1234);
    EXPECT_EQ(p[1].value, -2);
    EXPECT_EQ(p[2].value, 1);
    EXPECT_EQ(p[3].state, S::PastFrame);
    // The value is given along with the PastFrame state: it is the older answer's CD AB, and 16
    // bits are read here as unsigned.
    EXPECT_EQ(p[3].value, 0xABCD);
    EXPECT_EQ(p[4].state, S::Unknown);
    EXPECT_EQ(p[5].state, S::Outside);
    // The answer's unit byte B0 selects the point: the one for B1 shares code and mapping but must
    // not appear.
    ASSERT_EQ(d.xs[2].points.size(), 1u);
    EXPECT_EQ(d.xs[2].points[0].def->number, 6);
    EXPECT_EQ(d.xs[2].points[0].value, 0x0898);
    EXPECT_TRUE(d.xs[3].points.empty()) << "another device's answer";
}

TEST(SiteProfile, LastValidAnswersAndFaultsAtTheirRequest) {
    Bytes badSum = kCabinet;
    badSum[badSum.size() - 2] ^= 0xFF;
    const Bytes first = Answer(0x01, 0x01, {0x11, 0x22, 0x00, 0x00, 0x00, 0x00});
    // Drops the last three bytes, the end byte among them, which the profile records as "cutoff
    // 3".
    Bytes cut(kCabinet.begin(), kCabinet.end() - 3);
    const std::string text = HexLine(0, true, Request(1, 1)) + HexLine(0, false, first) +
                             HexLine(1, true, Request(1, 1)) + HexLine(1, false, badSum) +
                             HexLine(1, true, Request(1, 1)) + HexLine(1, false, kCabinet) +
                             HexLine(2, true, Request(1, 1)) + HexLine(2, false, cut) +
                             HexLine(2, true, Request(1, 1)) + HexLine(8, false, {}) +
                             HexLine(8, true, Request(1, 5, 0xB1)) +
                             HexLine(8, false, Answer(1, 5, {0xB1, 0x07})) +
                             HexLine(9, true, Request(1, 4)) + HexLine(9, false, {0x55});
    for (bool keep : {false, true}) {
        trace::SiteProfile profile(keep);
        const Decoded d = Decode(text);
        for (const auto& x : d.xs)
            profile.Add(x);
        const std::string t = profile.Text("site.log");
        EXPECT_NE(t.find("\n01 01 * 14 6=3412FE058000  # line 6\n"), std::string::npos) << t;
        EXPECT_NE(t.find("#   also answered (line 2): 01 01 * 14 6=112200000000"),
                  std::string::npos)
            << t;
        EXPECT_NE(t.find("\n01 05 B1 10 6=B107  # line 12\n"), std::string::npos) << t;
        EXPECT_NE(t.find("# 01 04 *: never answered validly in 1 requests"), std::string::npos)
            << t;
        if (!keep) {
            // The line end in front limits the search to lines that begin with "fault", since the
            // word also occurs in the remarks.
            EXPECT_EQ(t.find("\nfault "), std::string::npos) << t;
            EXPECT_NE(t.find("4 failed answers not kept as faults"), std::string::npos) << t;
            continue;
        }
        EXPECT_NE(t.find("\nfault 01 01 * 2 checksum  # line 4\n"), std::string::npos) << t;
        EXPECT_NE(t.find("\nfault 01 01 * 4 cutoff 3  # line 8\n"), std::string::npos) << t;
        EXPECT_NE(t.find("\nfault 01 01 * 5 silence  # line 10\n"), std::string::npos) << t;
        EXPECT_EQ(profile.FaultCount(), 4); // the 04 answer's fault has no answer to go with
        EXPECT_NE(t.find("failed (cutoff); the simulator stays silent instead"), std::string::npos)
            << t;
    }

    // An ASCII trace gives nothing to replay.
    trace::SiteProfile ascii(false);
    const Decoded d = Decode(AsciiLine(0, true, Request(1, 1)) + AsciiLine(0, false, kCabinet));
    for (const auto& x : d.xs)
        ascii.Add(x);
    // The exchange yields no answer but is still counted as an ASCII one, so an empty profile can
    // be explained.
    EXPECT_EQ(ascii.AnswerCount(), 0u);
    EXPECT_EQ(ascii.AsciiExchanges(), 1);
}

} // namespace
