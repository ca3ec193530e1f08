// The serial device on a POSIX terminal: termios for the line settings, poll
// with monotonic deadlines for the line time-outs.
#include "cancel_signal.h"
#include "clock.h"
#include "device_hint.h"
#include "line_rate_posix.h"
#include "port_path.h"
#include "serial_device.h"
#include "termios_config.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

struct BaudCode {
    uint32_t baud;
    speed_t code;
};

constexpr BaudCode kBaudCodes[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool SpeedFor(uint32_t baud, speed_t& code) {
    for (const BaudCode& entry : kBaudCodes) {
        if (entry.baud == baud) {
            code = entry.code;
            return true;
        }
    }
    return false;
}

bool ApplyParity(Parity parity, termios& tio) {
    tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD);
#ifdef CMSPAR
    tio.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
    tio.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    switch (parity) {
    case Parity::None:
        return true;
    case Parity::Odd:
        tio.c_cflag |= PARENB | PARODD;
        break;
    case Parity::Even:
        tio.c_cflag |= PARENB;
        break;
    case Parity::Mark:
    case Parity::Space:
#ifdef CMSPAR
        tio.c_cflag |= PARENB | CMSPAR | (parity == Parity::Mark ? PARODD : 0);
        break;
#else
        // A system without stick parity cannot take the setting.
        return false;
#endif
    }
    tio.c_iflag |= INPCK;
    return true;
}

bool ApplyDataBits(uint8_t bits, termios& tio) {
    tcflag_t size = 0;
    switch (bits) {
    case 5:
        size = CS5;
        break;
    case 6:
        size = CS6;
        break;
    case 7:
        size = CS7;
        break;
    case 8:
        size = CS8;
        break;
    default:
        return false;
    }
    tio.c_cflag = (tio.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | size;
    return true;
}

} // namespace

bool IsClassicRate(uint32_t baud) {
    speed_t speed = 0;
    return SpeedFor(baud, speed);
}

bool ConfigureTermios(const LineSettings& settings, termios& tio) {
    speed_t speed = 0;
    if (!SpeedFor(settings.baud, speed)) {
        // Rate 0 hangs a line up; any other rate is set afterwards through
        // SetAnyLineRate, over this placeholder.
        if (settings.baud == 0) return false;
        speed = B38400;
    }
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (!ApplyDataBits(settings.dataBits, tio) || !ApplyParity(settings.parity, tio)) return false;
    if (settings.stopBits == 1) tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    if (settings.stopBits == 2) tio.c_cflag |= CSTOPB;
    return cfsetispeed(&tio, speed) == 0 && cfsetospeed(&tio, speed) == 0;
}

namespace {

// What a path that is no terminal names, for the system log.
const char* KindOf(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return "not a terminal";
    if (S_ISREG(st.st_mode)) return "a regular file";
    if (S_ISFIFO(st.st_mode)) return "a pipe";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISBLK(st.st_mode)) return "a block device";
    if (S_ISCHR(st.st_mode)) return "a character device that is not a terminal";
    return "not a terminal";
}

