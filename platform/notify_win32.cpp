// Operator notification on Windows: the host's operator message program, else
// a message box of our own on a worker thread.
#include "notify.h"

#include <windows.h>

#include <memory>
#include <string>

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

// What a worker owns: its copy of the text and a reference on the driver
// library, taken before the thread starts and dropped with
// FreeLibraryAndExitThread, so a host that unloads the driver while a box is
// still open does not pull the code out from under the thread.
struct BoxJob {
    std::string text;
    HMODULE self = nullptr;
};

DWORD WINAPI ShowMessageBox(LPVOID param) {
    HMODULE self = nullptr;
    {
        const std::unique_ptr<BoxJob> job(static_cast<BoxJob*>(param));
        if (job == nullptr) return static_cast<DWORD>(-1);
        self = job->self;
        MessageBoxA(nullptr, job->text.c_str(), kCaption, MB_OK);
    }
    if (self != nullptr) FreeLibraryAndExitThread(self, 0);
    return 0;
}

} // namespace

void NotifyOperator(const char* message) {
    try {
        std::string text = message != nullptr ? message : "";
        if (StartMessageProgram(text)) return;
        // The worker owns its copy of the text; the caller does not wait for
        // the operator to close the box.
        auto job = std::make_unique<BoxJob>();
        job->text = std::move(text);
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCSTR>(&ShowMessageBox), &job->self);
        const HANDLE worker = CreateThread(nullptr, 0, ShowMessageBox, job.get(), 0, nullptr);
        if (worker == nullptr) {
            // Nothing is shown; the copy and the reference are released.
            if (job->self != nullptr) FreeLibrary(job->self);
            return;
        }
        job.release();
        CloseHandle(worker);
    } catch (...) {
        // Out of memory or threads: nothing can be shown, and the caller
        // must go on regardless.
    }
}
