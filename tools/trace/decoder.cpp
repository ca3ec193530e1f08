/*
 * Pairs the request and answer lines of a driver trace and judges each pair by running its bytes
 * through CEquip. Lines go into OnLine in trace order: requests wait in a queue, and an answer
 * takes one of them out. Complete then numbers the exchange, judges it, works out which attempt it
 * was, updates the summary and hands it to the callback. One CEquip per address is kept between
 * hex answers, so its buffers still hold bytes of earlier ones. Finish must be called after the
 * last line, or the requests still waiting are not reported.
 */
#include "decoder.h"

#include "command_codes.h"
#include "equip.h"
#include "verdict_text.h"

#include <cstdio>
#include <cstring>

namespace trace {

namespace {

// More requests than this waiting at once are surely lines of lost answers.
constexpr size_t kMaxPending = 64;

// A code without a row in the command table counts as having no sub-address.
bool HasSubAddress(uint8_t code) {
    const CommandCode* row = FindCommandCode(code);
    return row != nullptr && row->HasSubAddress();
}

// Where the first frame of the bytes begins, for the address and code it names.
std::optional<size_t> FirstStart(const Bytes& b) {
    if (b.empty()) return std::nullopt;
    const void* p = std::memchr(b.data(), kFrameStart, b.size());
    if (!p) return std::nullopt;
    return static_cast<size_t>(static_cast<const uint8_t*>(p) - b.data());
}

// The address and code that an answer names, when its header is there.
bool AnswerKey(const Bytes& b, uint8_t& addr, uint8_t& code) {
    const auto s = FirstStart(b);
    // The code sits five bytes after the start byte, so with two bytes of noise in front at least
    // eight are needed.
    if (!s || *s + 5 >= b.size()) return false;
    addr = b[*s + 4];
    code = b[*s + 5];
    return true;
}

// Partial, not-judged and unanswered exchanges are left out, since for these the trace does not
// show that the driver's read failed.
bool FailedOutcome(Outcome o) {
    return o == Outcome::Failed || o == Outcome::Silent;
}

} // namespace

// Gives an empty text for a usable point. ReadPoints relies on that before it uses the command's
// table row.
std::string PointProblem(const PointDef& def) {
    const std::string& cmd = def.command;
    switch (ReadCommandText(cmd.c_str()).fault) {
    case CommandFault::None:
        break;
    case CommandFault::NoCode:
        return "its Command \"" + cmd + "\" names no command code";
    case CommandFault::UnknownCode:
        return "its Command \"" + cmd + "\" names no command code of the protocol (" +
               CommandCodeList() + ")";
    case CommandFault::NoSubAddress:
        return "its Command \"" + cmd + "\" lacks the unit address (characters 3 and 4)";
    }
    // Fields are one more than the underscores: "6_8_1" has three, and an empty text counts as
    // one.
    size_t fields = 1;
    for (char c : def.cmdParam)
        fields += c == '_';
    // The driver's parser puts up an operator message for such a text.
    if (fields < 3) return "its CmdParam \"" + def.cmdParam + "\" has fewer than three fields";
    return "";
}

const char* OutcomeName(Outcome o) {
    switch (o) {
    case Outcome::Valid:
        return "valid";
    case Outcome::Silent:
        return "silent";
    case Outcome::Failed:
        return "failed";
    case Outcome::Partial:
        return "partial";
    case Outcome::NotJudged:
        return "not-judged";
    case Outcome::NoAnswer:
        return "no-answer";
    }
    return "";
}

// Reads the fields first, then rebuilds the driver's frame from them and compares. A request can
// therefore be known, with address and code to pair by, and still have a problem.
RequestInfo ParseRequest(const TraceLine& line) {
    RequestInfo r;
    const Bytes& b = line.bytes;
    const size_t n = b.size();
    // An ASCII line stops at the first 0x00 byte, and a request is written
    // whole: a byte just past the shown ones is known to be 0x00.
    const bool zeroFollows = !line.hex && !line.cut;
    // Reads byte i or returns false and leaves v alone. If an ASCII line shows EA 03 03 EA 01 82,
    // byte 6 is taken as 00, so unit 00 is still known.
    auto at = [&](size_t i, uint8_t& v) {
        if (i < n) {
            v = b[i];
            return true;
        }
        if (zeroFollows && i == n) {
            v = 0;
            return true;
        }
        return false;
    };
    uint8_t start = 0, len = 0, start2 = 0, addr = 0, code = 0, sub = 0;
    // The second L, at offset 2, is not tested here; the comparison with the built frame covers
    // it.
    if (!at(0, start) || start != kFrameStart || !at(1, len) || !at(3, start2) ||
        start2 != kFrameStart || !at(4, addr) || !at(5, code)) {
        r.problem = n == 0 ? "no bytes" : "not a request frame (EA L L EA address code ...)";
        return r;
    }
    r.known = true;
    r.addr = addr;
    // Requests carry the code with its top bit set, answers without it. Dropping the bit, 82 to
    // 02, lets an answer's code match its request's.
    r.code = static_cast<uint8_t>(code & 0x7F);
    // L counts the address, the code and, when it is 3, the sub-address. If the line ends too
    // early, subKnown stays false and sub is 0.
    r.hasSub = len == 3;
    if (r.hasSub) r.subKnown = at(6, sub);
    r.sub = sub;
    // An ASCII line stops at a 0x00 byte; a damaged line stops anywhere.
    r.partial = (!line.hex || line.cut) && n < static_cast<size_t>(len) + 6;

    // The frame that the driver sends for these fields, compared byte by
    // byte as far as the line shows it.
    CEquip e;
    e.m_byAddr = r.addr;
    e.m_byCmd = r.code;
    // Module codes take the sub-address from one field and PDU codes from another; codes without
    // one also fall into the else branch.
    const CommandCode* row = FindCommandCode(r.code);
    if (row != nullptr && row->sub == SubAddressKind::Module)
        e.m_byModuleAddr = r.sub;
    else
        e.m_byPduAddr = r.sub;
    uint8_t built[kRequestMaxLen];
    const size_t bn = static_cast<size_t>(e.BuildRequest(built, kRequestMaxLen));
    // The top bit is tested on the original byte because r.code no longer has it. A partial line
    // must be shorter than the built frame, which also keeps built[n] below within the frame.
    bool same = (code & 0x80) != 0 && (r.partial ? n < bn : n == bn);
    for (size_t i = 0; same && i < n; ++i)
        same = b[i] == built[i];
    // The 00 that ended an ASCII line must be the next byte of the built frame too: after six
    // shown bytes, built[6] has to be 00.
    if (same && r.partial && zeroFollows) same = built[n] == 0;
    if (!same)
        r.problem =
            "not the request the driver builds for these fields (" + HexText(built, bn) + ")";
    return r;
}

Decoder::Decoder(ExchangeFn onExchange, const ExchangeSettings& exchange)
    : m_onExchange(std::move(onExchange)), m_exchange(exchange) {}

Decoder::~Decoder() = default;

// Keeps a pointer to the list, and the reported values point at its elements, so the caller must
// keep it alive and unchanged while decoding.
void Decoder::SetPoints(uint8_t address, const std::vector<PointDef>& points) {
    m_pointAddress = address;
    m_points = &points;
}

// Created at the first use of an address and then kept, which is what lets bytes of earlier
// answers stay in its buffers.
CEquip& Decoder::EquipAt(uint8_t address) {
    auto& slot = m_equips[address];
    if (!slot) slot = std::make_unique<CEquip>();
    return *slot;
}

void Decoder::OnLine(const TraceLine& line) {
    Summary& s = m_summary;
    ++s.lines;
    ++(line.send ? s.sendLines : s.receiveLines);
    ++(line.hex ? s.hexLines : s.asciiLines);
    if (!s.haveStamps) s.first = line.stamp;
    s.haveStamps = true;
    s.last = line.stamp;

    // Seconds since the previous line in either direction; the first line gets 0.
    const int64_t gap = m_haveLast ? line.stamp.seconds - m_lastSeconds : 0;
    m_haveLast = true;
    m_lastSeconds = line.stamp.seconds;
    // Done before the line is looked at, so an answer cannot be paired with a request older than
    // the window. One exactly as old as the window still waits.
    ExpireBefore(line.stamp.seconds - kAnswerWindowSeconds);

    if (line.send) {
        Pending p{line, ParseRequest(line), gap, false};
        // Both twins are marked, and the mark stays when one is answered, so the pairing of the
        // other is reported as doubtful too. Sub-addresses are not compared, because answers are
        // matched by address and code alone.
        for (Pending& other : m_pending)
            if (p.req.known && other.req.known && other.req.addr == p.req.addr &&
                other.req.code == p.req.code)
                other.shared = p.shared = true;
        m_pending.push_back(std::move(p));
        // The front holds the request that was queued first, so the oldest gives way.
        while (m_pending.size() > kMaxPending)
            CompleteUnanswered(m_pending.begin());
        return;
    }

    Exchange x;
    x.hasResponse = true;
    x.response = line;
    x.ascii = !line.hex;
    uint8_t addr = 0, code = 0;
    const bool named = AnswerKey(line.bytes, addr, code);
    std::vector<size_t> candidates;
    if (named)
        for (size_t i = 0; i < m_pending.size(); ++i)
            if (m_pending[i].req.known && m_pending[i].req.addr == addr &&
                m_pending[i].req.code == code)
                candidates.push_back(i);
    const bool byKey = !candidates.empty();
    // An answer with a damaged header, or one that names no waiting request, may belong to any of
    // them.
    if (!byKey)
        for (size_t i = 0; i < m_pending.size(); ++i)
            candidates.push_back(i);
    if (candidates.empty()) {
        // With no request to take it from, the gap before the answer line itself is used.
        x.gapBefore = gap;
        Complete(x);
        return;
    }
    // A request is answered before the same device is asked the same again,
    // so among requests of the answer's address and code the latest is the
    // one; an answer that names none of them most likely ends the longest
    // wait.
    const size_t chosen = byKey ? candidates.back() : candidates.front();
    // p refers into the queue, so all that is needed from it is taken before the erase below.
    Pending& p = m_pending[chosen];
    x.hasRequest = true;
    x.request = std::move(p.line);
    x.req = p.req;
    x.gapBefore = p.gap;
    x.wait = line.stamp.seconds - x.request.stamp.seconds;
    // A single candidate can still be doubtful, when its twin was answered or dropped earlier.
    if (candidates.size() > 1 || p.shared) {
        x.ambiguous = true;
        if (byKey || p.shared)
            x.ambiguity = "requests to device " + Hex2(x.req.addr) + " code " + Hex2(x.req.code) +
                          " waited at once: two UPS with the same address on different ports? "
                          "This answer may belong to the other request";
        else
            x.ambiguity = std::to_string(candidates.size()) +
                          " requests waited at once and the answer names none of them: paired "
                          "with the one that waited longest";
    }
    m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(chosen));
    Complete(x);
}