int PollTimeout(uint64_t ms) {
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

class PosixSerialDevice final : public SerialDevice {
  public:
    explicit PosixSerialDevice(CancelSignal& cancel) : m_cancel(cancel) {}
    ~PosixSerialDevice() override { Close(); }

    bool Open(const LineSettings& settings) override {
        Close();
        m_lastError = 0;
        const OpenFailure previous = m_failure;
        m_failure = OpenFailure{};
        m_failure.path = DevicePathForPort(settings.port);
        // A hint may look through every process (who holds the device); a
        // line that fails the same way at every poll reuses the first one.
        const auto hint = [&](const char* what, int error, auto compute) {
            if (previous.what == what && previous.path == m_failure.path &&
                previous.osError == static_cast<uint32_t>(error))
                return previous.check;
            return std::string(compute());
        };
        const int fd = ::open(m_failure.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            const char* const what = "the device cannot be opened";
            return Failed(what,
                          hint(what, error,
                               [&] {
                                   return OpenFailureCheck(settings.port, m_failure.path,
                                                           static_cast<uint32_t>(error));
                               }),
                          error);
        }
        m_fd = fd;
        // A path that names a file, a pipe or a device of another kind opens
        // too; only a terminal is a serial line.
        if (!isatty(m_fd)) {
            return Failed(std::string("not a serial device (") + KindOf(m_fd) + ")",
                          "that the path names a serial device such as /dev/ttyUSB0, and that "
                          "[PORTS] in Module.ini maps the port to it",
                          0);
        }
        // Exclusive like a COM device: a second opener, in this process or
        // another, fails while we hold the line.
        if (flock(m_fd, LOCK_EX | LOCK_NB) != 0 || ioctl(m_fd, TIOCEXCL) != 0) {
            const int error = errno;
            // Closed before the holders are looked for, so that our own
            // descriptor is not named among them; and without Close's
            // TIOCNXCL, which would take the holder's exclusive use away.
            ::close(m_fd);
            m_fd = -1;
            const char* const what = "the device is in use";
            return Failed(what, hint(what, error, [&] { return DeviceBusyCheck(m_failure.path); }),
                          error);
        }
        if (!Configure(settings)) return false;
        m_readTotalConstantMs = settings.readTotalConstantMs;
        // The cancel pipe exists while a device is open: a port that never
        // opens costs no descriptor.
        m_cancel.AttachWaitable();
        return true;
    }

    const OpenFailure& LastOpenFailure() const override { return m_failure; }

    void Close() override {
        m_loss = nullptr;
        m_cancel.DetachWaitable();
        if (m_fd < 0) return;
        // The exclusive flag outlives our descriptor on the terminal; clear
        // it so that a later open (ours included) is not refused.
        ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);
        m_fd = -1;
    }

    bool IsOpen() const override { return m_fd >= 0; }

    void Purge() override {
        if (m_fd >= 0) tcflush(m_fd, TCIOFLUSH);
    }

    // A terminal keeps no error state that blocks further transfers.
    void ClearError() override {}

    bool Write(const uint8_t* data, int32_t count) override {
        if (m_fd < 0 || count < 0 || m_cancel.IsSet()) return false;
        const Deadline deadline(uint64_t{kWriteTotalPerByteMs} * static_cast<uint32_t>(count) +
                                kWriteTotalConstantMs);
        int32_t sent = 0;
        while (sent < count) {
            const ssize_t n = ::write(m_fd, data + sent, static_cast<size_t>(count - sent));
            if (n > 0) {
                sent += static_cast<int32_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) {
                NoteFailure(errno, "write");
                return false;
            }
            const uint64_t wait = deadline.RemainingMs();
            if (wait == 0) return true; // cut short by the write time-out: still done
            pollfd p{m_fd, POLLOUT, 0};
            if (PollDevice(p, wait) < 0 && errno != EINTR) return false;
            if (p.revents & (POLLHUP | POLLERR)) {
                NoteLoss(0, "hang-up on write");
                return false;
            }
            if (p.revents & POLLNVAL) return false;
        }
        // The write completes when the bytes have left the output queue, as a
        // COM device's write does, so that pacing counts from the line.
        int queued = 0;
        while (ioctl(m_fd, TIOCOUTQ, &queued) == 0 && queued > 0 && !deadline.Expired())
            if (!m_cancel.Sleep(1)) return false;
        return true;
    }

    int32_t Read(uint8_t* buf, int32_t count) override { return Read(buf, count, ReadLimits{}); }

    int32_t Read(uint8_t* buf, int32_t count, const ReadLimits& limits) override {
        if (m_fd < 0 || buf == nullptr || count <= 0 || m_cancel.IsSet()) return 0;
        const Deadline total(uint64_t{kReadTotalPerByteMs} * static_cast<uint32_t>(count) +
                             m_readTotalConstantMs);
        const Deadline firstByte(limits.firstByteMs);
        Deadline interval(kReadIntervalMs);
        bool byRule = limits.answer != nullptr;
        int32_t got = 0;
        while (got < count) {
            // Never more than the rule allows, so that a read ended by the
            // rule holds exactly the answer.
            const int32_t want = NextReadSize(limits, buf, got, count - got, byRule);
            if (want <= 0) break;
            uint64_t wait = total.RemainingMs();
            if (got == 0 && limits.firstByteMs > 0 && firstByte.RemainingMs() < wait)
                wait = firstByte.RemainingMs();
            if (got > 0 && interval.RemainingMs() < wait) wait = interval.RemainingMs();
            if (wait == 0) break;
            pollfd p{m_fd, POLLIN, 0};
            const int r = PollDevice(p, wait);
            if (r < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (r == 0) continue;
            if (p.revents & POLLIN) {
                const ssize_t n = ::read(m_fd, buf + got, static_cast<size_t>(want));
                if (n > 0) {
                    got += static_cast<int32_t>(n);
                    interval.Restart(kReadIntervalMs);
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                // A terminal reads 0 only once the other side has hung up.
                if (n == 0)
                    NoteLoss(0, "hang-up on read (end of file)");
                else
                    NoteFailure(errno, "read");
                break;
            }
            if (p.revents & (POLLHUP | POLLERR)) {
                NoteLoss(0, "hang-up on read");
                break;
            }
            if (p.revents & POLLNVAL) break;
        }
        return got;
    }

    const char* Loss() const override { return m_loss; }
    uint32_t LastError() const override { return m_lastError; }
    std::string PathOf(const std::string& port) const override { return DevicePathForPort(port); }

    bool PathNamesAnotherDevice() const override {
        if (m_fd < 0) return false;
        struct stat now {};
        struct stat open {};
        if (::stat(m_failure.path.c_str(), &now) != 0 || fstat(m_fd, &open) != 0) return false;
        return now.st_dev != open.st_dev || now.st_ino != open.st_ino ||
               now.st_rdev != open.st_rdev;
    }

  private:
    // poll() of the device beside the line's cancel signal: the device's
    // events in p, and -1 with errno ECANCELED once the signal is set (a
    // cancel is the driver's own doing, never a sign of a lost device).
    int PollDevice(pollfd& p, uint64_t ms) {
        pollfd both[2] = {p, {static_cast<int>(m_cancel.Waitable()), POLLIN, 0}};
        const int r = poll(both, both[1].fd >= 0 ? 2 : 1, PollTimeout(ms));
        p.revents = both[0].revents;
        if (m_cancel.IsSet()) {
            errno = ECANCELED;
            return -1;
        }
        return r > 0 && p.revents == 0 ? 0 : r;
    }

    // Closes what the failed step left open and records why; false.
    bool Failed(const std::string& what, const std::string& check, int error) {
        Close();
        m_failure.what = what;
        m_failure.check = check;
        m_failure.osError = static_cast<uint32_t>(error);
        m_lastError = m_failure.osError;
        return false;
    }

    bool Configure(const LineSettings& settings) {
        termios tio{};
        if (tcgetattr(m_fd, &tio) != 0)
            return Failed("the device is not a serial line", "the device path", errno);
        const std::string refused = "the device refused the line settings (" +
                                    std::to_string(settings.baud) + " baud, " +
                                    std::to_string(settings.dataBits) + " data bits)";
        const char* const check = "baud, parity and data_bit of the equip row";
        if (!ConfigureTermios(settings, tio)) return Failed(refused, check, 0);
        tcflush(m_fd, TCIOFLUSH);
        if (tcsetattr(m_fd, TCSANOW, &tio) != 0) return Failed(refused, check, errno);
        // A driver may accept the call and keep a rate it cannot do. (Byte
        // size and parity are not compared: a pseudo-terminal forces 8 bits
        // without parity and still carries the bytes.)
        if (!IsClassicRate(settings.baud)) {
            errno = 0;
            if (!SetAnyLineRate(m_fd, settings.baud)) return Failed(refused, check, errno);
            return true;
        }
        termios applied{};
        if (tcgetattr(m_fd, &applied) != 0 || cfgetospeed(&applied) != cfgetospeed(&tio))
            return Failed(refused, check, 0);
        return true;
    }

    // The errors that say the device itself is gone; any other error fails
    // the transfer and leaves the device open.
    void NoteFailure(int error, const char* operation) {
        if (error == EIO || error == ENXIO || error == ENODEV)
            NoteLoss(static_cast<uint32_t>(error), operation);
    }
    void NoteLoss(uint32_t error, const char* what) {
        if (m_loss != nullptr) return; // the first sign is the one to report
        m_loss = what;
        m_lastError = error;
    }

    CancelSignal& m_cancel;
    int m_fd = -1;
    OpenFailure m_failure;
    uint32_t m_readTotalConstantMs = 100;
    const char* m_loss = nullptr;
    uint32_t m_lastError = 0;
};

} // namespace

std::unique_ptr<SerialDevice> MakeSerialDevice(CancelSignal& cancel) {
    return std::make_unique<PosixSerialDevice>(cancel);
}
