// One shared serial line (CComPort) and the engine that owns its device
// (CSerialPort).
#pragma once

#include "serial_device.h"
#include "system_log.h"

#include <cstdint>
#include <memory>
#include <string>

// The largest read time-out constant a line takes from its equip row
// (time_out, in ms); a larger value is cut to it. A silent line costs a "#"
// point four reads of 6 x 1024 ms plus this constant each.
constexpr int32_t kMaxReadTimeOutMs = 60000;

class CSerialPort {
  public:
    CSerialPort();
    ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    uint32_t m_dwLastTick = 0;
    int32_t m_bOpen = 0;
    std::string m_strPort = "COM1";
    uint32_t m_dwBaud = 9600;
    std::string m_strParity = "F";
    uint8_t m_byDataBits = 8;
    uint8_t m_byStopBits = 1;
    uint32_t m_dwTimeOut = 100;

    void SetCommParams(const std::string& port, uint32_t baud, const std::string& parity,
                       uint8_t dataBits, uint8_t stopBits, uint32_t timeOut);
    int Open();
    int Close();

    int Write(const uint8_t* data, int32_t count);
    int32_t Read(uint8_t* buf, int32_t capacity, int wholeLength);
    int32_t ReadBlock(uint8_t* buf, int32_t count);
    void WaitInterval();
    void MarkActivity();

  private:
    // Writes a failed open (port name, device path, the system's error) to
    // the system log when it begins or its cause changes, and the open that
    // ends it: a closed port is retried at every poll.
    void ReportOpen();

    // The device behind the line; its platform layer keeps the handle, the
    // two completion records and the applied time-outs.
    std::unique_ptr<SerialDevice> m_device;
    StateLog m_openLog;
};

class CComPort {
  public:
    std::string m_strPort;
    int32_t m_nBaud = 0;
    std::string m_strParity;
    uint8_t m_byDataBits = 0;
    uint8_t m_byStopBits = 0;
    int32_t m_nTimeOut = 0;
    int32_t m_bOpen = 0;
    CSerialPort m_serial;

    int EnsureOpen();
    int Close();
};
