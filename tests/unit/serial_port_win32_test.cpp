// The serial engine on a COM port under Wine, with the UPS simulator (a
// Linux program) at the far end, published as a COM port of the prefix.
#include "tests/contract/sim_line.h"

#include <string>

// The simulator behind the shared exchange cases, published as a COM port.
class SerialSim {
  public:
    bool Start(const std::string& profileText = "") {
        return m_line.Start(profileText, SimLine::Naming::ComPort);
    }
    size_t Requests() const { return m_line.Requests().size(); }
    void Stop() { m_line.Stop(); }
    std::string PortName() const { return m_line.PortName(); }
    bool Control(const std::string& line) { return m_line.Control(line); }
    bool Unplug() { return m_line.Unplug(); }
    bool Replug() { return m_line.Replug(); }
    const std::string& Error() const { return m_line.Error(); }

  private:
    SimLine m_line;
};

#include "tests/unit/serial_exchange_cases.h"

namespace {

using namespace serial_cases;

TEST(SerialOpen, MissingComDeviceFailsTheOpen) {
    // (Wine does not enforce the exclusive open of a COM device, so the
    // second-opener case is checked on the native build only.)
    CComPort missing;
    EXPECT_FALSE(OpenOn(missing, "COM199"));
    EXPECT_EQ(missing.m_bOpen, 0);
    EXPECT_EQ(missing.m_serial.m_bOpen, 0);
    EXPECT_EQ(missing.Close(), 0);
}

} // namespace
