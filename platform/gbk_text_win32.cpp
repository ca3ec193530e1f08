#include "gbk_text.h"

#include <windows.h>

#include <vector>

namespace {

constexpr UINT kGbkCodePage = 936;
using CharLength = size_t (*)(const char* text, size_t left);

// The source's bytes in UTF-16, strictly: false when they are not whole
// characters of the code page. Without MB_ERR_INVALID_CHARS each Windows
// version would replace or drop a bad byte in its own way.
bool ToWide(UINT codePage, const char* text, size_t n, std::vector<wchar_t>& wide) {
    const int count =
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text, static_cast<int>(n), nullptr, 0);
    if (count <= 0) return false;
    wide.resize(static_cast<size_t>(count));
    return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text, static_cast<int>(n),
                               wide.data(), count) == count;
}

// UTF-16 in the code page; false when the code page lacks a character.
bool FromWide(UINT codePage, const std::vector<wchar_t>& wide, std::string& out) {
    const int size = static_cast<int>(wide.size());
    BOOL lacked = FALSE;
    // UTF-8 has every character, and the system takes no flag for it.
    BOOL* lackedFlag = codePage == CP_UTF8 ? nullptr : &lacked;
    // No look-alike in place of a character that the code page lacks.
    const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int n =
        WideCharToMultiByte(codePage, flags, wide.data(), size, nullptr, 0, nullptr, lackedFlag);
    if (n <= 0 || lacked) return false;
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(n));
    WideCharToMultiByte(codePage, flags, wide.data(), size, &out[at], n, nullptr, nullptr);
    return true;
}

std::string Convert(UINT to, UINT from, const std::string& in, CharLength sourceChar,
                    const char* replacement) {
    if (in.empty()) return in;
    std::string out;
    std::vector<wchar_t> wide;
    // Mostly the whole text converts at once.
    if (ToWide(from, in.data(), in.size(), wide) && FromWide(to, wide, out)) return out;
    out.clear();
    const char* p = in.data();
    size_t left = in.size();
    while (left > 0) {
        const size_t n = sourceChar(p, left);
        if (n == 0 || !ToWide(from, p, n, wide) || !FromWide(to, wide, out)) out += replacement;
        const size_t step = n > 0 ? n : 1;
        p += step;
        left -= step;
    }
    return out;
}

} // namespace

std::string GbkToUtf8(const std::string& gbk) {
    return Convert(CP_UTF8, kGbkCodePage, gbk, GbkCharLength, kUtf8Replacement);
}

std::string Utf8ToGbk(const std::string& utf8) {
    return Convert(kGbkCodePage, CP_UTF8, utf8, Utf8CharLength, kGbkReplacement);
}
