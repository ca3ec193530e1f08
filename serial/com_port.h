// One shared serial line (CComPort) and the engine that owns its device
// (CSerialPort).
#pragma once

#include "cancel_signal.h"
#include "serial_device.h"
#include "sync.h"

#include <cstdint>
#include <memory>
#include <string>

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

    // Cancelling the line, from any thread: its waits (pacing, transfers,
    // pauses) end at once and its writes and reads fail until Resume. A
    // transfer in progress is cancelled by the thread that started it.
    void Cancel() { m_cancel.Set(); }
    void Resume() { m_cancel.Reset(); }
    bool Cancelled() const { return m_cancel.IsSet(); }
    // Pauses ms milliseconds unless the line is cancelled; false if it was.
    bool Pause(uint32_t ms) { return m_cancel.Sleep(ms); }

  private:
    // Before the device, which watches it in every wait.
    CancelSignal m_cancel;
    // The device behind the line; its platform layer keeps the handle, the
    // two completion records and the applied time-outs.
    std::unique_ptr<SerialDevice> m_device;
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
    // The line's lock: a point read holds it for the state of its equipment
    // (every equipment on the line shares it) and for the exchange, so calls
    // on one line run one after another and calls on different lines side by
    // side. Opening and closing the port take it too.
    Mutex m_lock;

    int EnsureOpen();
    int Close();
};
