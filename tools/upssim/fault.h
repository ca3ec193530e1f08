// Line faults the simulator can inject into its answers, and the timed
// writes an answer turns into.
#pragma once

#include "sim_frame.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace upssim {

enum class FaultKind {
    Silence,
    Delay,
    Noise,
    Checksum,
    Address,
    Code,
    Cutoff,
    Trickle,
    Late,
    Hangup
};

struct Fault {
    FaultKind kind = FaultKind::Silence;
    bool forever = false;   // COUNT 0: until "clear"
    unsigned long left = 1; // answers still affected
    bool hasArg = false;
    unsigned long arg = 0;
};

// Parses "KIND [COUNT] [ARG]" (the words after "fault").
bool ParseFault(const std::string& args, Fault& out, std::string& error);
const char* FaultName(FaultKind kind);

// One write of an answer, due atMs after the previous write was made (the
// first: after the request was taken in), so gaps are never shorter. A
// non-empty tag marks the first write of an answer (or of a copy): it is
// logged as an answer with that tag ("-" for a plain answer).
struct TimedWrite {
    long atMs = 0;
    Bytes bytes;
    std::string logTag;
    Bytes logBytes; // what the log line shows when not just these bytes
};

struct AnswerPlan {
    std::vector<TimedWrite> writes;
    bool silent = false; // nothing is sent at all
    bool hangup = false; // at hangupAtMs the line goes away
    long eventAtMs = 0;  // when a silent or hang-up answer is logged
};

// The rate of a terminal speed constant (B9600 and so on), 0 for another.
unsigned long BaudOfSpeed(unsigned speed);

// fault may be null for a plain answer.
AnswerPlan PlanAnswer(const Bytes& answer, const Fault* fault, long replyDelayMs);

// What the line and its devices do beyond the profile, set at run time by
// control commands and kept until changed: a device's own reply delay, an
// adapter that echoes every request, a device that answers every request with
// random bytes, at once or one byte at a time.
//   echo on|off
//   device DEV delay MS | random [BYTES] | trickle MS [BYTES] | normal
//   rate strict|any: with --baud, requests sent at another rate are noise
class LineBehaviour {
  public:
    // Whether bytes the far end sent at farBaud reach a line of ownBaud (0:
    // a line without a rate).
    bool HearsAt(unsigned long farBaud, unsigned long ownBaud) const {
        return !m_rateStrict || ownBaud == 0 || farBaud == ownBaud;
    }
    // False when verb is none of its commands; otherwise true, with error set
    // when the arguments were refused.
    bool Command(const std::string& verb, const std::string& args, std::string& error);
    long ReplyDelay(uint8_t addr, long fallback) const;
    // The plan of a request's answer reshaped: plan is the profile's (empty
    // for a device the profile does not know); replyDelayMs: the line's.
    AnswerPlan Shape(const uint8_t* request, size_t n, const Request& req, AnswerPlan plan,
                     long replyDelayMs);

  private:
    struct Noise {
        bool trickle = false;
        unsigned long gapMs = 0;
        unsigned long bytes = 0;
    };
    Bytes RandomBytes(unsigned long n);

    bool m_echo = false;
    bool m_rateStrict = false;
    std::map<uint8_t, long> m_delay;
    std::map<uint8_t, Noise> m_noise;
    uint32_t m_seed = 0x2545F491u; // the same bytes every run
};

} // namespace upssim
