// Point addressing texts and value extraction on the record's response
// buffers, without allocation. Pure code but for one call: a CmdParam text
// of fewer than three fields puts up the operator message that the host's
// operators know (NotifyOperator), and is still read.
#include "command_codes.h"
#include "equip.h"
#include "notify.h"
#include "number_text.h"

#include <cstring>

namespace {

constexpr int32_t kCmdParamFields = 4;

// True when the n bytes at offset lie inside a response buffer. Written so
// that no sum can overflow whatever the configured offset.
bool InsideBuffer(int32_t offset, int32_t n) {
    return offset >= 0 && n >= 0 && n <= kRespBufSize && offset <= kRespBufSize - n;
}

// Arithmetic right shift spelled out, so the sign fill does not rest on
// implementation-defined behaviour.
int32_t ShiftRightArithmetic(int32_t v, uint32_t s) {
    return v >= 0 ? (v >> s) : ~(~v >> s);
}

} // namespace

bool CEquip::ParseCmdParam(const char* text, PointParam& param) const {
    if (text == nullptr) text = "";
    const char* sep[kCmdParamFields] = {}; // the first separators; later ones only counted
    int32_t k = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '_') continue;
        if (k < kCmdParamFields) sep[k] = p;
        ++k;
    }
    if (k < 2) NotifyOperator("数据库配置有误!");

    // Fields past the fourth have no member to go to and are ignored.
    int32_t* const member[kCmdParamFields] = {&param.byteOffset, &param.bitIndex, &param.bitCount,
                                              &param.matchValue};
    const int32_t fields = k + 1 < kCmdParamFields ? k + 1 : kCmdParamFields;
    const char* start = text;
    for (int32_t i = 0; i < fields; ++i) {
        const char* end = i < k ? sep[i] : start + std::strlen(start);
        // Converted over the field's own bytes, however long, clamped to
        // 32 bits.
        *member[i] = LeadingDecimal(start, static_cast<long>(end - start));
        start = end + 1;
    }
    param.hasMatch = (k == 3) ? 1 : 0;
    return true;
}

int32_t CEquip::ReadLittleEndian(const uint8_t* buf, int32_t offset, int32_t n) {
    if (buf == nullptr || n < 1 || n > 4 || !InsideBuffer(offset, n)) return 0;
    const uint8_t* b = buf + offset;
    switch (n) {
    case 1:
        return static_cast<int8_t>(b[0]);
    case 2:
        return static_cast<int32_t>(b[0] | (b[1] << 8));
    case 3:
        return static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16));
    default: {
        const uint32_t u = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                           (static_cast<uint32_t>(b[2]) << 16) |
                           (static_cast<uint32_t>(b[3]) << 24);
        int32_t v;
        std::memcpy(&v, &u, sizeof v); // two's complement without overflow
        return v;
    }
    }
}

std::optional<double> CEquip::GetYcValue() const {
    const uint8_t* buf = BufferOf(m_byCmd);
    // No group's answer belongs to a code without a buffer.
    if (buf == nullptr) return std::nullopt;
    const int32_t n = m_param.bitCount / 8;
    const bool readsBytes = n >= 1 && n <= 4;
    // The offset has to name a byte of the buffer even when the width reads
    // none: it is a configuration fault either way, and it must not pass as
    // a valid 0.
    if (!InsideBuffer(m_param.byteOffset, readsBytes ? n : 1)) return std::nullopt;
    int32_t v = ReadLittleEndian(buf, m_param.byteOffset, n);
    const CommandCode* row = FindCommandCode(m_byCmd);
    if (row && row->matchReadsLowByte && m_param.hasMatch == 1) v &= 0xFF;
    return static_cast<double>(v);
}

std::optional<int32_t> CEquip::GetYxValue() const {
    const uint8_t* buf = BufferOf(m_byCmd);
    if (buf == nullptr) return std::nullopt;
    if (!InsideBuffer(m_param.byteOffset, 1)) return std::nullopt;
    const int32_t width = m_param.bitCount;
    const uint32_t mask =
        (width >= 0 && width <= 31) ? (uint32_t{1} << width) - 1 : uint32_t{0xFFFFFFFF};
    const int32_t widened = static_cast<int8_t>(buf[m_param.byteOffset]);
    const uint32_t shift = static_cast<uint32_t>(m_param.bitIndex) & 31u; // modulo 32
    const uint32_t field = static_cast<uint32_t>(ShiftRightArithmetic(widened, shift)) & mask;
    int32_t v;
    std::memcpy(&v, &field, sizeof v);
    if (m_param.hasMatch == 1) return v == m_param.matchValue ? 1 : 0;
    return v;
}
