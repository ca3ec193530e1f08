// The serial engine's open/close and the paced exchange over it, on top of
// the platform's SerialDevice.
#include "com_port.h"

#include "clock.h"
#include "comm_trace.h"

#include <functional>

namespace {

// Chunked reads ask the device for at most this many bytes per pass.
constexpr int32_t kChunkBytes = 16;

// States of a line in the system log.
enum LineState { kLineUp = 0, kLineLost = 1, kLineReopenFailing = 2 };

// The step of a failed open, with the system's text when it gave one.
std::string FailureText(const OpenFailure& failure) {
    std::string text = failure.what;
    if (failure.osError != 0) text += ": " + SystemErrorText(failure.osError);
    return text;
}

// A number per cause of a failed open, for the system log's states.
int FailureCause(const OpenFailure& failure) {
    const size_t cause = std::hash<std::string>{}(failure.what) * 31u + failure.osError;
    return static_cast<int>(cause & 0x1FFFFFFFu);
}

} // namespace

int32_t NextReadSize(const ReadLimits& limits, const uint8_t* buf, int32_t got, int32_t room,
                     bool& byRule) {
    if (room <= 0) return 0;
    if (!byRule || limits.answer == nullptr) return room;
    const int32_t more = limits.answer(buf, got);
    if (more == 0) return 0;
    if (more < 0) {
        byRule = false;
        return room;
    }
    return more < room ? more : room;
}

Parity ParityFromText(const std::string& text) {
    if (text == "T" || text == "奇校验") return Parity::Odd;
    if (text == "E" || text == "偶校验") return Parity::Even;
    if (text == "M" || text == "标记") return Parity::Mark;
    if (text == "B" || text == "空格") return Parity::Space;
    return Parity::None;
}

CSerialPort::CSerialPort() : m_device(MakeSerialDevice(m_cancel)) {}

// The device closes with its owner: a handle never outlives the engine.
CSerialPort::~CSerialPort() = default;

void CSerialPort::SetCommParams(const std::string& port, uint32_t baud, const std::string& parity,
                                uint8_t dataBits, uint8_t stopBits, uint32_t timeOut) {
    m_strPort = port;
    m_dwBaud = baud;
    m_strParity = parity;
    m_byDataBits = dataBits;
    m_byStopBits = stopBits;
    m_dwTimeOut = timeOut;
}

int CSerialPort::Open() {
    if (m_bOpen) return m_bOpen;
    LineSettings settings;
    settings.port = m_strPort;
    settings.baud = m_dwBaud;
    settings.parity = ParityFromText(m_strParity);
    settings.dataBits = m_byDataBits;
    settings.stopBits = m_byStopBits;
    settings.readTotalConstantMs = m_dwTimeOut;
    SetOpen(m_device->Open(settings) ? 1 : 0);
    if (m_bOpen) {
        if (m_bOpenedBefore) m_stats.reopens.Add();
        m_bOpenedBefore = true;
    }
    if (m_bLost) {
        if (m_bOpen) {
            m_bLost = 0;
            m_lineLog.Report(kLineUp,
                             DeviceName() + ": the device is back; the port is open again");
        } else {
            // A new cause (the path gone, then a file or a folder in its
            // place) is a new line; the same cause again is not.
            const OpenFailure& failure = m_device->LastOpenFailure();
            m_lineLog.Report(kLineReopenFailing | (FailureCause(failure) << 2),
                             DeviceName() + ": cannot open the device again (" +
                                 FailureText(failure) +
                                 "); tried again at every poll until it is back");
        }
    } else {
        ReportOpen();
    }
    return m_bOpen;
}

void CSerialPort::ReportOpen() {
    const OpenFailure& failure = m_device->LastOpenFailure();
    const std::string where = DeviceName();
    if (m_bOpen) {
        m_openLog.Report(0, where + " is open again");
        return;
    }
    const std::string text = where + ": " + FailureText(failure) + "; check " + failure.check;
    // One state per cause; never 0, which stands for open.
    m_openLog.Report(FailureCause(failure) | 1, text);
}

int CSerialPort::Close() {
    if (m_bOpen && m_device->IsOpen()) {
        m_device->Purge();
        m_device->Close();
    }
    SetOpen(0);
    m_bLost = 0;
    return 1;
}

std::string CSerialPort::DeviceName() const {
    return "port " + m_strPort + " (" + m_device->PathOf(m_strPort) + ")";
}

void CSerialPort::CheckLoss() {
    const char* what = m_device->Loss();
    if (what == nullptr) return;
    const uint32_t error = m_device->LastError();
    std::string text = DeviceName() + ": the device is gone (" + what;
    if (error != 0) text += ": " + SystemErrorText(error);
    text += "); the port is closed and opened again at the next poll";
    m_lineLog.Report(kLineLost, text);
    // Closing is what lets a replugged adapter take its name again.
    m_device->Close();
    SetOpen(0);
    m_bLost = 1;
}

