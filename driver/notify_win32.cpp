// Operator notification on Windows: the host's operator message program, else
// a message box of our own on a worker thread.
#include "driver/notify.h"

#include <windows.h>

#include <string>
#include <thread>

namespace {

constexpr char kCommandPrefix[] = "MsgBox.exe "; // program name and one blank
constexpr char kCaption[] = "ZORWEX";

class ScopedHandle {
  public:
    explicit ScopedHandle(HANDLE h) : m_h(h) {}
    ~ScopedHandle() {
        if (m_h != nullptr && m_h != INVALID_HANDLE_VALUE) CloseHandle(m_h);
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;

  private:
    HANDLE m_h;
};

// Found the way the system finds a program named without a directory,
// starting with the directory of the host's executable. The message is the
// rest of the command line, as it stands.
bool StartMessageProgram(const std::string& text) {
    std::string commandLine = kCommandPrefix;
    commandLine += text;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    ScopedHandle processHandle(process.hProcess);
    ScopedHandle threadHandle(process.hThread);
    return true;
}

void ShowMessageBox(std::string text) {
    MessageBoxA(nullptr, text.c_str(), kCaption, MB_OK);
}

} // namespace

void NotifyOperator(const char* message) {
    try {
        std::string text = message != nullptr ? message : "";
        if (StartMessageProgram(text)) return;
        // The worker owns its copy of the text; the caller does not wait for
        // the operator to close the box.
        std::thread(ShowMessageBox, std::move(text)).detach();
    } catch (...) {
        // Out of memory or threads: nothing can be shown, and the caller
        // must go on regardless.
    }
}
