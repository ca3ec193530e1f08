// The addressing texts: hexadecimal pairs and CmdParam texts of any bytes and
// length, against the grammar's rules.
#include "equip.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/notify_counter.h"

#include <climits>
#include <vector>

namespace {

int32_t RefHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Leading decimal number of one field, clamped to 32 bits.
int32_t RefField(const std::string& f) {
    size_t i = 0;
    while (i < f.size() && (f[i] == ' ' || (f[i] >= '\t' && f[i] <= '\r')))
        ++i;
    bool neg = false;
    if (i < f.size() && (f[i] == '+' || f[i] == '-')) neg = f[i++] == '-';
    int64_t v = 0;
    for (; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i) {
        v = v * 10 + (f[i] - '0');
        if (v > int64_t{INT32_MAX} + 1) v = int64_t{INT32_MAX} + 1;
    }
    if (neg) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return static_cast<int32_t>(v);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const char hi = static_cast<char>(in.Byte());
    const char lo = static_cast<char>(in.Byte());
    const uint32_t expectByte =
        ((static_cast<uint32_t>(RefHexDigit(hi)) << 4) | static_cast<uint32_t>(RefHexDigit(lo))) &
        0xFF;
    FUZZ_CHECK(CEquip::HexPairToByte(hi, lo) == expectByte);

    // The members a short text leaves alone keep what the previous point set.
    PointParam before;
    before.byteOffset = in.Int32();
    before.bitIndex = in.Int32();
    before.bitCount = in.Int32();
    before.matchValue = in.Int32();
    before.hasMatch = in.Int32();
    const std::string text = in.Text(); // a C string: up to the first zero byte

    CEquip equip;
    PointParam p = before;
    const size_t notified = NotifyCount();
    FUZZ_CHECK(equip.ParseCmdParam(text.c_str(), p));

    std::vector<std::string> fields(1);
    for (char c : text) {
        if (c == '_')
            fields.emplace_back();
        else
            fields.back().push_back(c);
    }
    const size_t k = fields.size() - 1;
    FUZZ_CHECK((NotifyCount() - notified) == (k < 2 ? 1u : 0u));
    FUZZ_CHECK(p.hasMatch == (k == 3 ? 1 : 0));
    const int32_t PointParam::*members[] = {&PointParam::byteOffset, &PointParam::bitIndex,
                                            &PointParam::bitCount, &PointParam::matchValue};
    for (size_t i = 0; i < 4; ++i) {
        const int32_t expect = i < fields.size() ? RefField(fields[i]) : before.*members[i];
        FUZZ_CHECK(p.*members[i] == expect);
    }
    return 0;
}
