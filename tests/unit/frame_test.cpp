/*
 * Checks how requests are built and answers judged, byte for byte, against frames written out by
 * hand. Equip prepares a record with its addresses and code, and Request returns what BuildRequest
 * makes of it. For answers, Receive copies the wire bytes into the buffer of the record's code,
 * lets TrimFrame cut them to a frame and stores the length in m_nRespLen. CheckResponse and
 * JudgeResponse then read that buffer and length, so both must be set before either is called.
 */
#include "equip.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

std::unique_ptr<CEquip> Equip(uint8_t addr, uint8_t cmd, uint8_t module = 0, uint8_t pdu = 0) {
    auto e = std::make_unique<CEquip>();
    e->m_byAddr = addr;
    e->m_byCmd = cmd;
    e->m_byModuleAddr = module;
    e->m_byPduAddr = pdu;
    return e;
}

// Only the reported bytes are returned, so an expected frame also pins the length.
Bytes Request(const CEquip& e) {
    uint8_t frame[kRequestMaxLen] = {};
    const int32_t n = e.BuildRequest(frame, sizeof frame);
    return Bytes(frame, frame + n);
}

// Receives bytes into the code's buffer the way the read path does, then
// validates.
bool Receive(CEquip& e, const Bytes& wire) {
    // BufferOf gives null for a code without a buffer, so this helper is for codes 01, 02, 04 and
    // 05 and for wires no longer than kRespBufSize.
    uint8_t* b = e.BufferOf(e.m_byCmd);
    std::copy(wire.begin(), wire.end(), b);
    e.m_nRespLen = CEquip::TrimFrame(b, static_cast<int32_t>(wire.size()));
    // A failed trim leaves -1 in m_nRespLen and skips the check, so bytes left from an earlier
    // frame are not judged.
    return e.m_nRespLen > 0 && e.CheckResponse();
}

TEST(Frame, RequestsOfEveryCode) {
    // A request carries its code with bit 7 set, 01 as 81. L is 2 without a sub-address and 3 with
    // one. The checksum keeps the low byte: 01+82+B0 = 133 hex is sent as 33.
    EXPECT_EQ(Request(*Equip(0x01, 0x01)), (Bytes{0xEA, 0x02, 0x02, 0xEA, 0x01, 0x81, 0x82, 0x16}));
    EXPECT_EQ(Request(*Equip(0x01, 0x02, 0xB0)),
              (Bytes{0xEA, 0x03, 0x03, 0xEA, 0x01, 0x82, 0xB0, 0x33, 0x16}));
    EXPECT_EQ(Request(*Equip(0x01, 0x05, 0, 0xC1)),
              (Bytes{0xEA, 0x03, 0x03, 0xEA, 0x01, 0x85, 0xC1, 0x47, 0x16}));
    EXPECT_EQ(Request(*Equip(0x02, 0x04)), (Bytes{0xEA, 0x02, 0x02, 0xEA, 0x02, 0x84, 0x86, 0x16}));
    // A code without a buffer is built with L = 3 and the PDU sub-address.
    EXPECT_EQ(Request(*Equip(0x01, 0x07, 0x11, 0x22)),
              (Bytes{0xEA, 0x03, 0x03, 0xEA, 0x01, 0x87, 0x22, 0xAA, 0x16}));
    uint8_t small[8];
    // A code 02 request takes 9 bytes; with room for 8 the builder returns 0 and not a cut frame.
    EXPECT_EQ(Equip(1, 2)->BuildRequest(small, sizeof small), 0);
}

TEST(Frame, BuffersInStoredOrder) {
    auto e = Equip(1, 1);
    EXPECT_EQ(e->BufferOf(0x01), e->m_bufCmd01);
    EXPECT_EQ(e->BufferOf(0x02), e->m_bufCmd02);
    EXPECT_EQ(e->BufferOf(0x05), e->m_bufCmd05);
    EXPECT_EQ(e->BufferOf(0x04), e->m_bufCmd04);
    EXPECT_EQ(e->BufferOf(0x03), nullptr);
    // Buffers are found by the plain code; the request form with bit 7 set has none.
    EXPECT_EQ(e->BufferOf(0x81), nullptr);
    // Pins the members' order in memory, where 05 comes before 04; sorting them by code would
    // break this.
    EXPECT_LT(static_cast<void*>(e->m_bufCmd01), static_cast<void*>(e->m_bufCmd02));
    EXPECT_LT(static_cast<void*>(e->m_bufCmd02), static_cast<void*>(e->m_bufCmd05));
    EXPECT_LT(static_cast<void*>(e->m_bufCmd05), static_cast<void*>(e->m_bufCmd04));
}

TEST(Frame, Checksum) {
    const uint8_t bytes[] = {0x01, 0x01, 0x34, 0x12, 0xFE, 0x05, 0x80, 0x00};
    // The sum is 1CB hex and only its low byte counts. An empty or negative count and a null
    // pointer give 0 and read nothing.
    EXPECT_EQ(CEquip::Checksum(bytes, 8), 0xCB);
    EXPECT_EQ(CEquip::Checksum(bytes, 0), 0);
    EXPECT_EQ(CEquip::Checksum(bytes, -3), 0);
    EXPECT_EQ(CEquip::Checksum(nullptr, 4), 0);
}

