#include "file_replace.h"

std::string TemporaryName(const std::string& name, uint64_t random) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out = "." + name + ".";
    for (int shift = 60; shift >= 0; shift -= 4)
        out += kDigits[(random >> shift) & 0xF];
    return out + ".tmp";
}
