// Bus address arithmetic of the point-table generator on any text and step.
#include "point_text.h"
#include "tests/fuzz/fuzz_input.h"

namespace {
// Lowercase letters also give -1, which sets all bits once cast to unsigned.
int32_t RefHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const int32_t n = in.Int32();
    const std::string original(reinterpret_cast<const char*>(in.Rest()), in.RestSize());
    std::string address = original;
    AddToHexAddress(address, n);

    // Short texts are padded on the left: "A" becomes "0A" and an empty text "00".
    const std::string padded =
        original.size() >= 2 ? original : std::string(2 - original.size(), '0') + original;
    FUZZ_CHECK(address.size() == padded.size());
    FUZZ_CHECK(address.compare(2, std::string::npos, padded, 2, std::string::npos) == 0);
    // Unsigned arithmetic wraps, and only the low eight bits are compared below: "FF" plus 1 gives
    // "00", "00" minus 1 gives "FF". A bad second digit swamps the first, so "5G" plus 0 gives
    // "FF".
    const uint32_t v = ((static_cast<uint32_t>(RefHexDigit(padded[0])) << 4) |
                        static_cast<uint32_t>(RefHexDigit(padded[1]))) +
                       static_cast<uint32_t>(n);
    static const char kDigits[] = "0123456789ABCDEF";
    FUZZ_CHECK(address[0] == kDigits[(v >> 4) & 15] && address[1] == kDigits[v & 15]);
    return 0;
}
