// The serial device on a Windows COM port: overlapped transfers, the line's
// time-outs in COMMTIMEOUTS.
#include "cancel_signal.h"
#include "serial_device.h"

#include <windows.h>

namespace {

constexpr DWORD kEventMask = EV_RXCHAR | EV_TXEMPTY; // 5
constexpr DWORD kQueueBytes = 4096;
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR; // 0x0F

// Owns one kernel handle; "none" and the invalid-handle value both mean
// nothing is held.
class Handle {
  public:
    Handle() = default;
    ~Handle() { Reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE Get() const { return m_h; }
    bool Valid() const { return m_h != nullptr && m_h != INVALID_HANDLE_VALUE; }
    void Reset(HANDLE h = nullptr) {
        if (Valid()) CloseHandle(m_h);
        m_h = h;
    }

  private:
    HANDLE m_h = nullptr;
};

void ApplyParity(Parity parity, DCB& dcb) {
    dcb.Parity = static_cast<BYTE>(parity);
    dcb.fParity = parity == Parity::None ? FALSE : TRUE;
}

class Win32SerialDevice final : public SerialDevice {
  public:
    explicit Win32SerialDevice(const CancelSignal& cancel) : m_cancel(cancel) {}
    ~Win32SerialDevice() override { Close(); }

    bool Open(const LineSettings& settings) override {
        Close();
        const std::string name = "\\\\.\\" + settings.port;
        m_hComm.Reset(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
        if (!m_hComm.Valid()) {
            m_hComm.Reset();
            return false;
        }
        // Only the device open, the settings and the two events decide
        // success; the calls in between are best effort.
        SetCommMask(m_hComm.Get(), kEventMask);
        SetupComm(m_hComm.Get(), kQueueBytes, kQueueBytes);
        PurgeComm(m_hComm.Get(), kPurgeAll);

        m_timeouts = COMMTIMEOUTS{};
        m_timeouts.ReadIntervalTimeout = kReadIntervalMs;
        m_timeouts.ReadTotalTimeoutMultiplier = kReadTotalPerByteMs;
        m_timeouts.ReadTotalTimeoutConstant = settings.readTotalConstantMs;
        m_timeouts.WriteTotalTimeoutMultiplier = kWriteTotalPerByteMs;
        m_timeouts.WriteTotalTimeoutConstant = kWriteTotalConstantMs;
        SetCommTimeouts(m_hComm.Get(), &m_timeouts);

        DCB dcb{};
        dcb.DCBlength = sizeof(DCB);
        GetCommState(m_hComm.Get(), &dcb);
        dcb.BaudRate = settings.baud;
        dcb.ByteSize = settings.dataBits;
        if (settings.stopBits == 1) dcb.StopBits = ONESTOPBIT;
        if (settings.stopBits == 2) dcb.StopBits = TWOSTOPBITS;
        ApplyParity(settings.parity, dcb);
        if (!SetCommState(m_hComm.Get(), &dcb)) {
            m_hComm.Reset();
            return false;
        }

        m_ovWrite = OVERLAPPED{};
        m_ovRead = OVERLAPPED{};
        m_writeEvent.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        if (!m_writeEvent.Valid()) {
            Close();
            return false;
        }
        m_readEvent.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        if (!m_readEvent.Valid()) {
            Close();
            return false;
        }
        m_ovWrite.hEvent = m_writeEvent.Get();
        m_ovRead.hEvent = m_readEvent.Get();
        return true;
    }

    void Close() override {
        m_hComm.Reset();
        m_readEvent.Reset();
        m_writeEvent.Reset();
        m_ovRead.hEvent = nullptr;
        m_ovWrite.hEvent = nullptr;
    }

    bool IsOpen() const override { return m_hComm.Valid(); }

    void Purge() override {
        if (m_hComm.Valid()) PurgeComm(m_hComm.Get(), kPurgeAll);
    }

    void ClearError() override {
        if (!m_hComm.Valid()) return;
        DWORD errors = 0;
        COMSTAT status{};
        ClearCommError(m_hComm.Get(), &errors, &status);
    }

    bool Write(const uint8_t* data, int32_t count) override {
        if (!m_hComm.Valid() || count < 0 || m_cancel.IsSet()) return false;
        DWORD written = 0;
        if (WriteFile(m_hComm.Get(), data, static_cast<DWORD>(count), &written, &m_ovWrite))
            return true;
        if (GetLastError() != ERROR_IO_PENDING) {
            ClearError();
            return false;
        }
        if (!AwaitCompletion(m_ovWrite)) {
            // Cancelled: collect the aborted write before its record is reused.
            GetOverlappedResult(m_hComm.Get(), &m_ovWrite, &written, TRUE);
            return false;
        }
        for (;;) {
            if (GetOverlappedResult(m_hComm.Get(), &m_ovWrite, &written, TRUE)) return true;
            if (GetLastError() == ERROR_IO_INCOMPLETE) continue;
            // A write that failed on the line is reported as failed: nothing
            // went out that an answer could follow.
            ClearError();
            return false;
        }
    }

    int32_t Read(uint8_t* buf, int32_t count) override {
        if (!m_hComm.Valid() || buf == nullptr || count <= 0 || m_cancel.IsSet()) return 0;
        DWORD got = 0;
        if (ReadFile(m_hComm.Get(), buf, static_cast<DWORD>(count), &got, &m_ovRead))
            return static_cast<int32_t>(got);
        if (GetLastError() != ERROR_IO_PENDING) {
            ClearError();
            return 0;
        }
        // Cancelled or not, the read is collected: the bytes that arrived
        // before the cancel are its result.
        AwaitCompletion(m_ovRead);
        for (;;) {
            got = 0;
            if (GetOverlappedResult(m_hComm.Get(), &m_ovRead, &got, TRUE))
                return static_cast<int32_t>(got);
            if (GetLastError() == ERROR_IO_INCOMPLETE) continue;
            // Includes the time-out completion that Wine reports as an error
            // (ERROR_TIMEOUT) where Windows reports success: either way the
            // bytes that arrived are the result.
            ClearError();
            return static_cast<int32_t>(got);
        }
    }

  private:
    // Waits for a pending transfer together with the line's cancel event.
    // On a cancel, CancelIo aborts the transfers that this thread started,
    // which the line's lock makes the only ones on the device (CancelIoEx,
    // which reaches any thread's, does not exist on Windows XP), and the
    // result is false; the caller still collects the transfer's completion.
    bool AwaitCompletion(OVERLAPPED& ov) {
        const HANDLE cancel = reinterpret_cast<HANDLE>(m_cancel.Waitable());
        if (m_cancel.Waitable() == -1) return true;
        const HANDLE waits[2] = {ov.hEvent, cancel};
        const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (woke != WAIT_OBJECT_0 + 1) return true;
        CancelIo(m_hComm.Get());
        return false;
    }

    const CancelSignal& m_cancel;
    Handle m_hComm;
    Handle m_writeEvent;
    Handle m_readEvent;
    OVERLAPPED m_ovWrite{};
    OVERLAPPED m_ovRead{};
    COMMTIMEOUTS m_timeouts{};
};

} // namespace

std::unique_ptr<SerialDevice> MakeSerialDevice(const CancelSignal& cancel) {
    return std::make_unique<Win32SerialDevice>(cancel);
}
