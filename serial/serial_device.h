// The narrow interface between the paced exchange and one platform's serial
// device. Each platform implements it in serial_port_<platform>.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Line time-outs applied at every open. A read ends when its count has
// arrived, kReadIntervalMs after the last byte once one has arrived, or after
// kReadTotalPerByteMs x count + the port's constant in all; a write ends
// within kWriteTotalPerByteMs x count + kWriteTotalConstantMs.
constexpr uint32_t kReadIntervalMs = 200;
constexpr uint32_t kReadTotalPerByteMs = 6;
constexpr uint32_t kWriteTotalPerByteMs = 6;
constexpr uint32_t kWriteTotalConstantMs = 200;

// Parity codes as the Windows device control record numbers them.
enum class Parity : uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };

// The parity that a configured parity text selects; exact, case-sensitive
// comparison, anything unknown is no parity.
Parity ParityFromText(const std::string& text);

struct LineSettings {
    std::string port; // port name as configured (COM1, ttyUSB0, /dev/...)
    uint32_t baud = 9600;
    Parity parity = Parity::None; // checking is on for every parity but None
    uint8_t dataBits = 8;
    uint8_t stopBits = 1; // 1 or 2 are applied; anything else keeps the device's
    uint32_t readTotalConstantMs = 100;
};

// Why the latest open of a device failed, for the system log.
struct OpenFailure {
    std::string path;     // the device path that was tried
    std::string what;     // the step that failed
    std::string check;    // what the user should check
    uint32_t osError = 0; // errno or GetLastError, 0 when the step sets none
};

class SerialDevice {
  public:
    virtual ~SerialDevice() = default;
    // Opens and configures the device; false leaves nothing open and says
    // why in LastOpenFailure.
    virtual bool Open(const LineSettings& settings) = 0;
    virtual const OpenFailure& LastOpenFailure() const = 0;
    // Closes whatever is open; harmless on a closed device.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Aborts pending transfers and discards both queues.
    virtual void Purge() = 0;
    // Clears the device's error state.
    virtual void ClearError() = 0;
    // Hands count bytes to the device and waits for the write to complete
    // (or for the write time-out). False when the device refused the write or
    // the line failed; the device's error state is then already cleared.
    virtual bool Write(const uint8_t* data, int32_t count) = 0;
    // One read of up to count bytes under the line's time-outs; returns the
    // number of bytes received, which on a failing line is what arrived
    // before the failure.
    virtual int32_t Read(uint8_t* buf, int32_t count) = 0;
};

std::unique_ptr<SerialDevice> MakeSerialDevice();