// Searches the whole queue, so it does not depend on stamps that rise. The search restarts after
// each removal, because erasing from a deque invalidates its iterators.
void Decoder::ExpireBefore(int64_t seconds) {
    while (!m_pending.empty()) {
        auto it = m_pending.begin();
        for (; it != m_pending.end(); ++it)
            if (it->line.stamp.seconds < seconds) break;
        if (it == m_pending.end()) return;
        CompleteUnanswered(it);
    }
}

void Decoder::CompleteUnanswered(std::deque<Pending>::iterator it) {
    Exchange x;
    x.hasRequest = true;
    x.request = std::move(it->line);
    x.req = it->req;
    x.gapBefore = it->gap;
    // The line and fields are moved or copied out first, since the iterator is invalid after this.
    m_pending.erase(it);
    Complete(x);
}

void Decoder::Finish() {
    while (!m_pending.empty())
        CompleteUnanswered(m_pending.begin());
}

// The order matters: CountAttempt needs the outcome from Judge, the summary needs both, and the
// callback sees the finished exchange. Numbers follow completion, so an early request that is
// answered late gets a higher number than a later one answered first.
void Decoder::Complete(Exchange& x) {
    x.number = ++m_number;
    Judge(x);
    CountAttempt(x);

    Summary& s = m_summary;
    if (x.hasRequest && x.hasResponse) {
        ++s.exchanges;
        s.waitSeconds += x.wait;
    }
    if (!x.hasResponse) ++s.unanswered;
    if (!x.hasRequest) ++s.unrequested;
    if (x.ambiguous) ++s.ambiguous;
    if (x.attempt > 1) ++s.retries;
    if (x.gaveUp) ++s.gaveUp;
    switch (x.outcome) {
    case Outcome::Valid:
        ++s.valid;
        break;
    case Outcome::Silent:
        ++s.silent;
        // This wait is already part of waitSeconds, because a silent exchange has both a request
        // and a response line.
        s.silentWaitSeconds += x.wait;
        ++s.failures[x.cause];
        break;
    case Outcome::Failed:
        ++s.failed;
        ++s.failures[x.cause];
        break;
    case Outcome::Partial:
        ++s.partial;
        break;
    case Outcome::NotJudged:
        ++s.notJudged;
        break;
    case Outcome::NoAnswer:
        break;
    }
    m_onExchange(x);
}

