// The narrow interface between the paced exchange and one platform's serial
// device. Each platform implements it in serial_port_<platform>.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CancelSignal;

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

// Decides, from the bytes one read has received so far, whether they already
// hold a whole answer. Returns the number of further bytes to wait for
// before asking again (a count that never reaches past the end of an
// answer), 0 when the bytes are a whole answer, or a negative number when
// they cannot be judged this way: the read then ends by the line's silence.
using AnswerRule = int32_t (*)(const uint8_t* bytes, int32_t count);

// What may end a read before the line's own time-outs do.
struct ReadLimits {
    uint32_t firstByteMs = 0;    // the longest wait for the first byte; 0: the total time-out
    AnswerRule answer = nullptr; // ends the read once the bytes are a whole answer
};

// The bytes one read asks for next under an answer rule, at most room; 0
// when the bytes received are a whole answer. Clears byRule when the rule
// gives up on them: from then on the read asks for all the room, as a plain
// read does.
int32_t NextReadSize(const ReadLimits& limits, const uint8_t* buf, int32_t got, int32_t room,
                     bool& byRule);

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
    // The same read, ended earlier by the limits: by the wait for the first
    // byte, or as soon as the answer rule finds a whole answer.
    virtual int32_t Read(uint8_t* buf, int32_t count, const ReadLimits& limits) = 0;

    // Null while the device works. After a transfer in which the operating
    // system said that the device is gone (hung up, unplugged, removed), a
    // short text of what said so; LastError() then holds the system's code
    // (0 where there is none, as for a hang-up). Cleared by Open and Close.
    // A silent line, a time-out or an abort of our own is never a loss.
    virtual const char* Loss() const = 0;
    // The system's code of the latest failed open, or of the loss.
    virtual uint32_t LastError() const = 0;
    // The device that a port name opens, for messages.
    virtual std::string PathOf(const std::string& port) const = 0;
    // True when the path that the open device was opened by now names
    // another device that exists (a link that a device manager moved while
    // the old node stayed); false while it names the open one, when it names
    // nothing, or where the platform cannot tell.
    virtual bool PathNamesAnotherDevice() const = 0;
};

// Every wait of the device also watches cancel, which outlives it: once the
// signal is set, a write fails and a read returns what has arrived, at once,
// and neither starts a new transfer until the signal is reset. The device
// attaches the signal's waitable at each open and detaches it at close.
std::unique_ptr<SerialDevice> MakeSerialDevice(CancelSignal& cancel);