bool CSerialPort::FollowMovedPath() {
    if (!m_bOpen || !m_device->PathNamesAnotherDevice()) return false;
    SystemLog(DeviceName() +
              ": no answer from the open device, and the path now names another one; the port "
              "is opened again on that device");
    m_device->Close();
    m_bOpen = 0;
    Open();
    return true;
}

void CSerialPort::WaitInterval() {
    // Unsigned arithmetic gives the true short difference across a wrap.
    const uint32_t elapsed = TickCount() - m_dwLastTick;
    if (elapsed < m_timing.pacingMs) m_cancel.Sleep(m_timing.pacingMs - elapsed);
}

void CSerialPort::MarkActivity() {
    m_dwLastTick = TickCount();
}

int CSerialPort::Write(const uint8_t* data, int32_t count) {
    if (!m_bOpen || count < 0 || (data == nullptr && count > 0)) return 0;
    WaitInterval();
    if (Cancelled()) return 0;
    // Late or unsolicited bytes of earlier exchanges must not be taken for
    // the answer to this request.
    m_device->Purge();
    if (!m_device->Write(data, count)) {
        CheckLoss();
        // A device replugged since the last exchange is found here, at the
        // first write on the old descriptor: it is already back, so the
        // write is made once more on the device opened again.
        if (!m_bLost || !Open()) return 0;
        if (!m_device->Write(data, count)) {
            CheckLoss();
            return 0;
        }
    }
    TraceLineTraffic(data, count, 1);
    MarkActivity();
    return 1;
}

int32_t CSerialPort::ReadBlock(uint8_t* buf, int32_t count) {
    if (!m_bOpen || buf == nullptr || count <= 0) return 0;
    const int32_t got = m_device->Read(buf, count);
    CheckLoss();
    if (got < 0) return 0;
    return got > count ? count : got;
}

int32_t CSerialPort::ReadAnswer(uint8_t* buf, int32_t capacity, AnswerRule rule) {
    const ReadLimits limits{m_timing.replyTimeoutMs, rule};
    if (limits.firstByteMs == 0 && limits.answer == nullptr) return Read(buf, capacity, 1);
    if (m_bOpen) {
        m_device->ClearError();
        CheckLoss();
    }
    int32_t total = 0;
    if (m_bOpen && capacity > 0 && buf != nullptr) {
        total = m_device->Read(buf, capacity, limits);
        CheckLoss();
        if (total < 0) total = 0;
        if (total > capacity) total = capacity;
    }
    if (total > 0) MarkActivity();
    TraceLineTraffic(buf, total, 0);
    return total;
}

int32_t CSerialPort::Read(uint8_t* buf, int32_t capacity, int wholeLength) {
    if (m_bOpen) {
        m_device->ClearError();
        CheckLoss();
    }
    int32_t total = 0;
    if (capacity > 0 && buf != nullptr) {
        if (wholeLength) {
            total = ReadBlock(buf, capacity);
        } else {
            while (total < capacity) {
                const int32_t room = capacity - total;
                const int32_t ask = room < kChunkBytes ? room : kChunkBytes;
                const int32_t got = ReadBlock(buf + total, ask);
                total += got;
                if (got < ask) break;
            }
        }
    }
    if (total > 0) MarkActivity();
    TraceLineTraffic(buf, total, 0);
    return total;
}

int CComPort::EnsureOpen() {
    if (m_bOpen && !m_serial.m_bOpen) m_bOpen = 0; // its device went away
    if (m_bOpen) return m_bOpen;
    // A negative [time_out] would turn into a read time-out of about 49 days
    // on a silent line, hanging the host's polling thread: it counts as 0. A
    // huge one would block the line for weeks: it is cut to the maximum.
    const int32_t bounded = m_nTimeOut > kMaxReadTimeOutMs ? kMaxReadTimeOutMs : m_nTimeOut;
    const uint32_t timeOut = bounded < 0 ? 0u : static_cast<uint32_t>(bounded);
    m_serial.SetCommParams(m_strPort, static_cast<uint32_t>(m_nBaud), m_strParity, m_byDataBits,
                           m_byStopBits, timeOut);
    m_serial.m_timing = m_timing;
    if (m_serial.Open()) m_bOpen = 1;
    return m_bOpen;
}

int CComPort::Close() {
    if (m_bOpen && m_serial.Close()) m_bOpen = 0;
    // A port closed by a loss forgets it: the next open is a first one.
    if (!m_bOpen) m_serial.m_bLost = 0;
    return m_bOpen;
}
