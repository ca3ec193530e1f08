#include "text.h"

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <vector>

namespace trace {

std::string GbkToUtf8(const std::string& gbk) {
    if (gbk.empty()) return gbk;
    const int size = static_cast<int>(gbk.size());
    const int wide = MultiByteToWideChar(936, 0, gbk.data(), size, nullptr, 0);
    if (wide <= 0) return gbk;
    std::vector<wchar_t> w(static_cast<size_t>(wide));
    MultiByteToWideChar(936, 0, gbk.data(), size, w.data(), wide);
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return gbk;
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, &out[0], n, nullptr, nullptr);
    return out;
}

void PrepareOutput() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

} // namespace trace
