// The UPS simulator (tools/upssim, a Linux program) as the far end of a
// serial line, for tests that go through the driver's entry points. The
// Linux build talks to it by its pseudo-terminal's path; the Windows build
// under Wine starts the same Linux program and names the line by its Z:
// path, which Wine opens as a serial device.
#pragma once

#include <memory>
#include <string>
#include <vector>

class SimLine {
  public:
    SimLine();
    ~SimLine();
    SimLine(const SimLine&) = delete;
    SimLine& operator=(const SimLine&) = delete;

    // How the driver names the line. Under Wine a COM port is the link of
    // that name in the prefix's dosdevices folder; the native build always
    // names the pseudo-terminal by its path.
    enum class Naming { Path, ComPort };

    // Starts the simulator with the profile text (empty: its built-in
    // answers) and waits for its readiness (bounded only to catch a hang).
    // False with Error() set.
    bool Start(const std::string& profileText, Naming naming = Naming::Path);
    // Stops it by its process id; safe to call twice.
    void Stop();

    // The port name to put into the equip row.
    std::string PortName() const;
    // One control command (fault, clear, set).
    bool Control(const std::string& line);
    // The line goes away as an unplugged adapter does (the driver's side
    // sees a hang-up, the port name leads nowhere), and comes back as a new
    // terminal under the same name. Both wait until the simulator has done
    // it (bounded only to catch a hang).
    bool Unplug();
    bool Replug();
    // The terminal behind the port name now (a POSIX path), or "".
    std::string Terminal() const;

    // Request frames received so far, as upper-case hex without blanks.
    std::vector<std::string> Requests() const;

    const std::string& Error() const { return m_error; }
    // Why the simulator cannot run here at all (empty when it can).
    static std::string Unavailable();

  private:
    bool ClaimTerminal();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::string m_error;
};
