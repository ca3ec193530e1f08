// Request building, trimming and validation: pure code on the record's buffers.
#include "command_codes.h"
#include "equip.h"

#include <cstring>

uint8_t CEquip::Checksum(const uint8_t* bytes, int32_t count) {
    if (bytes == nullptr || count <= 0) return 0;
    uint32_t sum = 0;
    for (int32_t i = 0; i < count; ++i)
        sum += bytes[i];
    return static_cast<uint8_t>(sum);
}

uint8_t* CEquip::BufferOf(uint8_t code) {
    switch (BufferSlot(code)) {
    case 0:
        return m_bufCmd01;
    case 1:
        return m_bufCmd02;
    case 2:
        return m_bufCmd05;
    case 3:
        return m_bufCmd04;
    default:
        return nullptr;
    }
}

int32_t CEquip::BufferSlot(uint8_t code) {
    const CommandCode* row = FindCommandCode(code);
    return row ? row->slot : -1;
}

uint8_t CEquip::SubAddressFor(const CommandCode& row) const {
    switch (row.sub) {
    case SubAddressKind::Module:
        return m_byModuleAddr;
    case SubAddressKind::Pdu:
        return m_byPduAddr;
    case SubAddressKind::None:
        break;
    }
    return 0;
}

const uint8_t* CEquip::BufferOf(uint8_t code) const {
    return const_cast<CEquip*>(this)->BufferOf(code);
}

int32_t CEquip::BuildRequest(uint8_t* frame, int32_t cap) const {
    if (frame == nullptr || cap < kRequestMaxLen) return 0;
    // A code outside the table is sent as the codes with a sub-address are.
    const CommandCode* row = FindCommandCode(m_byCmd);
    const int32_t len = row ? row->RequestLength() : 3;
    frame[0] = kFrameStart;
    frame[1] = static_cast<uint8_t>(len);
    frame[2] = static_cast<uint8_t>(len);
    frame[3] = kFrameStart;
    frame[4] = m_byAddr;
    frame[5] = static_cast<uint8_t>(m_byCmd | 0x80);
    if (len == 3) frame[6] = row ? SubAddressFor(*row) : m_byPduAddr;
    frame[4 + len] = Checksum(frame + 4, len);
    frame[5 + len] = kFrameEnd;
    return 6 + len;
}

int32_t CEquip::TrimFrame(uint8_t* buf, int32_t count) {
    if (buf == nullptr || count <= 0 || count > kRespBufSize) return -1;
    const auto* first = static_cast<const uint8_t*>(std::memchr(buf, kFrameStart, count));
    if (first == nullptr) return -1;
    int32_t e = count - 1;
    while (e >= 0 && buf[e] != kFrameEnd)
        --e;
    const int32_t s = static_cast<int32_t>(first - buf);
    if (e < s) return -1;
    const int32_t n = e - s + 1;
    // Source and destination overlap; memmove has the effect of the copy
    // through a zeroed scratch area without needing one.
    if (s > 0) std::memmove(buf, buf + s, n);
    return n;
}

bool CEquip::CheckResponse() const {
    return JudgeResponse() == ResponseVerdict::Valid;
}

ResponseVerdict CEquip::JudgeResponse() const {
    const uint8_t* b = BufferOf(m_byCmd);
    if (b == nullptr) return ResponseVerdict::Valid; // a code without a buffer has nothing to check
    const int32_t n = m_nRespLen;
    // A frame must own every byte that is judged: too short a frame, or an L
    // whose checksum span runs past the frame's own checksum byte, would have
    // stale bytes behind the frame taken as valid.
    if (n < kMinResponseLen || n > kRespBufSize) return ResponseVerdict::Length;
    if (b[0] != kFrameStart || b[3] != kFrameStart) return ResponseVerdict::StartBytes;
    if (b[4] != m_byAddr) return ResponseVerdict::Address;
    if (b[5] != m_byCmd) return ResponseVerdict::Code;
    const int32_t len = b[1];
    if (4 + len > n - 2) return ResponseVerdict::LengthByte;
    if (b[n - 2] != Checksum(b + 4, len)) return ResponseVerdict::Checksum;
    return b[n - 1] == kFrameEnd ? ResponseVerdict::Valid : ResponseVerdict::EndByte;
}

int32_t CEquip::FrameBytesWanted(const uint8_t* bytes, int32_t count) {
    // A frame that starts with the next byte needs its 0xEA and both L bytes
    // before it can be judged; asking for no more never reads past it.
    constexpr int32_t kHeadBytes = 3;
    if (count < 0 || (bytes == nullptr && count > 0)) return -1;
    if (count == 0) return kHeadBytes;
    const auto* first = static_cast<const uint8_t*>(std::memchr(bytes, kFrameStart, count));
    if (first == nullptr) return kHeadBytes;
    const int32_t s = static_cast<int32_t>(first - bytes);
    const int32_t have = count - s;
    if (have < kHeadBytes) return kHeadBytes - have;
    const int32_t len = bytes[s + 1];
    if (bytes[s + 2] != len || len < 2) return -1;
    if (have > 3 && bytes[s + 3] != kFrameStart) return -1;
    const int32_t whole = len + 6;
    if (have < whole) return whole - have;
    return (have == whole && bytes[s + whole - 1] == kFrameEnd) ? 0 : -1;
}

bool CEquip::AnswerBelongs() const {
    return JudgeBelongs() == BelongsFault::None;
}

CEquip::BelongsFault CEquip::JudgeBelongs() const {
    const uint8_t* b = BufferOf(m_byCmd);
    if (b == nullptr) return BelongsFault::None;
    const int32_t n = m_nRespLen;
    if (n < kMinResponseLen || n > kRespBufSize) return BelongsFault::Length;
    if (m_exchange.strictLength && n != b[1] + 6) return BelongsFault::FrameLength;
    const int32_t at = m_exchange.subAddressAt;
    const CommandCode* row = FindCommandCode(m_byCmd);
    if (at > 0 && row && row->HasSubAddress()) {
        // The sub-address must lie in the payload, before the checksum.
        if (at > n - 3) return BelongsFault::SubAddress;
        if (b[at] != SubAddressFor(*row)) return BelongsFault::SubAddress;
    }
    return BelongsFault::None;
}
