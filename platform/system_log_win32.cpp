#include "system_log.h"

#include "gbk_text.h"

#include <windows.h>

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
