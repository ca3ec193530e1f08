// The frame path on arbitrary received bytes: trimming, validation, and both
// extractions with arbitrary point parameters, against the protocol's rules.
#include "equip.h"
#include "tests/fuzz/fuzz_input.h"

#include <memory>
#include <optional>

namespace {

// One byte is sign-extended, while two and three bytes are zero-extended: FF reads as -1, FF FF as
// 65535. The fourth byte is shifted as unsigned because it reaches the sign bit.
int32_t RefReadLittleEndian(const uint8_t* b, int32_t n) {
    switch (n) {
    case 1:
        return static_cast<int8_t>(b[0]);
    case 2:
        return b[0] | (b[1] << 8);
    case 3:
        return b[0] | (b[1] << 8) | (b[2] << 16);
    case 4:
        return static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t{b[3]} << 24));
    default:
        return 0;
    }
}

// The sum is taken in 64 bits because an offset near INT32_MAX would overflow 32.
bool Inside(int32_t offset, int32_t n) {
    return offset >= 0 && int64_t{offset} + n <= kRespBufSize;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    auto equip = std::make_unique<CEquip>(); // a fresh record per input: reproducible
    const uint8_t sel = in.Byte();
    static const uint8_t kCodes[] = {0x01, 0x02, 0x04, 0x05};
    equip->m_byCmd = sel < 0xF0 ? kCodes[sel & 3] : sel; // mostly served codes
    equip->m_byAddr = in.Byte();
    const uint8_t stale = in.Byte(); // what earlier reads left behind the frame
    PointParam& p = equip->m_param;
    p.byteOffset = in.Int32();
    p.bitIndex = in.Int32();
    p.bitCount = in.Int32();
    p.matchValue = in.Int32();
    p.hasMatch = in.Byte() & 1;

    // The received bytes; a count above the buffer must be refused, never read.
    const uint8_t* rx = in.Rest();
    const int32_t count = static_cast<int32_t>(in.RestSize() > 4096 ? 4096 : in.RestSize());
    uint8_t* buf = equip->BufferOf(equip->m_byCmd);
    if (buf != nullptr) {
        std::memset(buf, stale, kRespBufSize);
        std::memcpy(buf, rx, count < kRespBufSize ? count : kRespBufSize);
        // TrimFrame gets the full count even when only kRespBufSize bytes were copied, so an
        // oversized count really reaches it.
        const int32_t n = CEquip::TrimFrame(buf, count);

        // The expected frame runs from the first start byte to the last end byte. For an oversized
        // count both stay -1, which makes -1 the expected result.
        int32_t s = -1, e = -1;
        if (count <= kRespBufSize) {
            for (int32_t i = 0; i < count && s < 0; ++i)
                if (rx[i] == kFrameStart) s = i;
            for (int32_t i = count - 1; i >= 0 && e < 0; --i)
                if (rx[i] == kFrameEnd) e = i;
        }
        if (s < 0 || e < s) {
            FUZZ_CHECK(n == -1);
        } else {
            FUZZ_CHECK(n == e - s + 1);
            FUZZ_CHECK(std::memcmp(buf, rx + s, n) == 0);
        }
        // A failed trim passes -1 on, and CheckResponse must then refuse, since acceptance
        // requires n >= 8.
        equip->m_nRespLen = n;
        const bool ok = equip->CheckResponse();
        if (ok) {
            // Every byte that was judged belongs to the frame just received.
            FUZZ_CHECK(n >= 8 && n <= count);
            FUZZ_CHECK(buf[0] == kFrameStart && buf[3] == kFrameStart);
            FUZZ_CHECK(buf[4] == equip->m_byAddr && buf[5] == equip->m_byCmd);
            const int32_t len = buf[1];
            // The summed bytes must end before the checksum at n - 2. With a length byte of 4,
            // bytes 4 to 7 are summed and n is at least 10.
            FUZZ_CHECK(4 + len <= n - 2);
            FUZZ_CHECK(buf[n - 2] == CEquip::Checksum(buf + 4, len));
            FUZZ_CHECK(buf[n - 1] == kFrameEnd);
        } else if (n >= 8 && n == buf[1] + 6 && buf[0] == kFrameStart && buf[3] == kFrameStart &&
                   buf[4] == equip->m_byAddr && buf[5] == equip->m_byCmd &&
                   buf[n - 2] == CEquip::Checksum(buf + 4, buf[1]) && buf[n - 1] == kFrameEnd) {
            // A negated string literal is false, so reaching this line always aborts and prints
            // the text.
            FUZZ_CHECK(!"a well-formed frame was rejected");
        }
    } else {
        FUZZ_CHECK(CEquip::TrimFrame(nullptr, count) == -1);
    }

    // Both extractions run even after a rejected frame, so they may read stale bytes.
    const std::optional<double> yc = equip->GetYcValue();
    const std::optional<int32_t> yx = equip->GetYxValue();
    if (buf == nullptr) {
        FUZZ_CHECK(!yc && !yx); // a code without a buffer answers nobody's data
        return 0;
    }

    // Division drops odd bits, so 12 bits read one byte. Outside 8 to 39 bits the value is 0, yet
    // the offset must still lie inside the buffer.
    const int32_t bytes = p.bitCount / 8;
    const bool readsBytes = bytes >= 1 && bytes <= 4;
    if (!Inside(p.byteOffset, readsBytes ? bytes : 1)) {
        FUZZ_CHECK(!yc);
    } else {
        int32_t v = readsBytes ? RefReadLittleEndian(buf + p.byteOffset, bytes) : 0;
        // This undoes the sign extension of a single byte: FF gives 255, not -1.
        if (equip->m_byCmd == 0x01 && p.hasMatch == 1) v &= 0xFF;
        FUZZ_CHECK(yc && *yc == static_cast<double>(v));
    }

    if (!Inside(p.byteOffset, 1)) {
        FUZZ_CHECK(!yx);
    } else {
        // Counts outside 0 to 31 keep all bits, as shifting a 32-bit value by 32 or more is
        // undefined.
        const uint32_t mask =
            (p.bitCount >= 0 && p.bitCount <= 31) ? (uint32_t{1} << p.bitCount) - 1 : ~uint32_t{0};
        const int64_t widened = static_cast<int8_t>(buf[p.byteOffset]);
        // The bit index counts modulo 32, so -1 acts as 31; that divisor, 2^31, needs 64 bits.
        const int64_t divisor = int64_t{1} << (static_cast<uint32_t>(p.bitIndex) & 31u);
        // Arithmetic shift as floor division, so the reference does not
        // share the implementation's way of shifting.
        int64_t q = widened / divisor;
        // Division truncates toward zero, so negative remainders step down: 0x81 is -127, and at
        // index 1 -63 becomes -64.
        if (widened % divisor != 0 && widened < 0) --q;
        const uint32_t field = static_cast<uint32_t>(q) & mask;
        const int32_t v = static_cast<int32_t>(field);
        const int32_t expect = p.hasMatch == 1 ? (v == p.matchValue ? 1 : 0) : v;
        FUZZ_CHECK(yx && *yx == expect);
    }
    return 0;
}
