/*
 * Keeps a port's DCB and timeouts between Save and Restore, opening the port afresh in each call
 * and closing it before returning.
 */
#include "console.h"

#include <windows.h>

#include <cstdio>
#include <io.h>

namespace scan {

struct SavedLine::State {
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
};

bool ErrorIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

bool IsBusyError(uint32_t code) {
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
}

SavedLine::SavedLine() = default;
SavedLine::~SavedLine() = default;

namespace {

// Share mode 0 makes the open exclusive: it fails while another handle is open, and no other open
// succeeds until this one is closed.
HANDLE OpenPort(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

std::string ErrorText(DWORD code) {
    char text[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, text, sizeof text, nullptr);
    std::string out(text, n);
    // System messages end in a line break, which would split the caller's line. If no message is
    // found, n is 0 and just the error number is left.
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out + " (error " + std::to_string(code) + ")";
}

} // namespace

bool SavedLine::Save(const std::string& devicePath, bool& busy) {
    busy = false;
    m_state.reset();
    m_path = devicePath;
    const HANDLE h = OpenPort(devicePath);
    if (h == INVALID_HANDLE_VALUE) {
        busy = IsBusyError(GetLastError());
        return false;
    }
    auto state = std::make_unique<State>();
    // GetCommState needs the structure's size filled in beforehand.
    state->dcb.DCBlength = sizeof(DCB);
    const bool ok = GetCommState(h, &state->dcb) && GetCommTimeouts(h, &state->timeouts);
    CloseHandle(h);
    if (ok) m_state = std::move(state);
    return ok;
}

bool SavedLine::Restore(std::string& why) {
    if (!m_state) return true;
    const HANDLE h = OpenPort(m_path);
    if (h == INVALID_HANDLE_VALUE) {
        why = "cannot open it again: " + ErrorText(GetLastError());
        return false;
    }
    const bool ok = SetCommState(h, &m_state->dcb) && SetCommTimeouts(h, &m_state->timeouts);
    // Read before CloseHandle, which may change the last error.
    const DWORD error = ok ? 0 : GetLastError();
    CloseHandle(h);
    if (!ok) {
        why = "the port refused its earlier settings: " + ErrorText(error);
        return false;
    }
    // Dropped only on success, so a failed Restore can be tried again.
    m_state.reset();
    return true;
}

} // namespace scan