// Turns away, in order, what cannot be judged, so the two functions at the end can count on a
// known request, a code with a table row and an undamaged line.
void Decoder::Judge(Exchange& x) {
    if (!x.hasResponse) {
        x.outcome = Outcome::NoAnswer;
        x.detail = "no answer line follows in the trace (lost while another port traced, or "
                   "the trace ends here)";
        return;
    }
    if (!x.hasRequest) {
        x.outcome = Outcome::NotJudged;
        x.detail = "an answer line without a request line before it (lost while another port "
                   "traced, or the trace begins here)";
        x.frame = x.response.bytes;
        return;
    }
    if (!x.req.known) {
        x.outcome = Outcome::NotJudged;
        x.detail = "the request line does not show the device address and code";
        x.frame = x.response.bytes;
        return;
    }
    if (FindCommandCode(x.req.code) == nullptr) {
        x.outcome = Outcome::NotJudged;
        x.detail = "the driver keeps no answer for code " + Hex2(x.req.code);
        x.frame = x.response.bytes;
        return;
    }
    if (x.response.cut) {
        x.outcome = Outcome::NotJudged;
        x.detail = "the answer line is damaged in the trace";
        x.frame = x.response.bytes;
        return;
    }
    if (x.ascii)
        JudgeAscii(x);
    else
        JudgeHex(x, EquipAt(x.req.addr));
}

