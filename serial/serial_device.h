// The narrow interface between the paced exchange and one platform's serial
// device. Each platform implements it in serial_port_<platform>.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct LineSettings {
    std::string port;   // port name as configured (COM1, ttyUSB0, /dev/...)
    uint32_t baud = 9600;
    std::string parity; // parity text as configured
    uint8_t dataBits = 8;
    uint8_t stopBits = 1;
    uint32_t readTotalConstantMs = 100;
};

class SerialDevice {
  public:
    virtual ~SerialDevice() = default;
    // Opens and configures the device; false leaves nothing open.
    virtual bool Open(const LineSettings& settings) = 0;
    virtual void Close() = 0;
    // Aborts pending transfers and discards both queues.
    virtual void Purge() = 0;
    // Clears the device's error state.
    virtual void ClearError() = 0;
    // Hands count bytes to the device. False when it refused the write.
    virtual bool Write(const uint8_t* data, int32_t count) = 0;
    // One read of up to count bytes under the line's time-outs; returns the
    // number of bytes received (0 on silence, hang-up or error).
    virtual int32_t Read(uint8_t* buf, int32_t count) = 0;
};

std::unique_ptr<SerialDevice> MakeSerialDevice();
