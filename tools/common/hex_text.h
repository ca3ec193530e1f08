// Bytes as the tools show them to a person (a trace's frames, the
// simulator's log, a text that is not GBK): upper-case hexadecimal pairs
// with one blank between them ("AA 01 FF").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline std::string HexPairs(const uint8_t* p, size_t n) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(n * 3);
    for (size_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 0x0F];
    }
    return s;
}
