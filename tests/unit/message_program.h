// Puts the MsgBox.exe stand-in (tools/msgbox) on the program search path, or
// takes every program off it, and reads back what the stand-in recorded.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace message_program {

#if defined(_WIN32)
constexpr char kListSeparator = ';';
inline std::string GetEnv(const char* name) {
    char value[32768];
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return (n > 0 && n < sizeof value) ? std::string(value, n) : std::string();
}
// The process environment block is what CreateProcessA hands to the child.
inline void SetEnv(const char* name, const std::string& value) {
    SetEnvironmentVariableA(name, value.c_str());
}
inline void UnsetEnv(const char* name) {
    SetEnvironmentVariableA(name, nullptr);
}
// <build>/tests/zorwex_unit_tests.exe -> <build>/tools/msgbox, as a path the
// Windows side understands.
inline std::string ToolDirectory() {
    char exe[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
    std::filesystem::path p(std::string(exe, n));
    return (p.parent_path().parent_path() / "tools" / "msgbox").string();
}
inline unsigned long ProcessId() {
    return GetCurrentProcessId();
}
#else
constexpr char kListSeparator = ':';
inline std::string GetEnv(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}
inline void SetEnv(const char* name, const std::string& value) {
    setenv(name, value.c_str(), 1);
}
inline void UnsetEnv(const char* name) {
    unsetenv(name);
}
inline std::string ToolDirectory() {
    return ZORWEX_TEST_BINARY_DIR "/tools/msgbox";
}
inline unsigned long ProcessId() {
    return static_cast<unsigned long>(getpid());
}
#endif

// What the stand-in records for a notification of this message.
inline std::string Recorded(const std::string& message) {
#if defined(_WIN32)
    return "MsgBox.exe " + message; // its whole command line
#else
    return message; // its single argument
#endif
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    return lines;
}

// Waits for at least count complete lines in the file. The bound only
// catches a program that never ran; it is no speed target.
inline std::vector<std::string> WaitForLines(const std::filesystem::path& path, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    std::vector<std::string> lines;
    while ((lines = Lines(ReadFile(path))).size() < count &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return lines;
}

// Scoped search path and record file for one test.
class Scope {
  public:
    enum Mode { kPresent, kMissing };
    explicit Scope(Mode mode) : m_oldPath(GetEnv("PATH")) {
        static int serial = 0;
        const std::string stem =
            "zorwex-msgbox-" + std::to_string(ProcessId()) + "-" + std::to_string(++serial);
        const auto tmp = std::filesystem::temp_directory_path();
        m_emptyDir = tmp / (stem + "-empty");
        std::filesystem::create_directories(m_emptyDir);
        m_log = tmp / (stem + ".log");
        std::filesystem::remove(m_log);
        // "Missing" leaves only an empty directory to search, so nothing of
        // the system's PATH can stand in for the program.
        SetEnv("PATH", mode == kPresent ? ToolDirectory() + kListSeparator + m_oldPath
                                        : m_emptyDir.string());
        SetEnv("ZORWEX_MSGBOX_LOG", m_log.string());
    }
    ~Scope() {
        SetEnv("PATH", m_oldPath);
        UnsetEnv("ZORWEX_MSGBOX_LOG");
        std::error_code ec;
        std::filesystem::remove(m_log, ec);
        std::filesystem::remove(m_emptyDir, ec);
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    const std::filesystem::path& Log() const { return m_log; }
    std::vector<std::string> WaitForLines(size_t count) const {
        return message_program::WaitForLines(m_log, count);
    }

  private:
    std::string m_oldPath;
    std::filesystem::path m_emptyDir;
    std::filesystem::path m_log;
};

} // namespace message_program