void Decoder::JudgeHex(Exchange& x, CEquip& e) {
    // What the driver's read did: the received bytes over the start of the
    // code's buffer, trimmed there, then judged.
    e.m_byAddr = x.req.addr;
    e.m_byCmd = x.req.code;
    uint8_t* buf = e.BufferOf(x.req.code);
    const Bytes& rx = x.response.bytes;
    const int32_t count = static_cast<int32_t>(rx.size()); // at most kMaxLineBytes
    // The buffer keeps its earlier contents here, and the recorded length of -1 marks that no
    // answer came.
    if (count == 0) {
        x.outcome = Outcome::Silent;
        x.cause = "silent";
        x.detail = "nothing received";
        e.m_nRespLen = -1;
        return;
    }
    // Overwrites just the first count bytes, so the tail of a longer earlier answer stays behind a
    // shorter one.
    std::memcpy(buf, rx.data(), rx.size());
    // The most bytes seen so far for this address and code: after answers of 40 and then 20 bytes
    // it is still 40. Beyond it the trace says nothing about the buffer.
    int32_t& written = m_written[{x.req.addr, x.req.code}];
    if (count > written) written = count;
    // Looked up in the received bytes, because TrimFrame works on the buffer itself.
    const auto start = FirstStart(rx);
    const int32_t n = CEquip::TrimFrame(buf, count);
    e.m_nRespLen = n;
    // No frame was found; whether a start byte exists decides which end is reported missing.
    if (n <= 0) {
        x.outcome = Outcome::Failed;
        if (!start) {
            x.cause = "no-start-byte";
            x.detail = "no start byte EA in the " + std::to_string(count) + " bytes received";
        } else {
            x.cause = "no-end-byte";
            x.detail = "no end byte 16 after the start byte at offset " + std::to_string(*start) +
                       " (" + std::to_string(count) + " bytes received)";
        }
        x.frame = rx;
        return;
    }
    x.frame.assign(buf, buf + n);
    // With 25 bytes received, the start at offset 3 and a frame of 20, three bytes are noted
    // before it and two after.
    const int32_t s = static_cast<int32_t>(start.value_or(0));
    if (s > 0) x.notes.push_back(std::to_string(s) + " bytes before the start byte dropped");
    if (count - s - n > 0)
        x.notes.push_back(std::to_string(count - s - n) + " bytes after the end byte dropped");
    const ResponseVerdict v = e.JudgeResponse();
    x.detail = VerdictDetail(v, buf, n, e);
    if (v != ResponseVerdict::Valid) {
        x.outcome = Outcome::Failed;
        x.cause = VerdictCause(v);
        return;
    }
    x.outcome = Outcome::Valid;
    // This adds a note and leaves the outcome valid, in line with what the driver accepts.
    if (HasSubAddress(x.req.code) && x.req.hasSub && n > 6 && buf[6] != x.req.sub)
        x.notes.push_back("byte 6 names unit " + Hex2(buf[6]) + ", the request asked " +
                          Hex2(x.req.sub) + " (the driver does not check it)");
    ReadPoints(x, e, n, true);
}

