#include "system_log.h"

#include <windows.h>

#include <cstdint>
#include <vector>

std::string GbkToUtf8(const std::string& gbk) {
    if (gbk.empty()) return gbk;
    const int n = static_cast<int>(gbk.size());
    const int wide = MultiByteToWideChar(936, 0, gbk.data(), n, nullptr, 0);
    if (wide <= 0) return gbk;
    std::vector<wchar_t> w(static_cast<size_t>(wide));
    MultiByteToWideChar(936, 0, gbk.data(), n, w.data(), wide);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return gbk;
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, &out[0], bytes, nullptr, nullptr);
    return out;
}

namespace {

// The code point of the UTF-8 sequence at text[at] and its length; length 0
// for bytes that are not a well-formed sequence.
uint32_t DecodeUtf8(const std::string& text, size_t at, size_t& length) {
    const auto b = static_cast<uint8_t>(text[at]);
    size_t n = 0;
    uint32_t cp = 0;
    if (b < 0x80) {
        length = 1;
        return b;
    }
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        cp = b & 0x07;
    }
    length = 0;
    if (n == 0 || at + n > text.size()) return 0;
    for (size_t i = 1; i < n; ++i) {
        const auto c = static_cast<uint8_t>(text[at + i]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    const uint32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    length = n;
    return cp;
}

} // namespace

bool Utf8ToGbk(const std::string& utf8, std::string& gbk, size_t& badOffset) {
    gbk.clear();
    gbk.reserve(utf8.size());
    for (size_t at = 0; at < utf8.size();) {
        size_t length = 0;
        const uint32_t cp = DecodeUtf8(utf8, at, length);
        // GBK has no character outside the Basic Multilingual Plane.
        if (length == 0 || cp > 0xFFFF) {
            badOffset = at;
            return false;
        }
        if (cp < 0x80) {
            gbk += static_cast<char>(cp);
            at += length;
            continue;
        }
        const wchar_t wide = static_cast<wchar_t>(cp);
        char bytes[2];
        BOOL defaulted = FALSE;
        const int n =
            WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, &wide, 1, bytes, 2, nullptr, &defaulted);
        if (n <= 0 || defaulted) {
            badOffset = at;
            return false;
        }
        gbk.append(bytes, static_cast<size_t>(n));
        at += length;
    }
    return true;
}

void SystemLog(const std::string& text) {
    // The host runs with the GBK code page, so the text goes out as it is.
    const std::string line = "ZORWEX: " + text + "\n";
    OutputDebugStringA(line.c_str());
    char file[MAX_PATH];
    const DWORD n = GetEnvironmentVariableA("ZORWEX_SYSTEM_LOG", file, sizeof file);
    if (n == 0 || n >= sizeof file) return;
    HANDLE h = CreateFileA(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    if (GetFileType(h) == FILE_TYPE_DISK) {
        const std::string utf8 = GbkToUtf8(line);
        DWORD written = 0;
        WriteFile(h, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    }
    CloseHandle(h);
}

std::string SystemErrorText(uint32_t code) {
    char buffer[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, buffer, sizeof buffer, nullptr);
    std::string text(buffer, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (text.empty()) text = "unknown error";
    return text + " (error " + std::to_string(code) + ")";
}