struct ReceiveCase {
    const char* name;
    uint8_t addr, cmd;
    Bytes wire;
    // -1 when no start byte with an end byte behind it was found.
    int32_t trimmed; // expected m_nRespLen
    bool valid;
};

// A payload with L >= 0x80: all L bytes count.
Bytes LongFrame() {
    // L = 0x90 is 144: address, code and 142 payload bytes, 150 (0x96) with the framing. Read as a
    // signed byte it would be negative, which is what this frame guards against.
    Bytes f = {0xEA, 0x90, 0x90, 0xEA, 0x01, 0x04};
    for (int i = 0; i < 0x8E; ++i)
        f.push_back(static_cast<uint8_t>(0x70 + i));
    f.push_back(CEquip::Checksum(f.data() + 4, 0x90));
    f.push_back(0x16);
    return f;
}

TEST(Frame, TrimAndValidate) {
    // Trimming keeps the bytes from the first 0xEA to the last 0x16, so an end byte inside the
    // payload does not cut the frame. It also means that an answer broken off at such a byte trims
    // to 7 bytes and is left for the check to refuse. The second L byte is not compared here, and
    // neither is the module's sub-address.
    const std::vector<ReceiveCase> cases = {
        {"plain", 1, 1, {0xEA, 0x02, 0x02, 0xEA, 0x01, 0x01, 0x02, 0x16}, 8, true},
        {"leading noise",
         1,
         1,
         {0x00, 0xFF, 0xEA, 0x02, 0x02, 0xEA, 0x01, 0x01, 0x02, 0x16},
         8,
         true},
        {"trailing bytes dropped",
         1,
         1,
         {0xEA, 0x02, 0x02, 0xEA, 0x01, 0x01, 0x02, 0x16, 0x33},
         8,
         true},
        {"0x16 inside payload",
         1,
         1,
         {0xEA, 0x03, 0x03, 0xEA, 0x01, 0x01, 0x16, 0x18, 0x16},
         9,
         true},
        {"byte 2 differs", 1, 1, {0xEA, 0x02, 0x07, 0xEA, 0x01, 0x01, 0x02, 0x16}, 8, true},
        {"other module accepted",
         1,
         2,
         {0xEA, 0x03, 0x03, 0xEA, 0x01, 0x02, 0xB5, 0xB8, 0x16},
         9,
         true},
        {"long payload", 1, 4, LongFrame(), 0x96, true},
        {"code with bit 7", 1, 1, {0xEA, 0x02, 0x02, 0xEA, 0x01, 0x81, 0x82, 0x16}, 8, false},
        {"other device", 1, 1, {0xEA, 0x02, 0x02, 0xEA, 0x02, 0x01, 0x03, 0x16}, 8, false},
        {"bad checksum", 1, 1, {0xEA, 0x02, 0x02, 0xEA, 0x01, 0x01, 0x03, 0x16}, 8, false},
        {"second start byte", 1, 1, {0xEA, 0x02, 0x02, 0xEB, 0x01, 0x01, 0x02, 0x16}, 8, false},
        {"cut off at inner 0x16", 1, 1, {0xEA, 0x04, 0x04, 0xEA, 0x01, 0x01, 0x16, 0x05}, 7, false},
        {"no end byte", 1, 1, {0xEA, 0x02, 0x02, 0xEA, 0x01, 0x01, 0x02}, -1, false},
        {"no start byte", 1, 1, {0x02, 0x02, 0x01, 0x01, 0x02, 0x16}, -1, false},
        {"end before start", 1, 1, {0x16, 0x00, 0xEA}, -1, false},
        {"nothing", 1, 1, {}, -1, false},
        // Too short to own offsets 1 to 5: whatever lies behind it must not count.
        {"two bytes", 1, 1, {0xEA, 0x16}, 2, false},
        // L claims more bytes than the frame holds.
        {"L beyond frame", 1, 1, {0xEA, 0x09, 0x09, 0xEA, 0x01, 0x01, 0x02, 0x16}, 8, false},
    };
    for (const auto& c : cases) {
        auto e = Equip(c.addr, c.cmd);
        EXPECT_EQ(Receive(*e, c.wire), c.valid) << c.name;
        // The length is compared for refused frames too, which separates a failed trim (-1) from a
        // frame that was found and then judged bad.
        EXPECT_EQ(e->m_nRespLen, c.trimmed) << c.name;
    }
}

TEST(Frame, ShortFrameDoesNotBorrowStaleBytes) {
    auto e = Equip(1, 1);
    // A valid frame first, then a two-byte fragment lands on top of it: the
    // old frame's bytes at offsets 2 to 7 must not make the fragment valid.
    ASSERT_TRUE(Receive(*e, {0xEA, 0x02, 0x02, 0xEA, 0x01, 0x01, 0x02, 0x16}));
    // m_nRespLen is now 2, and that length, not the buffer's contents, has to decide.
    EXPECT_FALSE(Receive(*e, Bytes{0xEA, 0x16}));
}