void Decoder::JudgeAscii(Exchange& x) {
    const Bytes& shown = x.response.bytes;
    if (shown.empty()) {
        x.outcome = Outcome::Silent;
        x.cause = "silent";
        x.detail = "nothing shown: nothing received, unless the first byte received was 0x00";
        return;
    }
    const auto start = FirstStart(shown);
    // Only a frame that the line shows whole can be judged: the format stops
    // at the first 0x00 byte, and bytes behind it are not in the trace.
    if (start && *start + 2 < shown.size()) {
        // L leaves out the four header bytes, the checksum and the end byte: L = 8 means 14 bytes.
        // Without all of them, and an end byte in the last place, the answer counts as partial.
        const size_t full = static_cast<size_t>(shown[*start + 1]) + 6;
        if (shown.size() - *start >= full && shown[*start + full - 1] == kFrameEnd) {
            // A CEquip of its own, so ASCII bytes do not enter the buffers kept for hex answers.
            auto e = std::make_unique<CEquip>();
            e->m_byAddr = x.req.addr;
            e->m_byCmd = x.req.code;
            uint8_t* buf = e->BufferOf(x.req.code);
            std::memcpy(buf, shown.data(), shown.size());
            const int32_t n = CEquip::TrimFrame(buf, static_cast<int32_t>(shown.size()));
            e->m_nRespLen = n;
            // If trimming finds no frame after all, control falls through to the partial outcome
            // below.
            if (n > 0) {
                x.frame.assign(buf, buf + n);
                const ResponseVerdict v = e->JudgeResponse();
                x.detail = VerdictDetail(v, buf, n, *e) + " (judged on the bytes shown)";
                if (v != ResponseVerdict::Valid) {
                    x.outcome = Outcome::Failed;
                    x.cause = VerdictCause(v);
                    return;
                }
                x.outcome = Outcome::Valid;
                ReadPoints(x, *e, n, false);
                return;
            }
        }
    }
    x.outcome = Outcome::Partial;
    x.frame = shown;
    std::string what = std::to_string(shown.size()) + " bytes shown";
    // The full length can be named only if the L byte after the start byte is among those shown.
    if (start && *start + 1 < shown.size())
        what += " of a " + std::to_string(shown[*start + 1] + 6) + "-byte frame";
    what += ": the format stops at a 0x00 byte";
    uint8_t addr = 0, code = 0;
    // A start byte whose header is cut short adds neither text: the sender is then simply not
    // known.
    if (AnswerKey(shown, addr, code)) {
        if (addr != x.req.addr || code != x.req.code)
            what += "; the answer names device " + Hex2(addr) + " code " + Hex2(code) +
                    ", the request asked device " + Hex2(x.req.addr) + " code " + Hex2(x.req.code);
        else
            what += "; it names the device and code asked";
    } else if (!start) {
        what += "; no start byte EA among them";
    }
    x.detail = what;
}

