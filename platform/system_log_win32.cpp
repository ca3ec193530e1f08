#include "system_log.h"

#include "gbk_text.h"

#include <windows.h>

namespace {

// "stderr" in any letter case.
bool IsStandardErrorName(const char* name) {
    const char* want = "stderr";
    for (; *want != '\0'; ++name, ++want)
        if ((*name >= 'A' && *name <= 'Z' ? *name - 'A' + 'a' : *name) != *want) return false;
    return *name == '\0';
}

} // namespace

void SystemLog(const std::string& text) {
    // The host runs with the GBK code page, so the text goes out as it is.
    const std::string line = "ZORWEX: " + text + "\n";
    OutputDebugStringA(line.c_str());
    char file[MAX_PATH];
    const DWORD n = GetEnvironmentVariableA("ZORWEX_SYSTEM_LOG", file, sizeof file);
    if (n == 0 || n >= sizeof file) return;
    const std::string utf8 = GbkToUtf8(line);
    DWORD written = 0;
    if (IsStandardErrorName(file)) {
        // The process's own standard error, whatever it is: a console, a
        // pipe or a file. Not closed: the process owns it.
        const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
        if (err != nullptr && err != INVALID_HANDLE_VALUE)
            WriteFile(err, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
        return;
    }
    // Appended to a file on a disk; a console (CONOUT$) or a pipe takes the
    // line as it comes. Other devices are not written.
    HANDLE h = CreateFileA(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A console refuses append-only access; plain write access on a disk
    // file would write at its start, so it serves devices only.
    bool appendOnly = true;
    if (h == INVALID_HANDLE_VALUE) {
        h = CreateFileA(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        appendOnly = false;
    }
    if (h == INVALID_HANDLE_VALUE) return;
    const DWORD type = GetFileType(h);
    if ((type == FILE_TYPE_DISK && appendOnly) || type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE)
        WriteFile(h, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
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