// Trimming writes no further than the new frame and clears nothing behind it: bytes 20 to 39 stay
// from the older one, its end byte at 39 included. Neither frame is valid, so the results of
// Receive are ignored.
TEST(Frame, NewerShorterFrameKeepsOlderTail) {
    auto e = Equip(1, 4);
    Bytes older(40, 0x55);
    older[0] = 0xEA;
    older[39] = 0x16;
    Receive(*e, older);
    Bytes newer(20, 0x11);
    newer[0] = 0xEA;
    newer[19] = 0x16;
    Receive(*e, newer);
    EXPECT_EQ(e->m_nRespLen, 20);
    for (int i = 20; i < 40; ++i)
        EXPECT_EQ(e->m_bufCmd04[i], i == 39 ? 0x16 : 0x55) << i;
}

TEST(Frame, TrimRejectsBadCounts) {
    uint8_t buf[kRespBufSize] = {0xEA, 0x16};
    EXPECT_EQ(CEquip::TrimFrame(nullptr, 2), -1);
    EXPECT_EQ(CEquip::TrimFrame(buf, 0), -1);
    EXPECT_EQ(CEquip::TrimFrame(buf, -1), -1);
    // One more than the buffer holds must be refused before any byte is looked at, or the search
    // would run past the end.
    EXPECT_EQ(CEquip::TrimFrame(buf, kRespBufSize + 1), -1);
    EXPECT_EQ(CEquip::TrimFrame(buf, 2), 2);
}

TEST(Frame, CodeWithoutBufferPassesValidation) {
    auto e = Equip(1, 0x07);
    // With no buffer there is nothing to judge, so the check passes even on a failed length. A
    // true result therefore shows a good frame only for codes that have a buffer.
    e->m_nRespLen = -1;
    EXPECT_TRUE(e->CheckResponse());
}

// The verdict names the first test that fails, so a frame wrong in several
// ways reports the earliest.
TEST(Frame, VerdictNamesTheFirstFailedTest) {
    using V = ResponseVerdict;
    // Most rows carry a later error as well. The StartBytes row also has the wrong address, and
    // the Address, Code and LengthByte rows a wrong checksum of 07, so moving a test within
    // JudgeResponse changes a verdict here.
    const struct {
        Bytes wire;
        V verdict;
    } cases[] = {
        {{0xEA, 0x02, 0x02, 0xEA, 0x01, 0x01, 0x02, 0x16}, V::Valid},
        {{0xEA, 0x02, 0x16}, V::Length},
        {{0xEA, 0x02, 0x02, 0xEB, 0x02, 0x01, 0x03, 0x16}, V::StartBytes},
        {{0xEA, 0x02, 0x02, 0xEA, 0x02, 0x01, 0x07, 0x16}, V::Address},
        {{0xEA, 0x02, 0x02, 0xEA, 0x01, 0x81, 0x07, 0x16}, V::Code},
        {{0xEA, 0x09, 0x09, 0xEA, 0x01, 0x01, 0x07, 0x16}, V::LengthByte},
        {{0xEA, 0x02, 0x02, 0xEA, 0x01, 0x01, 0x07, 0x16}, V::Checksum},
    };
    for (const auto& c : cases) {
        auto e = Equip(1, 1);
        // The result is ignored: the call only fills the buffer and the length that the next two
        // lines judge.
        Receive(*e, c.wire);
        EXPECT_EQ(e->JudgeResponse(), c.verdict) << ::testing::PrintToString(c.wire);
        EXPECT_EQ(e->CheckResponse(), c.verdict == V::Valid);
    }
    // Trimming always ends a frame on its end byte; a frame placed directly
    // is judged on it too.
    auto e = Equip(1, 1);
    // All but the last byte is right, 01+01 = 02 for the checksum, so EndByte is the one verdict
    // left. TrimFrame would find no 0x16 here and return -1, hence the direct copy and the length
    // set by hand.
    const Bytes noEnd = {0xEA, 0x02, 0x02, 0xEA, 0x01, 0x01, 0x02, 0x17};
    std::copy(noEnd.begin(), noEnd.end(), e->m_bufCmd01);
    e->m_nRespLen = 8;
    EXPECT_EQ(e->JudgeResponse(), V::EndByte);
}

TEST(Equip, FreshRecord) {
    CEquip e;
    EXPECT_EQ(e.m_pComPort, nullptr);
    EXPECT_EQ(e.m_nRespLen, 0);
    EXPECT_EQ(e.m_bValid, 0);
    // The OR is 0 only if all four bytes are; the loop below uses the same trick across the four
    // buffers.
    EXPECT_EQ(e.m_byCmd | e.m_byAddr | e.m_byModuleAddr | e.m_byPduAddr, 0);
    for (int i = 0; i < kRespBufSize; ++i)
        ASSERT_EQ(e.m_bufCmd01[i] | e.m_bufCmd02[i] | e.m_bufCmd04[i] | e.m_bufCmd05[i], 0);
}

} // namespace
