// The serial device on a Windows COM port: overlapped transfers, the line's
// time-outs in COMMTIMEOUTS.
#include "cancel_signal.h"
#include "clock.h"
#include "device_hint.h"
#include "serial_device.h"

#include <windows.h>

#include <string>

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

// The errors with which a device that is gone answers: a USB adapter pulled
// out (bad command, device removed, access denied, general failure) and, as
// Wine reports a terminal whose far end closed, not ready (writes and the
// error state) and broken pipe (reads). Our own cancel or purge
// (ERROR_OPERATION_ABORTED) and a time-out are not among them.
bool SaysDeviceGone(DWORD error) {
    switch (error) {
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_REMOVED:
    case ERROR_ACCESS_DENIED:
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY:
    case ERROR_BROKEN_PIPE:
        return true;
    default:
        return false;
    }
}

void ApplyParity(Parity parity, DCB& dcb) {
    dcb.Parity = static_cast<BYTE>(parity);
    dcb.fParity = parity == Parity::None ? FALSE : TRUE;
}

class Win32SerialDevice final : public SerialDevice {
  public:
    explicit Win32SerialDevice(CancelSignal& cancel) : m_cancel(cancel) {}
    ~Win32SerialDevice() override { Close(); }

    bool Open(const LineSettings& settings) override {
        Close();
        m_lastError = 0;
        m_failure = OpenFailure{};
        m_failure.path = PathOf(settings.port);
        m_hComm.Reset(CreateFileA(m_failure.path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
        if (!m_hComm.Valid()) {
            const DWORD error = GetLastError();
            const std::string check = OpenFailureCheck(settings.port, m_failure.path, error);
            SetLastError(error);
            return Failed("the port cannot be opened", check);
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
        m_readTotalConstantMs = settings.readTotalConstantMs;

        DCB dcb{};
        dcb.DCBlength = sizeof(DCB);
        GetCommState(m_hComm.Get(), &dcb);
        dcb.BaudRate = settings.baud;
        dcb.ByteSize = settings.dataBits;
        if (settings.stopBits == 1) dcb.StopBits = ONESTOPBIT;
        if (settings.stopBits == 2) dcb.StopBits = TWOSTOPBITS;
        ApplyParity(settings.parity, dcb);
        if (!SetCommState(m_hComm.Get(), &dcb)) {
            return Failed("the port refused the line settings (" + std::to_string(settings.baud) +
                              " baud, " + std::to_string(settings.dataBits) + " data bits)",
                          "baud, parity and data_bit of the equip row");
        }

        m_ovWrite = OVERLAPPED{};
        m_ovRead = OVERLAPPED{};
        m_writeEvent.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        if (!m_writeEvent.Valid())
            return Failed("no event for the port's transfers", "the system's resources");
        m_readEvent.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        if (!m_readEvent.Valid())
            return Failed("no event for the port's transfers", "the system's resources");
        m_ovWrite.hEvent = m_writeEvent.Get();
        m_ovRead.hEvent = m_readEvent.Get();
        m_cancel.AttachWaitable();
        return true;
    }

    const OpenFailure& LastOpenFailure() const override { return m_failure; }

    void Close() override {
        m_loss = nullptr;
        m_hComm.Reset();
        m_readEvent.Reset();
        m_writeEvent.Reset();
        m_ovRead.hEvent = nullptr;
        m_ovWrite.hEvent = nullptr;
        m_cancel.DetachWaitable();
    }

    bool IsOpen() const override { return m_hComm.Valid(); }

    void Purge() override {
        if (m_hComm.Valid()) PurgeComm(m_hComm.Get(), kPurgeAll);
    }

    void ClearError() override {
        if (!m_hComm.Valid()) return;
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(m_hComm.Get(), &errors, &status))
            NoteFailure(GetLastError(), "error state");
    }

    bool Write(const uint8_t* data, int32_t count) override {
        if (!m_hComm.Valid() || count < 0 || m_cancel.IsSet()) return false;
        DWORD written = 0;
        if (WriteFile(m_hComm.Get(), data, static_cast<DWORD>(count), &written, &m_ovWrite))
            return true;
        const DWORD started = GetLastError();
        if (started != ERROR_IO_PENDING) {
            NoteFailure(started, "write");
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
            const DWORD error = GetLastError();
            if (error == ERROR_IO_INCOMPLETE) continue;
            // A write that failed on the line is reported as failed: nothing
            // went out that an answer could follow.
            NoteFailure(error, "write");
            ClearError();
            return false;
        }
    }

    int32_t Read(uint8_t* buf, int32_t count) override {
        if (!m_hComm.Valid() || buf == nullptr || count <= 0 || m_cancel.IsSet()) return 0;
        return ReadOnce(buf, count);
    }

    // The device's time-outs cannot end a read on the bytes' content, nor
    // wait for a first byte apart from the whole read; so the read is made
    // of requests for the bytes that the rule asks for, each under
    // time-outs of its own, and the line's own ones are restored after.
    int32_t Read(uint8_t* buf, int32_t count, const ReadLimits& limits) override {
        if (limits.answer == nullptr && limits.firstByteMs == 0) return Read(buf, count);
        if (!m_hComm.Valid() || buf == nullptr || count <= 0) return 0;
        const uint64_t totalMs =
            uint64_t{kReadTotalPerByteMs} * static_cast<uint32_t>(count) + m_readTotalConstantMs;
        const Deadline total(totalMs);
        const Deadline firstByte(
            limits.firstByteMs > 0 && limits.firstByteMs < totalMs ? limits.firstByteMs : totalMs);
        bool byRule = limits.answer != nullptr;
        int32_t got = 0;
        while (got < count && m_loss == nullptr && !m_cancel.IsSet()) {
            const int32_t want = NextReadSize(limits, buf, got, count - got, byRule);
            if (want <= 0) break;
            // A request after the first byte that gets nothing at all ends
            // within two intervals, not at the total time-out; one that
            // gets bytes ends one interval after its last.
            uint64_t budget = got == 0 ? firstByte.RemainingMs() : total.RemainingMs();
            if (got > 0 && budget > 2 * kReadIntervalMs) budget = 2 * kReadIntervalMs;
            if (budget == 0) break;
            COMMTIMEOUTS part = m_timeouts;
            part.ReadIntervalTimeout = kReadIntervalMs;
            part.ReadTotalTimeoutMultiplier = 0;
            part.ReadTotalTimeoutConstant = static_cast<DWORD>(budget);
            SetCommTimeouts(m_hComm.Get(), &part);
            const Deadline callEnd(budget);
            const int32_t n = ReadOnce(buf + got, want);
            got += n;
            if (n == 0) break; // nothing within the request's time: the line is silent
            if (n == want) continue;
            // Ended before its own time ran out: by the interval, so the line
            // fell silent after its last byte.
            if (callEnd.RemainingMs() > 1) break;
        }
        SetCommTimeouts(m_hComm.Get(), &m_timeouts);
        return got;
    }

    const char* Loss() const override { return m_loss; }
    uint32_t LastError() const override { return m_lastError; }
    std::string PathOf(const std::string& port) const override { return "\\\\.\\" + port; }
    // A COM name is the port's own, not a link that moves to another device.
    bool PathNamesAnotherDevice() const override { return false; }

  private:
    // One overlapped read of up to count bytes under the time-outs in force.
    int32_t ReadOnce(uint8_t* buf, int32_t count) {
        DWORD got = 0;
        if (ReadFile(m_hComm.Get(), buf, static_cast<DWORD>(count), &got, &m_ovRead))
            return static_cast<int32_t>(got);
        const DWORD started = GetLastError();
        if (started != ERROR_IO_PENDING) {
            NoteFailure(started, "read");
            ClearError();
            return 0;
        }
        // Cancelled or not, the read is collected: the bytes that arrived
        // before the cancel are its result (the abort is no loss).
        AwaitCompletion(m_ovRead);
        for (;;) {
            got = 0;
            if (GetOverlappedResult(m_hComm.Get(), &m_ovRead, &got, TRUE))
                return static_cast<int32_t>(got);
            const DWORD error = GetLastError();
            if (error == ERROR_IO_INCOMPLETE) continue;
            // Includes the time-out completion that Wine reports as an error
            // (ERROR_TIMEOUT) where Windows reports success: either way the
            // bytes that arrived are the result.
            NoteFailure(error, "read");
            ClearError();
            return static_cast<int32_t>(got);
        }
    }

    // Waits for a pending transfer together with the line's cancel event.
    // On a cancel, CancelIo aborts the transfers that this thread started,
    // which the line's lock makes the only ones on the device (CancelIoEx,
    // which reaches any thread's, does not exist on Windows XP), and the
    // result is false; the caller still collects the transfer's completion.
    bool AwaitCompletion(OVERLAPPED& ov) {
        if (m_cancel.Waitable() == -1) return true;
        const HANDLE waits[2] = {ov.hEvent, reinterpret_cast<HANDLE>(m_cancel.Waitable())};
        const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (woke != WAIT_OBJECT_0 + 1) return true;
        CancelIo(m_hComm.Get());
        return false;
    }

    void NoteFailure(DWORD error, const char* operation) {
        if (m_loss != nullptr || !SaysDeviceGone(error)) return;
        m_loss = operation; // the first sign is the one to report
        m_lastError = error;
    }

    // Records why the open failed, with the system's error of the failed
    // call, and closes what it left open; false.
    bool Failed(const std::string& what, const std::string& check) {
        m_failure.osError = GetLastError();
        m_lastError = m_failure.osError;
        m_failure.what = what;
        m_failure.check = check;
        Close();
        return false;
    }

    OpenFailure m_failure;

    CancelSignal& m_cancel;
    Handle m_hComm;
    Handle m_writeEvent;
    Handle m_readEvent;
    OVERLAPPED m_ovWrite{};
    OVERLAPPED m_ovRead{};
    COMMTIMEOUTS m_timeouts{};
    uint32_t m_readTotalConstantMs = 100;
    const char* m_loss = nullptr;
    uint32_t m_lastError = 0;
};

} // namespace

std::unique_ptr<SerialDevice> MakeSerialDevice(CancelSignal& cancel) {
    return std::make_unique<Win32SerialDevice>(cancel);
}
