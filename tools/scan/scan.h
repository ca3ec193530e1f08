// What a scan of one line finds, and the probing that finds it: the
// driver's own frame, trimming, validation and paced exchange (acquisition/
// and serial/) over a port opened with the line's settings.
#pragma once

#include "com_port.h"
#include "equip.h"

#include <csignal>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace scan {

// An inclusive range of bus addresses.
struct AddressRange {
    uint8_t first = 0;
    uint8_t last = 0;
    int Size() const { return last - first + 1; }
};

struct LineOptions {
    std::string port;
    uint32_t baud = 9600;
    std::string parity = "F"; // as the equip row spells it
    uint8_t dataBits = 8;
    uint8_t stopBits = 1;
    int32_t readTimeOut = 100; // the equip row's time_out
};

struct ScanOptions {
    LineOptions line;
    AddressRange devices{0x00, 0xFF};
    AddressRange modules{0x00, 0x1F};
    AddressRange pdus{0xB0, 0xBF};
    int stopAfter = 4; // consecutive silent sub-addresses that end a range
    uint32_t replyTimeoutMs = 150;
    uint32_t pacingMs = 200; // the line's historical pacing
    int reads = 2;           // answers read per code, ended by silence
};

// Exchanges in a row that a device must answer, every one valid and in
// time, for a pacing to count as one it takes.
constexpr int kPacingExchanges = 20;
// The pacings tried, shortest first.
constexpr uint32_t kPacingTrials[] = {0, 20, 50, 100};
// How long the line is listened to after the last probe of the sweep, for
// an answer too late for every probe.
constexpr uint32_t kTailListenMs = 1000;

// The most bytes a read by length takes, and a listen between requests: one
// frame is at most 261 bytes, so more is no answer, and a device that
// trickles bytes holds such a read at most 6 x 512 + time_out ms (the
// driver's read bound for that many bytes); the one request of a slow device
// with the widest time-out at most 6 x 1024 + time_out. An address gets at
// most two requests, each after a listen of its gap.
constexpr int32_t kProbeCapacity = 512;

// The longest wait for an answer's first byte that a slow device is given:
// the driver's own bound for one read, 6 x 1024 + time_out.
uint32_t WidestReplyTimeout(const LineOptions& line);
// The reply time-out that covers an answer whole after ms: twice that, and
// never less than 50 ms above it, in steps of 10 ms.
uint32_t TimeoutCovering(uint32_t ms);

// How one request is timed.
struct Timing {
    uint32_t replyTimeoutMs = 150; // the longest wait for the answer's first byte
    uint32_t pacingMs = 200;       // the least gap after the previous request
};

// One request and what came back.
struct Answer {
    uint8_t code = 0;
    uint8_t sub = 0;
    bool byLength = false;      // read ended by the frame's own length
    std::vector<uint8_t> raw;   // the bytes as they arrived
    std::vector<uint8_t> frame; // what trimming kept
    ResponseVerdict verdict = ResponseVerdict::Length;
    std::string detail;    // the first failing check, in words
    int frames = 0;        // whole frames among the raw bytes
    uint32_t ms = 0;       // from the end of the request to the end of the read
    uint32_t waitedMs = 0; // the reply time-out the read was given
    bool echo = false;     // the bytes begin with the request itself
    int from = -1;         // a valid frame of this code, but of this other device address
    // A valid code 01 frame of this device address that came in the gap
    // before the request, where the request would have thrown it away.
    int strayFrom = -1;

    bool Silent() const { return raw.empty(); }
    bool Valid() const { return verdict == ResponseVerdict::Valid; }
    // The frame's length matches its L byte.
    bool WholeByLength() const { return frame.size() >= 3 && frame.size() == frame[1] + 6u; }
};

