/*
 * Turns what a scan of a line found into warnings about each device and into advice for the line's
 * settings. Summarise reduces one DeviceFinding to counts, flags and warnings, and Advise merges
 * those summaries into a LineAdvice whose lines pair a setting's value with the reason for it; an
 * empty value means that nothing is advised. A summary keeps a pointer to its finding, and Advise
 * reads the address and the pacing trials through it, so the findings must outlive the summaries
 * and stay where they are.
 */
#include "analysis.h"

#include "command_codes.h"
#include "verdict_text.h"

#include <algorithm>

namespace scan {

// The code's position in kCodes, which indexes the per-code arrays of Summarise: there 1 stands
// for code 04, 2 for code 02 and 3 for code 05. A code outside the table gives -1 and must not be
// used as an index.
int CodeIndex(uint8_t code) {
    for (int i = 0; i < 4; ++i)
        if (kCodes[i] == code) return i;
    return -1;
}

std::string ParityWords(const std::string& parity) {
    // No default case, so that a compiler can warn when Parity gains a value; None leaves the
    // switch for the return below.
    switch (ParityFromText(parity)) {
    case Parity::Odd:
        return "odd";
    case Parity::Even:
        return "even";
    case Parity::Mark:
        return "mark";
    case Parity::Space:
        return "space";
    case Parity::None:
        break;
    }
    return "none";
}

namespace {

std::string RangeText(const AddressRange& r) {
    return Hex2(r.first) + "-" + Hex2(r.last);
}

std::string List(const std::vector<uint8_t>& subs) {
    std::string out;
    for (uint8_t s : subs)
        out += (out.empty() ? "" : ", ") + Hex2(s);
    return out;
}

// A unit is one that answered validly; an invalid answer alone is none.
UnitSummary Units(const std::vector<Answer>& probes) {
    UnitSummary u;
    // Sets, so that an address probed more than once counts once, and present and gaps come out in
    // ascending order.
    std::set<uint8_t> valid, asked;
    for (const Answer& a : probes) {
        asked.insert(a.sub);
        if (a.Valid()) valid.insert(a.sub);
    }
    u.present.assign(valid.begin(), valid.end());
    if (u.present.empty()) return u;
    // A gap lies strictly between the first and the last valid unit. Asked 01 to 06 with valid
    // answers from 02, 03 and 05, present is 02, 03, 05 and the only gap is 04; 01 and 06 are just
    // absent.
    for (uint8_t sub : asked)
        if (!valid.count(sub) && sub > u.present.front() && sub < u.present.back())
            u.gaps.push_back(sub);
    return u;
}

std::string UnitName(uint8_t code) {
    const CommandCode* row = FindCommandCode(code);
    if (row != nullptr && row->sub == SubAddressKind::Module) return "module";
    if (row != nullptr && row->sub == SubAddressKind::Pdu) return "PDU";
    // Code 04 is told by its number; whatever else is left, a code without a row included, is
    // called the cabinet.
    return code == 0x04 ? "settings" : "cabinet";
}

// Where the answer repeats the sub-address it was asked for, in its payload.
std::set<int> EchoOffsets(const Answer& a) {
    std::set<int> at;
    // Signed, so that a frame shorter than three bytes gives a negative bound and no offsets,
    // where size_t would wrap round.
    const int n = static_cast<int>(a.frame.size());
    // The search skips the first six bytes and the last two: a frame of 10 bytes is searched at
    // offsets 6 and 7. Another byte may equal the sub-address by chance, so one answer can give
    // several offsets.
    for (int k = 6; k <= n - 3; ++k)
        if (a.frame[static_cast<size_t>(k)] == a.sub) at.insert(k);
    return at;
}

// An empty set stays empty here, so callers copy the first set and intersect only from the second
// on. {6, 8} with {6, 9} leaves {6}.
void Intersect(std::set<int>& into, const std::set<int>& other) {
    std::set<int> both;
    std::set_intersection(into.begin(), into.end(), other.begin(), other.end(),
                          std::inserter(both, both.begin()));
    into.swap(both);
}

bool HasSubAddress(uint8_t code) {
    const CommandCode* row = FindCommandCode(code);
    return row != nullptr && row->HasSubAddress();
}

} // namespace

DeviceSummary Summarise(const DeviceFinding& device, const ScanOptions& options) {
    DeviceSummary s;
    s.device = &device;
    s.modules = Units(device.modules);
    s.pdus = Units(device.pdus);
    const std::string dev = "device " + Hex2(device.address);

    std::vector<const Answer*> all = {&device.cabinet, &device.settings};
    for (const Answer& a : device.modules)
        all.push_back(&a);
    for (const Answer& a : device.pdus)
        all.push_back(&a);
    for (const Answer& a : device.characterised)
        all.push_back(&a);
    // Entries from this index on are pacing answers, so device.paced has to be appended last.
    const size_t mapped = all.size();
    // The pacing trials' answers count as answers; their failures are told
    // with the trial.
    for (const Answer& a : device.paced)
        all.push_back(&a);

    std::vector<std::string> failures;
    bool twoAnswers[4] = {};
    int unanswered[4] = {};
    int asked[4] = {};
    bool firstEcho = true;
    std::set<uint8_t> subs;
    for (size_t i = 0; i < all.size(); ++i) {
        const Answer* a = all[i];
        const int c = CodeIndex(a->code);
        if (c < 0) continue;
        const bool trial = i >= mapped;
        // Only requests outside the trials that were not read by length enter the ratio of
        // unanswered requests: 12 asked with 3 silent warns of "3 of 12 later requests".
        if (!a->byLength && !trial) ++asked[c];
        if (a->Silent()) {
            if (!a->byLength && !trial) ++unanswered[c];
            continue;
        }
        if (a->echo || a->from >= 0) continue; // not its own: told elsewhere
        // Invalid answers and trial answers count here as well, so the length verdict rests on all
        // of the device's own answers.
        ++s.answers;
        if (a->Valid()) s.answeredCode[c] = true;
        if (!a->frame.empty() && std::find(s.lengths[c].begin(), s.lengths[c].end(),
                                           a->frame.size()) == s.lengths[c].end())
            s.lengths[c].push_back(a->frame.size());
        if (a->frames >= 2) twoAnswers[c] = true;
        // An answer that came twice is not whole even if its length fits, and a single such answer
        // clears the flag for the device.
        if (a->WholeByLength() && a->frames == 1)
            ++s.wholeAnswers;
        else
            s.allWholeByLength = false;
        // Only valid answers read by length are timed; these alone feed the reply time-out that
        // Advise derives.
        if (a->byLength && a->Valid()) {
            ++s.timedAnswers;
            if (a->ms > s.slowestMs) s.slowestMs = a->ms;
        }
        if (!a->Valid()) {
            if (trial) continue;
            std::string what = UnitName(a->code);
            if (HasSubAddress(a->code)) what += " " + Hex2(a->sub);
            const std::string text = dev + ": the " + what + " answer (code " + Hex2(a->code) +
                                     ") fails validation: " + VerdictCause(a->verdict) + ": " +
                                     a->detail;
            if (std::find(failures.begin(), failures.end(), text) == failures.end())
                failures.push_back(text);
            continue;
        }
        if (HasSubAddress(a->code)) {
            const std::set<int> at = EchoOffsets(*a);
            // The first answer seeds the set, as intersecting with the empty start would leave
            // nothing. Later ones strike out chance matches: sub-address 01 found at {6, 8} and 02
            // at {6} leave {6}.
            if (firstEcho) {
                s.subAddressOffsets = at;
                firstEcho = false;
            } else {
                Intersect(s.subAddressOffsets, at);
            }
            subs.insert(a->sub);
        }
    }
    s.distinctSubs = static_cast<int>(subs.size());
    // With no answer counted, no length was judged, so the device must not pass as whole by
    // length.
    if (s.answers == 0) s.allWholeByLength = false;

    if (device.late)
        s.warnings.push_back(
            dev + " answers slowly: its answer to a code 01 request came " +
            (device.lateAt >= 0 ? "during the probe of " + Hex2(static_cast<uint8_t>(device.lateAt))
                                : std::string("after the last probe")) +
            "; asked again with a longer time-out it answered in " +
            std::to_string(device.cabinet.ms) + " ms, and it was mapped with " +
            std::to_string(device.mapped.replyTimeoutMs) + " ms");
    for (const std::string& c : device.contradictions)
        s.warnings.push_back(dev + ": " + c + "; --write refuses it");
    // Units fills gaps only when it found a valid unit, so front() and back() exist once gaps is
    // not empty.
    auto gapWarning = [&](const char* what, const UnitSummary& u, const char* option) {
        if (u.gaps.empty()) return;
        s.warnings.push_back(dev + ": " + what + " addresses " + Hex2(u.present.front()) + " to " +
                             Hex2(u.present.back()) + " have a gap: " + List(u.gaps) +
                             " did not answer; the point tables number " + what +
                             "s consecutively from the first, so " + option + " " +
                             std::to_string(u.Span()) +
                             " gives the silent addresses points that fail: check the "
                             "addressing or accept them");
    };
    gapWarning("module", s.modules, "--modules");
    gapWarning("PDU", s.pdus, "--pdus");
    for (const std::string& f : failures)
        s.warnings.push_back(f);

    std::vector<std::string> missing;
    if (!s.answeredCode[1]) missing.push_back("no answer to code 04");
    if (!s.answeredCode[2])
        missing.push_back("no module at " + RangeText(options.modules) + " (code 02)");
    if (!s.answeredCode[3])
        missing.push_back("no PDU at " + RangeText(options.pdus) + " (code 05)");
    if (!missing.empty()) {
        std::string text = dev + " answers for some codes only: ";
        for (size_t i = 0; i < missing.size(); ++i)
            text += (i ? ", " : "") + missing[i];
        text += "; check that it is a cabinet of this protocol and the --modules and --pdus ranges";
        s.warnings.push_back(text);
    }
    for (int c = 0; c < 4; ++c) {
        if (twoAnswers[c])
            s.warnings.push_back(dev + ": two answers to one code " + Hex2(kCodes[c]) +
                                 " request: two devices on address " + Hex2(device.address) +
                                 "? give each device an address of its own");
        if (unanswered[c] > 0)
            s.warnings.push_back(dev + ": " + std::to_string(unanswered[c]) + " of " +
                                 std::to_string(asked[c]) + " later requests for code " +
                                 Hex2(kCodes[c]) +
                                 " went unanswered: check the wiring and the line settings");
    }
    return s;
}

namespace {

std::string Count(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string DeviceList(const std::vector<DeviceSummary>& devices) {
    std::string out;
    for (const DeviceSummary& d : devices)
        out += (out.empty() ? "" : ", ") + Hex2(d.device->address);
    return out;
}

// The pacing every device took, and what it rests on; none when one took
// none of the trials.
void AdvisePacing(const std::vector<DeviceSummary>& devices, LineAdvice& advice) {
    // Each device contributes the first of its trials that passed, and the line takes the largest
    // of them, because one pacing has to serve all: devices holding at 50 ms and 100 ms give 100.
    // A single device without a passed trial ends it with an empty value and leaves
    // advice.pacingMs untouched.
    AdviceLine line{"Pacing", "", ""};
    uint32_t pacing = 0;
    std::string shorter; // the trials that failed before the one that held
    for (const DeviceSummary& d : devices) {
        const PacingTrial* held = nullptr;
        for (const PacingTrial& t : d.device->trials) {
            if (t.Passed()) {
                held = &t;
                break;
            }
            shorter += std::string(shorter.empty() ? "; shorter pacings failed: " : "; ") +
                       "device " + Hex2(d.device->address) + " at " + std::to_string(t.pacingMs) +
                       " ms, " + t.failure;
        }
        if (held == nullptr) {
            std::string tried;
            for (const PacingTrial& t : d.device->trials)
                tried += (tried.empty() ? "" : ", ") + std::to_string(t.pacingMs);
            line.basis =
                "device " + Hex2(d.device->address) +
                (tried.empty() ? std::string(" was not tried")
                               : " missed an exchange at every pacing tried (" + tried + " ms)") +
                shorter + "; keep the default 200 ms";
            advice.lines.push_back(line);
            return;
        }
        if (held->pacingMs > pacing) pacing = held->pacingMs;
    }
    advice.pacingMs = pacing;
    line.value = std::to_string(pacing);
    line.basis = (devices.size() == 1 ? "device " : "devices ") + DeviceList(devices) +
                 " answered every one of " + std::to_string(kPacingExchanges) +
                 " exchanges in a row validly and within the reply time-out at " +
                 std::to_string(pacing) + " ms" + shorter;
    advice.lines.push_back(line);
}

} // namespace

// The result points into advice.lines and is good only until that vector changes; an unknown key
// gives nullptr.
const AdviceLine* FindAdvice(const LineAdvice& advice, const std::string& key) {
    for (const AdviceLine& l : advice.lines)
        if (l.key == key) return &l;
    return nullptr;
}

// Adds exactly one line for each of seven settings, in a fixed order, whether or not there is
// something to advise.
LineAdvice Advise(const std::vector<DeviceSummary>& devices) {
    LineAdvice advice;
    bool first = true;
    std::set<int> offsets;
    int subs = 0, answers = 0, whole = 0, timed = 0;
    uint8_t slowestAt = 0;
    // Starts true for the chain of && below; one device that is not whole by length turns it off
    // for the line.
    advice.strictLength = true;
    for (const DeviceSummary& d : devices) {
        advice.anyAnswer = true;
        advice.strictLength = advice.strictLength && d.allWholeByLength;
        answers += d.answers;
        whole += d.wholeAnswers;
        timed += d.timedAnswers;
        if (d.slowestMs > advice.slowestMs) {
            advice.slowestMs = d.slowestMs;
            slowestAt = d.device->address;
        }
        // A device without a valid module or PDU answer has an empty offset set, which would wipe
        // out what the others agree on.
        if (d.distinctSubs == 0) continue;
        subs += d.distinctSubs;
        if (first) {
            offsets = d.subAddressOffsets;
            first = false;
        } else {
            Intersect(offsets, d.subAddressOffsets);
        }
    }
    // Without devices the loop never tested the flag.
    if (!advice.anyAnswer) advice.strictLength = false;
    // One address alone could match a byte that merely happens to hold that value.
    advice.subAddressKnown = subs >= 2;
    // Several offsets may survive; the set is sorted, so the lowest is taken: {6, 9} gives 6.
    if (advice.subAddressKnown && !offsets.empty()) advice.subAddressAt = *offsets.begin();
    if (timed > 0) advice.replyTimeoutMs = TimeoutCovering(advice.slowestMs);

    // FrameEnd: every answer of every code whole by its own length.
    advice.frameEndByLength = advice.anyAnswer && advice.strictLength && answers > 0;
    if (advice.frameEndByLength)
        advice.lines.push_back(
            {"FrameEnd", "length",
             "every one of " + Count(answers, "answer", "answers") +
                 " (codes 01, 04, 02, 05, read by length and to the line's silence) was whole "
                 "by its length, one frame a request"});
    else
        advice.lines.push_back({"FrameEnd", "",
                                answers == 0
                                    ? std::string("no answer to judge")
                                    : std::to_string(answers - whole) + " of " +
                                          Count(answers, "answer", "answers") +
                                          " were not whole by their length, or came twice"});

    // AdvisePacing would meet no failing device in an empty list and advise 0 ms.
    if (devices.empty())
        advice.lines.push_back({"Pacing", "", "no device to try"});
    else
        AdvisePacing(devices, advice);

    if (timed > 0)
        advice.lines.push_back(
            {"ReplyTimeout", std::to_string(advice.replyTimeoutMs),
             "twice the slowest of " + Count(timed, "answer", "answers") + " (" +
                 std::to_string(advice.slowestMs) + " ms, device " + Hex2(slowestAt) +
                 ", from its request to its end byte), and at least 50 ms above it"});
    else
        advice.lines.push_back({"ReplyTimeout", "", "no valid answer was timed"});

    // Unlike the other settings this one gets a value in every case, "0" when the answers do not
    // support the strict check.
    advice.lines.push_back(
        {"StrictLength", advice.strictLength ? "1" : "0",
         advice.strictLength
             ? "every answer is L + 6 bytes long, one per request"
             : (advice.anyAnswer ? "some answers are not L + 6 bytes long, or came twice"
                                 : "no answer to judge")});
    if (!advice.subAddressKnown)
        advice.lines.push_back({"SubAddressAt", "",
                                "cannot tell, answers for two module or PDU addresses are needed"});
    else if (advice.subAddressAt)
        advice.lines.push_back({"SubAddressAt", std::to_string(*advice.subAddressAt),
                                "module and PDU answers repeat their sub-address at offset " +
                                    std::to_string(*advice.subAddressAt)});
    else
        advice.lines.push_back(
            {"SubAddressAt", "", "the answers repeat their sub-address at no fixed offset"});

    // FailFast and DeadRetry protect the others on a shared line, and cost a
    // device that misses answers its second chances.
    std::string lossy;
    // Lists every device without a passed trial, where AdvisePacing stops at the first.
    for (const DeviceSummary& d : devices) {
        bool held = false;
        for (const PacingTrial& t : d.device->trials)
            held = held || t.Passed();
        if (!held) lossy += (lossy.empty() ? "" : ", ") + Hex2(d.device->address);
    }
    if (devices.size() < 2) {
        const std::string why =
            "one equipment on the line: no neighbour for a dead one to slow down";
        advice.lines.push_back({"FailFast", "", why});
        advice.lines.push_back({"DeadRetry", "", why});
    } else if (!lossy.empty()) {
        const std::string why = "device " + lossy + " lost an exchange at every pacing tried: " +
                                "it would lose its second chances";
        advice.lines.push_back({"FailFast", "", why});
        advice.lines.push_back({"DeadRetry", "", why});
    } else {
        // The only branch that sets failFast and deadRetryS; in the others the fields keep their
        // defaults and both lines stay without a value.
        advice.failFast = true;
        advice.deadRetryS = kAdvisedDeadRetryS;
        const std::string shared =
            std::to_string(devices.size()) + " equipments share the line and each answered " +
            std::to_string(kPacingExchanges) + " exchanges in a row without a loss";
        advice.lines.push_back(
            {"FailFast", "1", shared + ": a dead one then costs one attempt an exchange"});
        advice.lines.push_back({"DeadRetry", std::to_string(kAdvisedDeadRetryS),
                                shared + ": a dead one is then exchanged at most once in " +
                                    std::to_string(kAdvisedDeadRetryS) +
                                    " s, and read again within " +
                                    std::to_string(kAdvisedDeadRetryS) + " s of its return"});
    }
    return advice;
}

} // namespace scan
