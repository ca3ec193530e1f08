// What the scan needs of the console and of the port beyond the driver's
// serial layer: whether progress goes to a terminal, and the line's own
// settings, saved before the scan and put back after it, so that the scan
// leaves the port as it found it. One file per platform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace scan {

bool ErrorIsTerminal();

// The system's error code of a failed open that says another program holds
// the port.
bool IsBusyError(uint32_t code);

class SavedLine {
  public:
    SavedLine();
    ~SavedLine();
    SavedLine(const SavedLine&) = delete;
    SavedLine& operator=(const SavedLine&) = delete;
    // Reads the device's settings. False with busy set when another program
    // holds the device; false without it when the device cannot be read
    // (the driver's open then says why).
    bool Save(const std::string& devicePath, bool& busy);
    // Puts the saved settings back; false with the reason when that failed.
    bool Restore(std::string& why);

  private:
    struct State;
    std::unique_ptr<State> m_state;
    std::string m_path;
};

} // namespace scan
