/*
 * Turns the words of a fault command into a Fault, and an answer frame into a list of timed writes
 * bent the way that fault asks. Nothing here waits or sends: the plan carries the times, and the
 * caller acts on them. LineBehaviour keeps the settings that outlast a single answer, by device
 * address or for the whole line. Its Command changes them, and its Shape applies them to a plan
 * that PlanAnswer has already built, so Shape has to come last.
 */
#include "fault.h"

#include "sim_profile.h"

#include <sstream>
#include <termios.h>

namespace upssim {

namespace {

struct KindInfo {
    const char* name;
    FaultKind kind;
    bool hexArg;          // ARG is a byte (address, code) rather than ms
    unsigned long defArg; // when no ARG is given
};

// A new kind needs a row here, a case in PlanAnswer and its name in ParseFault's error text. The 0
// given for address and code is not used as a value: without an ARG, PlanAnswer derives the wrong
// byte from the answer itself.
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
    // Reached only for a kind without a row, so the reference is valid in that case too.
    return kKinds[0];
}

constexpr unsigned long kMaxMs = 600000; // ten minutes: longer is surely a typo

} // namespace

const char* FaultName(FaultKind kind) {
    return Info(kind).name;
}

// The words are positional, so an ARG can only follow a COUNT: "delay" alone affects one answer by
// 1000 ms, "cutoff 0 5" cuts 5 bytes until cleared. out is written only on success, so a refused
// command leaves the caller's fault as it was.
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
    Fault f;
    f.kind = info->kind;
    if (w.size() >= 2) {
        unsigned long count = 0;
        if (!ParseUnsigned(w[1], 1000000, count)) {
            error = "fault COUNT '" + w[1] + "' is not a number (0 = until clear)";
            return false;
        }
        // With COUNT 0, left is 0 too, so a caller must test forever before it counts left down,
        // or the unsigned value would wrap.
        f.forever = count == 0;
        f.left = count;
    }
    f.arg = info->defArg;
    if (w.size() == 3) {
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
        // No write is planned, but the caller still gets the time at which the answer would have
        // started, for its log.
        plan.eventAtMs = at;
        return plan;
    case FaultKind::Hangup:
        plan.hangup = true;
        plan.eventAtMs = at;
        return plan;
    case FaultKind::Delay:
        // The fault's time replaces the reply delay and is not added to it.
        plan.writes.push_back({static_cast<long>(fault->arg), bytes, tag, Bytes()});
        return plan;
    case FaultKind::Noise:
        // The bytes go in front and the frame behind them stays intact, so a receiver has to find
        // its start.
        bytes.insert(bytes.begin(), {0x00, 0xFF, 0x55});
        break;
    case FaultKind::Checksum:
        // Flipping all bits guarantees a different byte, such as 0x3C becoming 0xC3. The length
        // test keeps n - 2 from wrapping on a shorter answer.
        if (n >= 2) bytes[n - 2] = static_cast<uint8_t>(bytes[n - 2] ^ 0xFF);
        break;
    case FaultKind::Address:
    case FaultKind::Code: {
        // Only the named field is wrong; the checksum is recomputed so the
        // receiver's address or code test is what must catch it.
        if (n < kMinFrame) break;
        uint8_t addr = bytes[4];
        uint8_t code = bytes[5];
        // Without an ARG the address moves up by one, 0x01 to 0x02, and 0xFF wraps to 0x00; a code
        // gets its top bit set, 0x02 to 0x82.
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
        // Here the argument counts bytes, not ms: a 10-byte answer with the default 3 keeps its
        // first 7. An answer no longer than the cut becomes an empty write, which still carries
        // the tag and so is logged.
        bytes.resize(n > fault->arg ? n - fault->arg : 0);
        break;
    case FaultKind::Trickle:
        // Each time counts from the previous write: with a reply delay of 5 and a gap of 20, the
        // bytes are due at 5, 25, 45 ms and so on. Only the first has a tag, so the answer is
        // logged once.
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

// Settings change only when the arguments are accepted. error is never cleared here, so the caller
// must pass it in empty.
bool LineBehaviour::Command(const std::string& verb, const std::string& args, std::string& error) {
    std::istringstream in(args);
    std::vector<std::string> w;
    for (std::string s; in >> s;)
        w.push_back(s);
    if (verb == "echo") {
        if (w.size() != 1 || (w[0] != "on" && w[0] != "off")) {
            error = "expected: echo on|off";
            return true;
        }
        m_echo = w[0] == "on";
        return true;
    }
    if (verb == "rate") {
        if (w.size() != 1 || (w[0] != "strict" && w[0] != "any")) {
            error = "expected: rate strict|any";
            return true;
        }
        m_rateStrict = w[0] == "strict";
        return true;
    }
    if (verb != "device") return false;
    const char* usage =
        "expected: device DEV delay MS | random [BYTES] | trickle MS [BYTES] | normal";
    uint8_t dev = 0;
    if (w.size() < 2 || !ParseHexByte(w[0], dev)) {
        error = usage;
        return true;
    }
    unsigned long a = 0, b = 0;
    // Both numbers are parsed before the form is known; a missing or bad one only leaves its flag
    // false, and the chain below decides whether that form needs it.
    const bool first = w.size() >= 3 && ParseUnsigned(w[2], kMaxMs, a);
    const bool second = w.size() >= 4 && ParseUnsigned(w[3], 100000, b);
    if (w[1] == "delay" && w.size() == 3 && first) {
        m_delay[dev] = static_cast<long>(a);
    } else if (w[1] == "random" && (w.size() == 2 || (w.size() == 3 && first && a > 0))) {
        m_noise[dev] = Noise{false, 0, w.size() == 3 ? a : 24};
    } else if (w[1] == "trickle" && (w.size() == 3 || w.size() == 4) && first &&
               (w.size() == 3 || (second && b > 0))) {
        // A gap of 0 is accepted but a count of 0 is not. The default 2000 bytes at a gap of 50 ms
        // keep the line busy for about 100 seconds.
        m_noise[dev] = Noise{true, a, w.size() == 4 ? b : 2000};
    } else if (w[1] == "normal" && w.size() == 2) {
        m_delay.erase(dev);
        m_noise.erase(dev);
    } else {
        error = usage;
    }
    return true;
}

unsigned long BaudOfSpeed(unsigned speed) {
    static const struct {
        speed_t speed;
        unsigned long baud;
    } kSpeeds[] = {{B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},
                   {B150, 150},       {B200, 200},       {B300, 300},       {B600, 600},
                   {B1200, 1200},     {B1800, 1800},     {B2400, 2400},     {B4800, 4800},
                   {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
                   {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
    for (const auto& s : kSpeeds)
        if (s.speed == speed) return s.baud;
    // On a strict line that has a rate, 0 matches nothing, so HearsAt refuses input at an unlisted
    // speed.
    return 0;
}

long LineBehaviour::ReplyDelay(uint8_t addr, long fallback) const {
    const auto it = m_delay.find(addr);
    return it == m_delay.end() ? fallback : it->second;
}

// The seed carries on from call to call, so successive answers differ. It must never be set to 0,
// because xorshift would then yield only zeros.
Bytes LineBehaviour::RandomBytes(unsigned long n) {
    Bytes out(n);
    for (uint8_t& b : out) {
        // xorshift32: cheap, and the same sequence at every start.
        m_seed ^= m_seed << 13;
        m_seed ^= m_seed >> 17;
        m_seed ^= m_seed << 5;
        b = static_cast<uint8_t>(m_seed >> 24);
    }
    return out;
}

AnswerPlan LineBehaviour::Shape(const uint8_t* request, size_t n, const Request& req,
                                AnswerPlan plan, long replyDelayMs) {
    const auto noise = m_noise.find(req.addr);
    if (noise != m_noise.end()) {
        const Noise& z = noise->second;
        const long at = ReplyDelay(req.addr, replyDelayMs);
        // The whole plan is dropped, including a silent or hang-up mark, so a noisy device hides
        // any fault planned for that request.
        plan = AnswerPlan();
        const Bytes bytes = RandomBytes(z.bytes);
        if (!z.trickle) {
            plan.writes.push_back({at, bytes, "random", Bytes()});
        } else {
            for (size_t i = 0; i < bytes.size(); ++i)
                plan.writes.push_back({i == 0 ? at : static_cast<long>(z.gapMs), Bytes{bytes[i]},
                                       i == 0 ? "trickle" : std::string(), Bytes()});
        }
    }
    if (m_echo) {
        // The adapter's own copy comes back at once, before any answer.
        std::vector<TimedWrite> writes;
        // This is done last, so random, silent and unknown devices are echoed too. At time 0 it
        // leaves the answer's own delay, counted from the previous write, unchanged.
        writes.push_back({0, Bytes(request, request + n), "echo", Bytes()});
        writes.insert(writes.end(), plan.writes.begin(), plan.writes.end());
        plan.writes.swap(writes);
    }
    return plan;
}

} // namespace upssim