// A run of exchanges at one pacing, ended by the first that failed.
struct PacingTrial {
    uint32_t pacingMs = 0;
    int exchanges = 0;   // made
    int valid = 0;       // answered validly and in time
    std::string failure; // the first that failed, in words; empty when all passed
    bool Passed() const { return failure.empty() && valid >= kPacingExchanges; }
};

struct DeviceFinding {
    uint8_t address = 0;
    Answer cabinet;                    // code 01, by length
    Answer settings;                   // code 04, by length
    std::vector<Answer> modules;       // code 02 probes in address order, silent ones included
    std::vector<Answer> pdus;          // code 05 probes
    std::vector<Answer> characterised; // read the specified way, ended by silence
    std::vector<Answer> paced;         // the pacing trials' exchanges
    std::vector<PacingTrial> trials;
    Timing mapped; // how its units were asked
    // Found only when asked again with a wider time-out, after an answer of
    // its own came to the request for lateAt (-1: after the sweep's last).
    bool late = false;
    int lateAt = -1;
    // Answers that make its map doubtful, in words: --write refuses it.
    std::vector<std::string> contradictions;
};

enum class LineFailure { None, Busy, CannotOpen, Lost };

struct ScanResult {
    ScanOptions options;
    std::string devicePath;
    LineFailure failure = LineFailure::None;
    std::string failureText;
    std::vector<DeviceFinding> devices;
    int addressesProbed = 0;
    int requests = 0; // every code 01 request of the sweep, probes again included
    int echoes = 0;   // of them, those that came back as their own echo
    std::vector<std::string> lineWarnings; // what the sweep heard that is no device
    bool interrupted = false;
    uint64_t elapsedMs = 0;
};

// Told of progress as the scan goes.
class ProgressSink {
  public:
    virtual ~ProgressSink() = default;
    // About to probe device address addr, the index-th of total.
    virtual void Sweep(uint8_t addr, int index, int total, int found, uint64_t leftMs) = 0;
    // Mapping a found device: what, the sub-address probed.
    virtual void Mapping(uint8_t addr, const char* what, uint8_t sub) = 0;
    virtual void Found(const DeviceFinding& device) = 0;
    virtual void Finished() = 0;
};

// The line as the scan uses it.
class Line {
  public:
    virtual ~Line() = default;
    virtual Answer Ask(uint8_t addr, uint8_t code, uint8_t sub, bool byLength,
                       const Timing& timing) = 0;
    // Reads what arrives within ms without a request, judged as a code 01
    // answer of the device whose address it carries.
    virtual Answer Listen(uint32_t ms) = 0;
    // False once the port closed on a vanished device.
    virtual bool LineOpen() const = 0;
    virtual std::string DevicePath() const = 0;
};

// Sends requests over an open port and reads their answers.
class Prober final : public Line {
  public:
    explicit Prober(CComPort& port) : m_port(port) { m_equip.m_pComPort = &port; }
    Answer Ask(uint8_t addr, uint8_t code, uint8_t sub, bool byLength,
               const Timing& timing) override;
    Answer Listen(uint32_t ms) override;
    bool LineOpen() const override { return m_port.m_serial.m_bOpen != 0; }
    std::string DevicePath() const override { return m_port.m_serial.DevicePath(); }

  private:
    CComPort& m_port;
    CEquip m_equip;
    // The last request written: on a loaded line its echo can come after its
    // own wait, in the pacing gap or in the next request's wait.
    std::vector<uint8_t> m_last;
};

// Judges got raw bytes as the answer to a request of a.code to device addr:
// the driver's trimming and checks, and whether they are another device's.
void JudgeBytes(Answer& a, uint8_t addr, const uint8_t* raw, int32_t got);

// The frames among raw bytes that are whole by their own length.
int CountFrames(const uint8_t* bytes, int32_t count);

// Runs the whole scan on an open port. stop is polled between requests.
void Scan(Line& line, const ScanOptions& options, ProgressSink& progress,
          const volatile std::sig_atomic_t& stop, ScanResult& result);

} // namespace scan
