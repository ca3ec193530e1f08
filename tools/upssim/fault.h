// Line faults the simulator can inject into its answers, and the timed
// writes an answer turns into.
#pragma once

#include "frame.h"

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

// fault may be null for a plain answer.
AnswerPlan PlanAnswer(const Bytes& answer, const Fault* fault, long replyDelayMs);

} // namespace upssim
