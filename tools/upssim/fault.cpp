/*
 * Turns the words of a fault command into a Fault, and a Fault plus a ready answer into the timed
 * writes that carry it. Both halves rely on one table for each kind's name, its way of reading ARG
 * and its default. PlanAnswer keeps no state and sends nothing: counting the fault down and
 * keeping time are the caller's part.
 */
#include "fault.h"

#include "profile.h"

#include <sstream>

namespace upssim {

namespace {

struct KindInfo {
    const char* name;
    FaultKind kind;
    bool hexArg;          // ARG is a byte (address, code) rather than ms
    unsigned long defArg; // when no ARG is given
};

// For cutoff, ARG is a number of bytes to drop from the end; for delay, trickle and late it is ms.
// The 0 of address and code is not used as the byte: without an ARG, PlanAnswer derives one from
// the answer.
constexpr KindInfo kKinds[] = {
    {"silence", FaultKind::Silence, false, 0}, {"delay", FaultKind::Delay, false, 1000},
    {"noise", FaultKind::Noise, false, 0},     {"checksum", FaultKind::Checksum, false, 0},
    {"address", FaultKind::Address, true, 0},  {"code", FaultKind::Code, true, 0},
    {"cutoff", FaultKind::Cutoff, false, 3},   {"trickle", FaultKind::Trickle, false, 20},
    {"late", FaultKind::Late, false, 300},     {"hangup", FaultKind::Hangup, false, 0},
};

const KindInfo& Info(FaultKind k) {
    for (const auto& i : kKinds)
        if (i.kind == k) return i;
    return kKinds[0];
}

constexpr unsigned long kMaxMs = 600000; // ten minutes: longer is surely a typo

} // namespace

const char* FaultName(FaultKind kind) {
    return Info(kind).name;
}

bool ParseFault(const std::string& args, Fault& out, std::string& error) {
    std::istringstream in(args);
    std::vector<std::string> w;
    for (std::string s; in >> s;)
        w.push_back(s);
    if (w.empty() || w.size() > 3) {
        error = "expected: fault KIND [COUNT] [ARG]";
        return false;
    }
    const KindInfo* info = nullptr;
    for (const auto& i : kKinds)
        if (w[0] == i.name) info = &i;
    if (!info) {
        error = "unknown fault '" + w[0] +
                "' (silence, delay, noise, checksum, address, code, cutoff, trickle, late, hangup)";
        return false;
    }
    // Filled in locally and copied to out at the end, so a failed parse leaves the caller's fault
    // as it was.
    Fault f;
    f.kind = info->kind;
    if (w.size() >= 2) {
        unsigned long count = 0;
        if (!ParseUnsigned(w[1], 1000000, count)) {
            error = "fault COUNT '" + w[1] + "' is not a number (0 = until clear)";
            return false;
        }
        // COUNT 0 leaves left at 0 too, so forever has to be tested before left is counted down.
        f.forever = count == 0;
        f.left = count;
    }
    f.arg = info->defArg;
    if (w.size() == 3) {
        // Tells an explicit 00 from a missing ARG, as arg is 0 in both cases.
        f.hasArg = true;
        if (info->hexArg) {
            uint8_t b = 0;
            if (!ParseHexByte(w[2], b)) {
                error = "fault ARG '" + w[2] + "' must be two hex digits for " + info->name;
                return false;
            }
            f.arg = b;
        } else if (!ParseUnsigned(w[2], kMaxMs, f.arg)) {
            error =
                "fault ARG '" + w[2] + "' must be a number of ms up to " + std::to_string(kMaxMs);
            return false;
        }
    }
    out = f;
    return true;
}

AnswerPlan PlanAnswer(const Bytes& answer, const Fault* fault, long replyDelayMs) {
    AnswerPlan plan;
    const long at = replyDelayMs;
    if (!fault) {
        plan.writes.push_back({at, answer, "-", Bytes()});
        return plan;
    }
    const std::string tag = FaultName(fault->kind);
    Bytes bytes = answer;
    const size_t n = bytes.size();
    switch (fault->kind) {
    case FaultKind::Silence:
        plan.silent = true;
        plan.eventAtMs = at;
        return plan;
    case FaultKind::Hangup:
        plan.hangup = true;
        plan.eventAtMs = at;
        return plan;
    case FaultKind::Delay:
        // ARG replaces the reply delay instead of adding to it: 1000 means 1000 ms, not 1005.
        plan.writes.push_back({static_cast<long>(fault->arg), bytes, tag, Bytes()});
        return plan;
    case FaultKind::Noise:
        bytes.insert(bytes.begin(), {0x00, 0xFF, 0x55});
        break;
    case FaultKind::Checksum:
        // Inverting all eight bits gives a mismatch whatever the sum was: 82 becomes 7D.
        if (n >= 2) bytes[n - 2] = static_cast<uint8_t>(bytes[n - 2] ^ 0xFF);
        break;
    case FaultKind::Address:
    case FaultKind::Code: {
        // Only the named field is wrong; the checksum is recomputed so the
        // receiver's address or code test is what must catch it.
        if (n < kMinFrame) break;
        uint8_t addr = bytes[4];
        uint8_t code = bytes[5];
        if (fault->kind == FaultKind::Address)
            addr =
                fault->hasArg ? static_cast<uint8_t>(fault->arg) : static_cast<uint8_t>(addr + 1);
        else
            code = fault->hasArg ? static_cast<uint8_t>(fault->arg)
                                 : static_cast<uint8_t>(code | 0x80);
        SealAnswer(bytes, addr, code);
        break;
    }
    case FaultKind::Cutoff:
        // Without the test the unsigned subtraction would wrap when ARG exceeds the length. Such a
        // cut leaves zero bytes, and the empty write is still planned with its tag.
        bytes.resize(n > fault->arg ? n - fault->arg : 0);
        break;
    case FaultKind::Trickle:
        // Each gap counts from the byte before: 8 bytes, a reply delay of 5 and ARG 20 put the
        // last byte at 5 + 7 * 20 = 145 ms or later. Only the first write has a tag, so the answer
        // is logged once.
        for (size_t i = 0; i < n; ++i)
            plan.writes.push_back({i == 0 ? at : static_cast<long>(fault->arg), Bytes{bytes[i]},
                                   i == 0 ? tag : std::string(), Bytes()});
        // The log line of a trickled answer carries all its bytes.
        if (!plan.writes.empty()) plan.writes.front().logBytes = bytes;
        return plan;
    case FaultKind::Late:
        plan.writes.push_back({at, bytes, tag, Bytes()});
        plan.writes.push_back({static_cast<long>(fault->arg), bytes, "late-copy", Bytes()});
        return plan;
    }
    plan.writes.push_back({at, bytes, tag, Bytes()});
    return plan;
}

} // namespace upssim
