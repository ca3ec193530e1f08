// One shared serial line (CComPort) and the engine that owns its device
// (CSerialPort).
#pragma once

#include "cancel_signal.h"
#include "fair_lock.h"
#include "line_stats.h"
#include "serial_device.h"
#include "sync.h"
#include "system_log.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// The largest read time-out constant a line takes from its equip row
// (time_out, in ms): one day. A larger value is cut to it to bound what a
// mistyped value costs: a silent line costs a "#" point four reads of
// 6 x 1024 ms plus this constant each, about 99 days with INT32_MAX and
// about four with the cap. (The 32 bits of the system's time-outs need no
// cap: 6 x 1024 + INT32_MAX fits in them; the assertion below keeps even a
// 64 KB read clear of the value that means "wait forever".)
constexpr int32_t kMaxReadTimeOutMs = 86400000;
static_assert(uint64_t{kReadTotalPerByteMs} * 65536 + kMaxReadTimeOutMs < 0xFFFFFFFFu,
              "a read of up to 64 KB must keep its total time-out within 32 bits");

// How one line paces its requests and waits for answers beyond what every
// line does; the defaults are the timing every line has without settings.
struct LineTiming {
    uint32_t pacingMs = 200;     // least gap after the line's last activity before a request
    uint32_t replyTimeoutMs = 0; // longest wait for an answer's first byte; 0: the read's total
};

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
    LineTiming m_timing;
    // 1 while the engine is closed because its device went away; the next
    // open then reports whether the device came back.
    int32_t m_bLost = 0;
    // The line's counts for the metrics file; written by the line's holder.
    LineStats m_stats;

    void SetCommParams(const std::string& port, uint32_t baud, const std::string& parity,
                       uint8_t dataBits, uint8_t stopBits, uint32_t timeOut);
    int Open();
    int Close();

    int Write(const uint8_t* data, int32_t count);
    int32_t Read(uint8_t* buf, int32_t capacity, int wholeLength);
    int32_t ReadBlock(uint8_t* buf, int32_t count);
    // A whole-length read of one answer under the line's timing: ended early
    // by the reply time-out when nothing comes, and by the rule once the
    // bytes are a whole answer. Without either it is Read(buf, capacity, 1).
    int32_t ReadAnswer(uint8_t* buf, int32_t capacity, AnswerRule rule);
    void WaitInterval();
    void MarkActivity();
    // Why the latest open failed, and the device a port name opens: for a
    // tool that reports to a person rather than to the system log.
    const OpenFailure& LastOpenFailure() const { return m_device->LastOpenFailure(); }
    std::string DevicePath() const { return m_device->PathOf(m_strPort); }

    // After an exchange failed all its attempts: when the port's path now
    // names another device than the open one, closes the port and opens it
    // on that device (logged once per move); true if it moved.
    bool FollowMovedPath();

    // Cancelling the line, from any thread: its waits (pacing, transfers,
    // pauses) end at once and its writes and reads fail until Resume. A
    // transfer in progress is cancelled by the thread that started it.
    void Cancel() { m_cancel.Set(); }
    void Resume() { m_cancel.Reset(); }
    bool Cancelled() const { return m_cancel.IsSet(); }
    // Pauses ms milliseconds unless the line is cancelled; false if it was.
    bool Pause(uint32_t ms) { return m_cancel.Sleep(ms); }

    // m_bOpen as a thread that does not hold the line may read it: whether
    // the engine was open when its holder last opened, closed or lost it.
    bool OpenNow() const { return m_openNow.load(std::memory_order_acquire); }

  private:
    // Every change of m_bOpen goes through here, so that OpenNow follows it.
    void SetOpen(int32_t open) {
        m_bOpen = open;
        m_openNow.store(open != 0, std::memory_order_release);
    }
    std::atomic<bool> m_openNow{false};
    // An open has succeeded before: the next one is a reopen.
    bool m_bOpenedBefore = false;

    // Writes a failed open (port name, device path, the system's error) to
    // the system log when it begins or its cause changes, and the open that
    // ends it: a closed port is retried at every poll.
    void ReportOpen();

    // Closes the engine when its device reported that it is gone.
    void CheckLoss();
    std::string DeviceName() const;

    // The line's loss, failing reopens and return, each logged once.
    StateLog m_lineLog;
    // Before the device, which watches it in every wait.
    CancelSignal m_cancel;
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
    LineTiming m_timing; // handed to the engine at every open, like the settings
    CSerialPort m_serial;
    // The line's lock: held for an exchange, and to open or close the port;
    // every member above and the engine belong to its holder. Exchanges on
    // one line take turns in the order they asked for it, so they never
    // overlap on the wire and keep the line's pacing, and a thread that polls
    // a dead UPS back to back cannot keep the line from the others. Calls on
    // different lines run side by side. Third in the driver's lock order
    // (driver/equip_driver.h): after the gate and the load lock, before the
    // equipments' locks and the list, info and trace locks.
    FairLock m_line;

    // Also notices an engine that closed on a lost device, which then opens
    // again here. Under m_line.
    int EnsureOpen();
    // Whether the port is open, for a read that makes no exchange and so
    // does not take the line: no lock, one atomic load. False sends the read
    // to the line, to open the port (or learn that it stays closed).
    bool OpenNow() const { return m_serial.OpenNow(); }
    // The port is closed because its device went away and has not come back.
    bool Lost() const { return m_serial.m_bLost != 0; }
    int Close();
};
