// The read that ends by the frame's own length against the read that ends by
// the line's silence, on the same received bytes arriving in arbitrary
// pieces. A whole frame followed by silence must give the same trimmed
// frame, the same validation and the same buffer in both; any other bytes
// must give either the silent read's result or, when the length read ended
// early, exactly one frame of L + 6 bytes.
#include "equip.h"
#include "serial_device.h"
#include "tests/fuzz/fuzz_input.h"

#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Outcome {
    int32_t count = 0; // bytes the read returned
    int32_t n = -1;    // the trimmed length
    bool valid = false;
    bool belongs = false;
    Bytes buffer;
};

// The read of the serial devices, fed from bytes that arrive in the given
// pieces: each pass takes what the rule allows of what has arrived; when
// nothing is left to take, the next piece arrives, and after the last one
// the line is silent.
int32_t ModelRead(const Bytes& wire, const Bytes& pieces, uint8_t* buf, AnswerRule rule) {
    const ReadLimits limits{0, rule};
    bool byRule = rule != nullptr;
    const int32_t capacity = kRespBufSize;
    const int32_t total = static_cast<int32_t>(wire.size() < 4096 ? wire.size() : 4096);
    int32_t arrived = 0, got = 0;
    size_t piece = 0;
    while (got < capacity) {
        const int32_t want = NextReadSize(limits, buf, got, capacity - got, byRule);
        if (want <= 0) break;
        if (arrived == got) {
            if (arrived == total) break; // silence
            const int32_t size = piece < pieces.size() ? 1 + pieces[piece++] % 32 : total;
            arrived = arrived + size > total ? total : arrived + size;
        }
        int32_t take = arrived - got;
        if (take > want) take = want;
        FUZZ_CHECK(take > 0 && got + take <= capacity);
        std::memcpy(buf + got, wire.data() + got, static_cast<size_t>(take));
        got += take;
    }
    return got;
}

Outcome Run(const Bytes& wire, const Bytes& pieces, uint8_t stale, uint8_t code, uint8_t sub,
            bool byLength) {
    auto e = std::make_unique<CEquip>();
    e->m_byAddr = 0x01;
    e->m_byCmd = code;
    e->m_byModuleAddr = code == 0x02 ? sub : 0;
    e->m_byPduAddr = code == 0x05 ? sub : 0;
    e->m_exchange.strictLength = true;
    e->m_exchange.subAddressAt = 6;
    uint8_t* b = e->BufferOf(code);
    std::memset(b, stale, kRespBufSize);
    Outcome o;
    o.count = ModelRead(wire, pieces, b, byLength ? &CEquip::FrameBytesWanted : nullptr);
    FUZZ_CHECK(o.count >= 0 && o.count <= kRespBufSize);
    FUZZ_CHECK(o.count == 0 || std::memcmp(b, wire.data(), static_cast<size_t>(o.count)) == 0);
    o.n = CEquip::TrimFrame(b, o.count);
    e->m_nRespLen = o.n;
    o.valid = e->CheckResponse();
    o.belongs = o.valid && e->AnswerBelongs();
    o.buffer.assign(b, b + kRespBufSize);
    return o;
}

bool Same(const Outcome& a, const Outcome& b) {
    return a.count == b.count && a.n == b.n && a.valid == b.valid && a.belongs == b.belongs &&
           a.buffer == b.buffer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    static const uint8_t kCodes[] = {0x01, 0x02, 0x04, 0x05};
    const uint8_t code = kCodes[in.Byte() & 3];
    const uint8_t sub = in.Byte();
    const uint8_t stale = in.Byte();
    const uint8_t payloadSize = in.Byte(); // L - 2
    const uint8_t noiseSize = in.Byte() % 16;
    const uint8_t flags = in.Byte();
    Bytes pieces(16);
    for (uint8_t& p : pieces)
        p = in.Byte();

    // One whole frame, perhaps behind noise without a start byte, then
    // silence: both reads must agree on everything.
    Bytes frame;
    for (uint8_t i = 0; i < noiseSize; ++i) {
        const uint8_t noise = in.Byte();
        frame.push_back(noise == kFrameStart ? 0x00 : noise);
    }
    const size_t start = frame.size();
    const auto len = static_cast<uint8_t>(payloadSize > 253 ? 255 : payloadSize + 2);
    frame.insert(frame.end(), {kFrameStart, len, len, kFrameStart,
                               static_cast<uint8_t>(flags & 1 ? 0x01 : 0x02), code});
    for (int i = 0; i < len - 2; ++i)
        frame.push_back(i == 0 && (flags & 2) ? sub : in.Byte());
    const uint8_t sum = CEquip::Checksum(frame.data() + start + 4, len);
    frame.push_back(flags & 4 ? static_cast<uint8_t>(sum + 1) : sum);
    frame.push_back(kFrameEnd);
    const Outcome silent = Run(frame, pieces, stale, code, sub, false);
    const Outcome byLength = Run(frame, pieces, stale, code, sub, true);
    FUZZ_CHECK(silent.count == static_cast<int32_t>(frame.size()));
    FUZZ_CHECK(Same(silent, byLength));

    // Arbitrary bytes: the length read returns a prefix of what the silent
    // read returns; the same result when it read as far, else one frame.
    const Bytes wire(in.Rest(), in.Rest() + in.RestSize());
    const Outcome all = Run(wire, pieces, stale, code, sub, false);
    const Outcome early = Run(wire, pieces, stale, code, sub, true);
    FUZZ_CHECK(early.count <= all.count);
    if (early.count == all.count) {
        FUZZ_CHECK(Same(all, early));
    } else {
        const uint8_t* b = early.buffer.data();
        FUZZ_CHECK(early.n >= 8 && early.n == b[1] + 6);
        FUZZ_CHECK(b[0] == kFrameStart && b[1] == b[2] && b[3] == kFrameStart);
        FUZZ_CHECK(b[early.n - 1] == kFrameEnd);
        // What was read began with noise free of start bytes, then the frame.
        const int32_t noise = early.count - early.n;
        FUZZ_CHECK(noise == 0 ||
                   std::memchr(wire.data(), kFrameStart, static_cast<size_t>(noise)) == nullptr);
    }
    return 0;
}
