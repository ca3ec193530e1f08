// Checks of the template texts before they are copied: the host reads them
// as GBK, and the commonest commissioning slip is a template script loaded
// without converting it from UTF-8. Pure functions on bytes.
#pragma once

#include "hex_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace points {

// True when text is a sequence of GBK characters (code page 936): ASCII,
// 0x80, or a lead byte 81..FE followed by a trail byte 40..7E or 80..FE.
// Otherwise false, with badOffset at the first byte that does not fit.
inline bool IsGbkText(const std::string& text, size_t& badOffset) {
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<uint8_t>(text[i]);
        if (b <= 0x80) {
            ++i;
            continue;
        }
        if (b == 0xFF || i + 1 >= text.size()) {
            badOffset = i;
            return false;
        }
        const auto t = static_cast<uint8_t>(text[i + 1]);
        if (t < 0x40 || t == 0x7F || t == 0xFF) {
            badOffset = i;
            return false;
        }
        i += 2;
    }
    return true;
}

// How the bytes of one text read as UTF-8.
enum class Utf8Reading {
    AsciiOnly,   // nothing to tell
    NotUtf8,     // some byte is not part of a well-formed UTF-8 sequence
    Utf8,        // well-formed UTF-8 without a Chinese character
    Utf8Chinese, // well-formed UTF-8 with at least one CJK character
};

inline Utf8Reading ReadAsUtf8(const std::string& text) {
    bool nonAscii = false, chinese = false;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<uint8_t>(text[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        nonAscii = true;
        size_t len = 0;
        uint32_t cp = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            cp = b & 0x1Fu;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            cp = b & 0x0Fu;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            cp = b & 0x07u;
        } else {
            return Utf8Reading::NotUtf8;
        }
        if (i + len > text.size()) return Utf8Reading::NotUtf8;
        for (size_t k = 1; k < len; ++k) {
            const auto c = static_cast<uint8_t>(text[i + k]);
            if ((c & 0xC0) != 0x80) return Utf8Reading::NotUtf8;
            cp = (cp << 6) | (c & 0x3Fu);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return Utf8Reading::NotUtf8;
        if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
            (cp >= 0xFF00 && cp <= 0xFFEF) || (cp >= 0x3000 && cp <= 0x303F))
            chinese = true;
        i += len;
    }
    if (!nonAscii) return Utf8Reading::AsciiOnly;
    return chinese ? Utf8Reading::Utf8Chinese : Utf8Reading::Utf8;
}

// The bytes of text as hexadecimal pairs, for a message about bytes that
// cannot be shown as text.
inline std::string HexBytes(const std::string& text, size_t from, size_t count) {
    if (from >= text.size()) return std::string();
    return HexPairs(reinterpret_cast<const uint8_t*>(text.data()) + from,
                    std::min(count, text.size() - from));
}

} // namespace points
