/*
 * Collapses the decoded exchanges of a trace into one entry per device, code and unit, and renders
 * the entries as profile text for the simulator. Add has to see the exchanges in trace order,
 * since the latest valid frame wins and a fault is tied to the running request number of its key.
 * Text picks each key's answer through AnswerOf and only then decides whether a short answer can
 * be replayed, because the frame to compare it with may come later in the trace. Warnings reads
 * the same entries, and Text repeats its lines as notes.
 */
#include "site_profile.h"

#include "command_codes.h"
#include "verdict_text.h"

#include <algorithm>
#include <cstdio>

namespace trace {

namespace {

// The simulator builds frames of 8 to 261 bytes: its length byte is one byte.
constexpr size_t kSimMinFrame = 8;
constexpr size_t kSimMaxFrame = 261;
// Other answers of a key worth listing for a person to swap in.
constexpr size_t kListedOthers = 3;

// The range is half open and is not checked against the size of b; that is up to the caller.
std::string Packed(const Bytes& b, size_t from, size_t to) {
    std::string s;
    for (size_t i = from; i < to; ++i)
        s += Hex2(b[i]);
    return s;
}

// The frame as the simulator answers it: header, checksum and end byte are
// its own, so only these bytes travel in the profile.
std::string AnswerWords(const Bytes& frame) {
    std::string s = std::to_string(frame.size());
    // A 10-byte frame gives "10 6=" and bytes 6 and 7 in hex; byte 8 is the checksum and byte 9
    // the end byte. At 8 bytes nothing lies between header and checksum, so the size stands alone.
    if (frame.size() > kSimMinFrame) s += " 6=" + Packed(frame, 6, frame.size() - 2);
    return s;
}

// The frame the simulator sends for this valid frame: its own length byte
// and checksum.
Bytes Sealed(const Bytes& frame) {
    Bytes b = frame;
    const size_t n = b.size();
    // For 8 bytes l is 2 and the sum covers bytes 4 and 5; for 261 bytes l is 255 and the sum
    // covers bytes 4 to 258. The cast relies on the upper size limit that Add puts on the frames
    // it keeps.
    const auto l = static_cast<uint8_t>(n - 6);
    b[1] = b[2] = l;
    unsigned sum = 0;
    for (size_t i = 4; i < size_t{4} + l; ++i)
        sum += b[i];
    // Only the low byte of the sum is stored: 0x1A7 becomes A7.
    b[n - 2] = static_cast<uint8_t>(sum);
    return b;
}

} // namespace

void SiteProfile::Add(const Exchange& x) {
    // An exchange without a known request has no key to count under, so it is dropped before any
    // counter moves.
    if (!x.hasRequest || !x.req.known) return;
    if (x.ascii || !x.request.hex) {
        ++m_ascii;
        return;
    }
    Key key;
    key.dev = x.req.addr;
    key.code = x.req.code;
    const CommandCode* row = FindCommandCode(x.req.code);
    // The unit splits keys only for commands that take a sub-address or that have no row in the
    // table. Otherwise sub stays -1 and one entry, written "*", serves all units.
    if (x.req.hasSub && x.req.subKnown && (row == nullptr || row->HasSubAddress()))
        key.sub = x.req.sub;
    Answers& a = m_keys[key];
    // Counted before the outcome is looked at, so overlong, lost and damaged answers advance the
    // number too. If requests 1 and 2 are answered and 3 is not, the silence gets nth 3; counting
    // only good answers would replay it at the wrong request.
    const long nth = ++a.requests;
    const long line = x.hasResponse ? x.response.lineNo : x.request.lineNo;

    if (x.outcome == Outcome::Valid) {
        // An overlong answer leaves a.last as it was, and only the first one's line is remembered
        // for the warning.
        if (x.frame.size() > kSimMaxFrame) {
            if (m_tooLong++ == 0) m_tooLongLine = line;
            return;
        }
        // The outgoing answer moves to others when a different one replaces it. After answers A,
        // B, A, others holds A and B while last is A again, so others can contain the current
        // answer; Text skips it there.
        if (!a.last.empty() && a.last != x.frame) {
            const bool known = std::any_of(a.others.begin(), a.others.end(),
                                           [&](const auto& o) { return o.first == a.last; });
            if (!known) {
                // One slot more than is listed, since one stored frame may equal the final answer:
                // of four stored, three are then left to show. Past that, otherCount counts
                // changes, not distinct frames.
                if (a.others.size() < kListedOthers + 1)
                    a.others.emplace_back(a.last, a.lastLine);
                else
                    ++a.otherCount;
            }
        }
        a.last = x.frame;
        a.lastLine = line;
        return;
    }
    // The size limits make this a frame that Sealed can rebuild. A later refused frame replaces an
    // earlier one.
    if (x.outcome == Outcome::Failed && x.frame.size() >= kSimMinFrame &&
        x.frame.size() <= kSimMaxFrame &&
        (x.cause == "checksum" || x.cause == "address" || x.cause == "code")) {
        a.refused = x.frame;
        a.refusedLine = line;
    }
    Fault f;
    f.nth = nth;
    f.line = line;
    // The size tests in this chain guard the indexing of the frame. An address failure with 4
    // bytes or fewer, or a code failure with 5 or fewer, therefore falls through to the cutoff
    // case.
    if (x.outcome == Outcome::Silent) {
        f.kind = "silence";
    } else if (x.outcome == Outcome::Failed && x.cause == "checksum") {
        f.kind = "checksum";
    } else if (x.outcome == Outcome::Failed && x.cause == "address" && x.frame.size() > 4) {
        f.kind = "address";
        f.arg = Hex2(x.frame[4]);
    } else if (x.outcome == Outcome::Failed && x.cause == "code" && x.frame.size() > 5) {
        f.kind = "code";
        f.arg = Hex2(x.frame[5]);
    } else if (x.outcome == Outcome::Failed) {
        // A cut-off answer, if what came is the start of the UPS's answer;
        // that is known once the answer is.
        f.kind = "cutoff";
        f.received = x.response.bytes;
    } else {
        // Lost or damaged lines say nothing about the UPS, which was asked
        // all the same: the request still counts.
        return;
    }
    // The refused frame has been stored by now even when faults are not kept, which is why
    // AnswerOf tests m_keepFaults itself.
    if (!m_keepFaults) {
        ++a.unkept;
        return;
    }
    a.faults.push_back(std::move(f));
}

// The pointer refers into a, so it holds only while that entry is unchanged; Text compares it with
// &a.refused to learn which frame it got. On nullptr, *line is left untouched.
const Bytes* SiteProfile::AnswerOf(const Answers& a, long* line) const {
    if (!a.last.empty()) {
        *line = a.lastLine;
        return &a.last;
    }
    if (m_keepFaults && !a.refused.empty()) {
        *line = a.refusedLine;
        return &a.refused;
    }
    return nullptr;
}

// Includes the faults that Text can write only as comment lines.
long SiteProfile::FaultCount() const {
    long n = 0;
    for (const auto& [key, a] : m_keys)
        n += static_cast<long>(a.faults.size());
    return n;
}

std::vector<std::string> SiteProfile::Warnings() const {
    std::vector<std::string> w;
    if (m_ascii)
        w.push_back(std::to_string(m_ascii) +
                    " exchanges in the ASCII format left out: it stops frames at their first "
                    "0x00 byte");
    if (m_tooLong)
        w.push_back(std::to_string(m_tooLong) + " valid answers longer than the simulator's " +
                    std::to_string(kSimMaxFrame) + "-byte frames left out (the first on line " +
                    std::to_string(m_tooLongLine) + ")");
    long unkept = 0;
    for (const auto& [key, a] : m_keys) {
        unkept += a.unkept;
        long line = 0;
        // With faults kept, a refused frame counts as an answer, so its key gets no warning here.
        if (!AnswerOf(a, &line)) {
            std::string k = Hex2(key.dev) + " " + Hex2(key.code) + " " +
                            (key.sub < 0 ? std::string("*") : Hex2(static_cast<uint8_t>(key.sub)));
            w.push_back("device " + k + " never answered validly in " + std::to_string(a.requests) +
                        " requests: the simulator stays silent for it");
        }
    }
    if (unkept)
        w.push_back(std::to_string(unkept) +
                    " failed answers not kept as faults (--keep-faults keeps them)");
    return w;
}

std::string SiteProfile::Text(const std::string& origin) const {
    std::string t = "# UPS simulator profile made by zorwex-trace from " + origin + ".\n";
    t += "# zorwex-upssim --profile FILE answers every request as the traced UPS last did.\n";
    t += "# DEV CODE SUB LEN OFFSET=HEXBYTES (header, checksum and end byte are the\n";
    t += "# simulator's own)\n";
    std::string faults;
    // The map's order sets the order of the lines: device, code, then unit, with -1 ("*") ahead of
    // the numbered units.
    for (const auto& [key, a] : m_keys) {
        const std::string k =
            Hex2(key.dev) + " " + Hex2(key.code) + " " +
            (key.sub < 0 ? std::string("*") : Hex2(static_cast<uint8_t>(key.sub)));
        long line = 0;
        const Bytes* answer = AnswerOf(a, &line);
        if (!answer) {
            t += "# " + k + ": never answered validly in " + std::to_string(a.requests) +
                 " requests; without an answer line the simulator stays silent for it\n";
            // Silences get no line, since the simulator is silent for this key anyway.
            for (const Fault& f : a.faults)
                if (f.kind != "silence")
                    faults += "# line " + std::to_string(f.line) + ": answer " +
                              std::to_string(f.nth) + " of " + k + " failed (" + f.kind +
                              "); the simulator stays silent instead\n";
            continue;
        }
        t += k + " " + AnswerWords(*answer) + "  # line " + std::to_string(line) + "\n";
        if (answer == &a.refused)
            t += "#   never valid in the trace: this answer is a refused frame whose payload is "
                 "whole, and every request of it gets its fault below\n";
        // The answer line starts at byte 6 and cannot carry the length byte, so a difference is
        // only noted. A 10-byte frame gets 04 from the simulator.
        if ((*answer)[1] != answer->size() - 6)
            t += "#   its length byte is " + Hex2((*answer)[1]) + "; the simulator writes " +
                 Hex2(static_cast<uint8_t>(answer->size() - 6)) + " (the driver takes both)\n";
        if (key.sub >= 0 && answer->size() > 6 && (*answer)[6] != key.sub)
            t += "#   byte 6 names unit " + Hex2((*answer)[6]) +
                 "; the simulator always names the unit asked\n";
        size_t listed = 0;
        // Starts with the changes Add had no slot for, and grows by each stored frame beyond the
        // third listed.
        long more = a.otherCount;
        for (const auto& [frame, line] : a.others) {
            if (frame == a.last) continue;
            if (listed == kListedOthers) {
                ++more;
                continue;
            }
            t += "#   also answered (line " + std::to_string(line) + "): " + k + " " +
                 AnswerWords(frame) + "\n";
            ++listed;
        }
        if (more) t += "#   and " + std::to_string(more) + " more changes of this answer\n";

        // The simulator cuts its own frame, so the received bytes are compared with the sealed
        // form and not with the frame as traced.
        const Bytes sealed = Sealed(*answer);
        for (const Fault& f : a.faults) {
            std::string kind = f.kind, arg = f.arg;
            if (kind == "cutoff") {
                const bool prefix =
                    !f.received.empty() && f.received.size() < sealed.size() &&
                    std::equal(f.received.begin(), f.received.end(), sealed.begin());
                if (!prefix) {
                    faults += "# line " + std::to_string(f.line) + ": answer " +
                              std::to_string(f.nth) + " of " + k +
                              " was refused in a way the simulator cannot repeat: " +
                              HexText(f.received) + "\n";
                    continue;
                }
                // The argument is the number of bytes missing at the end: 12 received of 20 gives
                // 8. The strict size test above keeps it at 1 or more.
                arg = std::to_string(sealed.size() - f.received.size());
            }
            faults += "fault " + k + " " + std::to_string(f.nth) + " " + kind +
                      (arg.empty() ? "" : " " + arg) + "  # line " + std::to_string(f.line) + "\n";
        }
    }
    if (!faults.empty()) {
        t += "\n# Faults seen in the trace: fault DEV CODE SUB NTH KIND [ARG] gives the NTH\n";
        t += "# request of that answer, counted from the simulator's start, the fault KIND.\n";
        t += faults;
    }
    for (const std::string& w : Warnings())
        t += "# note: " + w + "\n";
    return t;
}

} // namespace trace
