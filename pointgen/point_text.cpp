/*
 * Address stepping works on the caller's string in place, while the name and command builders
 * return new strings from the address they are handed. StartAddress supplies the padding that
 * AddToHexAddress relies on before it indexes two characters.
 */
#include "point_text.h"

#include <cstring>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int32_t HexDigitValue(char c) {
    // strchr also finds the terminator, so without this test a zero character would count as digit
    // 16.
    if (c == '\0') return -1;
    const char* p = std::strchr(kHexDigits, c);
    return p ? static_cast<int32_t>(p - kHexDigits) : -1;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

std::string StartAddress(const std::string& entered) {
    if (entered.size() >= 2) return entered;
    return std::string(2 - entered.size(), '0') + entered;
}

void AddToHexAddress(std::string& address, int32_t n) {
    if (address.size() < 2) address = StartAddress(address);
    // An unknown first digit gives -16, which keeps the second: "G5" plus 1 becomes "F6". An
    // unknown second digit sets every bit, so "0G" plus 1 becomes "00".
    const int32_t hi = HexDigitValue(address[0]);
    const int32_t lo = HexDigitValue(address[1]);
    // Unsigned arithmetic wraps where a signed sum would overflow; the two
    // digits keep only the low byte either way.
    const uint32_t v =
        (static_cast<uint32_t>(hi * 16) | static_cast<uint32_t>(lo)) + static_cast<uint32_t>(n);
    address[0] = kHexDigits[(v >> 4) & 15];
    address[1] = kHexDigits[v & 15];
}

std::string CopyName(CopyKind kind, const std::string& address, const std::string& templateName) {
    return address + (kind == CopyKind::Module ? "号模组" : "号PDU") + templateName;
}

std::string CopyCommand(const std::string& templateCommand, const std::string& address) {
    const std::string insert = "_" + address.substr(0, 2);
    if (templateCommand.size() < 2) return templateCommand + insert;
    std::string result = templateCommand;
    result.insert(2, insert);
    return result;
}

bool ParseDialogInteger(const char* text, int32_t& value) {
    if (!text) return false;
    const char* p = text;
    while (IsBlank(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    if (*p < '0' || *p > '9') return false;
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // One past INT32_MAX is let through because -2147483648 needs it; stopping here also keeps
        // long digit runs from overflowing v.
        if (v > int64_t{INT32_MAX} + 1) return false;
    }
    while (IsBlank(*p))
        ++p;
    if (*p != '\0') return false;
    if (negative) v = -v;
    if (v > INT32_MAX || v < INT32_MIN) return false;
    value = static_cast<int32_t>(v);
    return true;
}
