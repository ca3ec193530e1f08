/*
 * Walks texts one character at a time, so that the trail byte of a pair is not taken for a
 * separator, a letter or the start of a match. The searches and the upper-casing step by
 * CharLength, which counts a byte that begins no valid pair as one, so a walk gets past damaged
 * text. The last two functions are stricter: they check a single character for the conversions and
 * return 0 for a malformed one.
 */
#include "gbk_text.h"

#include <cstdint>
#include <cstring>

namespace {

// A lead byte 0x81-0xFE and a trail byte 0x40-0xFE (not 0x7F) form one
// character.
bool IsGbkPair(const std::string& s, size_t i) {
    if (i + 1 >= s.size()) return false;
    const auto lead = static_cast<unsigned char>(s[i]);
    const auto trail = static_cast<unsigned char>(s[i + 1]);
    return lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE && trail != 0x7F;
}

size_t CharLength(const std::string& s, size_t i) {
    return IsGbkPair(s, i) ? 2 : 1;
}

} // namespace

size_t FindGbkText(const std::string& text, const char* needle, size_t from) {
    const size_t n = std::strlen(needle);
    for (size_t i = from; i + n <= text.size(); i += CharLength(text, i))
        if (text.compare(i, n, needle) == 0) return i;
    return std::string::npos;
}

std::string ExecutableDirectory(std::string path, char separator, bool upperCase) {
    size_t last = std::string::npos;
    for (size_t i = 0; i < path.size(); i += CharLength(path, i)) {
        if (IsGbkPair(path, i)) continue;
        char& c = path[i];
        if (upperCase && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c == separator) last = i;
    }
    // The separator goes too: "/opt/app" becomes "/opt", and "/app" becomes empty.
    if (last != std::string::npos) path.erase(last);
    return path;
}

size_t FindLastGbkOf(const std::string& text, const char* characters) {
    size_t last = std::string::npos;
    // strchr also finds the zero that ends characters, so a zero byte in text has to be ruled out
    // by its own test.
    for (size_t i = 0; i < text.size(); i += CharLength(text, i))
        if (!IsGbkPair(text, i) && std::strchr(characters, text[i]) != nullptr && text[i] != '\0')
            last = i;
    return last;
}

std::string UpperCaseAscii(std::string text) {
    for (size_t i = 0; i < text.size(); i += CharLength(text, i)) {
        char& c = text[i];
        if (!IsGbkPair(text, i) && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

size_t GbkPrefixLength(const char* text, size_t maxBytes) {
    size_t i = 0;
    while (i < maxBytes && text[i] != '\0') {
        const auto lead = static_cast<unsigned char>(text[i]);
        // A GBK lead byte (0x81..0xFE) owns the byte after it, whatever it is,
        // so the pair is kept or cut as one.
        const size_t width = (lead >= 0x81 && lead <= 0xFE && text[i + 1] != '\0') ? 2 : 1;
        // A pair that would pass the limit is left out whole: two pairs with maxBytes 3 give 2.
        if (i + width > maxBytes) break;
        i += width;
    }
    return i;
}

size_t Utf8CharLength(const char* text, size_t left) {
    if (left == 0) return 0;
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) return 1;
    size_t n = 0;
    uint32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        min = 0x10000;
    } else {
        // 0x80 to 0xBF only continue a character, 0xC0 and 0xC1 could begin only overlong forms,
        // and 0xF5 upwards would pass U+10FFFF.
        return 0;
    }
    if (left < n) return 0;
    // The shift leaves the lead byte's payload bits, and each further byte adds six. For E2 82 AC,
    // n is 3 and the mask 0x0F: 0x2, then 0x82, then 0x20AC.
    uint32_t cp = b0 & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not
    // characters.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

size_t GbkCharLength(const char* text, size_t left) {
    if (left == 0) return 0;
    const auto lead = static_cast<unsigned char>(text[0]);
    // 0x80 stands alone (the euro sign of code page 936); 0xFF is no
    // character.
    if (lead <= 0x80) return 1;
    if (lead == 0xFF || left < 2) return 0;
    const auto trail = static_cast<unsigned char>(text[1]);
    return (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) ? 2 : 0;
}