void Decoder::ReadPoints(Exchange& x, CEquip& e, int32_t frameLen, bool bytesBehindKnown) {
    if (!m_points || !m_pointAddress || *m_pointAddress != x.req.addr) return;
    // Hex answers may reach into bytes left by earlier answers, up to the recorded maximum. For
    // ASCII the limit is the frame itself, so a point past it is Unknown and not PastFrame.
    const int32_t written = bytesBehindKnown ? m_written[{x.req.addr, x.req.code}] : frameLen;
    for (const PointDef& def : *m_points) {
        if (!PointProblem(def).empty()) continue; // listed once, when the points are read
        const CommandText text = ReadCommandText(def.command.c_str());
        const uint8_t code = text.code;
        if (code != x.req.code) continue;
        // If the request line did not show its unit, no point of such a code is read, as the value
        // could belong to another unit.
        if (text.row->HasSubAddress() && (!x.req.subKnown || text.sub != x.req.sub)) continue;
        PointValue pv;
        pv.def = &def;
        // The getters below take no arguments and work from the command and parameters set here,
        // so both must be set anew for each point.
        e.m_byCmd = code;
        e.ParseCmdParam(def.cmdParam.c_str(), e.m_param);
        const PointParam& pp = e.m_param;
        // Width is in bytes: 16 bits give 2 and 32 give 4. Digital points, and bit counts that do
        // not come to one to four bytes, count as 1.
        int32_t width = 1;
        if (def.analog) {
            const std::optional<double> v = e.GetYcValue();
            if (!v) {
                // The point is still listed, so the reader sees that it has no value.
                pv.state = PointValue::State::Outside;
                x.points.push_back(pv);
                continue;
            }
            pv.value = *v;
            const int32_t bytes = pp.bitCount / 8;
            if (bytes >= 1 && bytes <= 4) width = bytes;
        } else {
            const std::optional<int32_t> v = e.GetYxValue();
            if (!v) {
                pv.state = PointValue::State::Outside;
                x.points.push_back(pv);
                continue;
            }
            pv.value = *v;
        }
        // With a frame of 20 bytes, offset 18 and width 2 end at 20 and fit. Offset 19 ends at 21:
        // PastFrame if 21 bytes were ever written, otherwise Unknown. The sum is 64-bit so that a
        // large offset cannot overflow.
        const int64_t last = int64_t{pp.byteOffset} + width; // one past the last byte read
        if (last > written)
            pv.state = PointValue::State::Unknown;
        else if (last > frameLen)
            pv.state = PointValue::State::PastFrame;
        x.points.push_back(pv);
    }
}

void Decoder::CountAttempt(Exchange& x) {
    if (!x.hasRequest || !x.req.known) return;
    LastAttempt& last = m_lastAttempt[x.req.addr];
    // An attempt of 0 means the address has no history yet, so a new entry cannot pass for a
    // repeat.
    const bool sameRead = last.attempt > 0 && last.code == x.req.code && last.sub == x.req.sub;
    // The driver asks again at once after an attempt that was not taken, up
    // to the attempts that the read may make: as the settings say, or one
    // after a read that failed all of its own when FailFast is set.
    const bool again = sameRead && !last.valid && last.attempt < last.attempts;
    // With three attempts allowed, three failures in a row are numbered 1 to 3 and the third gives
    // up; the same request after that starts at 1 again.
    x.attempt = again ? last.attempt + 1 : 1;
    x.attempts =
        again ? last.attempts : ((m_exchange.failFast && last.failing) ? 1 : m_exchange.attempts);
    x.gaveUp = x.attempt == x.attempts && FailedOutcome(x.outcome);
    // Other outcomes, including failures with attempts left, leave the flag as it was.
    if (x.gaveUp)
        last.failing = true;
    else if (x.outcome == Outcome::Valid)
        last.failing = false;
    // Stored so that the limit chosen at the first attempt holds for the whole read.
    last.attempts = x.attempts;
    last.code = x.req.code;
    last.sub = x.req.sub;
    // Partial, not-judged and unanswered attempts are stored as not valid, so the same request
    // after one of them counts as a retry.
    last.valid = x.outcome == Outcome::Valid;
    last.attempt = x.attempt;
}

} // namespace trace
