// Diagnostics for the integrator: the system log (syslog on POSIX, the
// debugger output on Windows). The host's own texts never go here, and
// these lines never reach the host, so they may name device paths and carry
// the operating system's error text.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// Writes one line; text is GBK, as every narrow text of the driver is.
// POSIX converts it to UTF-8 so that journald and terminals show it whole.
// When the environment variable ZORWEX_SYSTEM_LOG names a file, a terminal
// or a pipe (or is "stderr": the process's standard error), the line (UTF-8,
// with a newline) goes there as well: for hosts without a system log reader,
// for tools that show the lines to their user, and for tests of either build.
// A pipe that is full or has no reader drops the line instead of waiting.
void SystemLog(const std::string& text);

// The operating system's text for an error code (errno on POSIX,
// GetLastError on Windows), with the number, for a system log line.
std::string SystemErrorText(uint32_t code);

// Remembers the last reported state of one subject (a port, a file) so that a
// condition that repeats at every poll is logged once when it begins and
// once when it ends, never per attempt.
class StateLog {
  public:
    // Logs text when state differs from the last logged state; true if it
    // did. Lock-free, so a line that fails at every poll of several threads
    // still logs each change once.
    bool Report(int state, const std::string& text) {
        if (m_state.exchange(state) == state) return false;
        SystemLog(text);
        return true;
    }
    int Last() const { return m_state.load(); }

  private:
    std::atomic<int> m_state{0};
};
