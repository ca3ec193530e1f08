#include "gbk_text.h"

#include <iconv.h>

#include <cerrno>

namespace {

using CharLength = size_t (*)(const char* text, size_t left);

// iconv stops at a byte that it cannot convert, whether the byte begins no
// character of the source or the character has no place in the target; the
// replacement then stands for that character, or for the one byte.
std::string Convert(const char* to, const char* from, const std::string& in, CharLength sourceChar,
                    const char* replacement) {
    if (in.empty()) return in;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return in;
    std::string out;
    out.reserve(in.size() * 3 / 2 + 4);
    char chunk[256];
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    while (left > 0) {
        char* dst = chunk;
        size_t room = sizeof chunk;
        const size_t rc = iconv(cd, &src, &left, &dst, &room);
        out.append(chunk, static_cast<size_t>(dst - chunk));
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            out += replacement;
            const size_t n = sourceChar(src, left);
            src += n > 0 ? n : 1;
            left -= n > 0 ? n : 1;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

} // namespace

std::string GbkToUtf8(const std::string& gbk) {
    return Convert("UTF-8", "GBK", gbk, GbkCharLength, kUtf8Replacement);
}

std::string Utf8ToGbk(const std::string& utf8) {
    return Convert("GBK", "UTF-8", utf8, Utf8CharLength, kGbkReplacement);
}
