/*
 * Turns the raw answers of a scan into one summary per device and then into one set of settings
 * for the line. Summarise goes through a device's answers, files each under the index of its code
 * in kCodes, and gathers frame lengths, echo offsets, timing and warnings; Advise then folds the
 * summaries together. Both narrow the echo offsets by intersection, so an offset lasts only while
 * the answers that count agree on it. A summary keeps a pointer to its DeviceFinding, which must
 * outlive it.
 */
#include "analysis.h"

#include "command_codes.h"
#include "verdict_text.h"

#include <algorithm>

namespace scan {

// The order is that of kCodes and not numeric: 0x04 gives 1 and 0x02 gives 2.
int CodeIndex(uint8_t code) {
    for (int i = 0; i < 4; ++i)
        if (kCodes[i] == code) return i;
    return -1;
}

// Parity::None leaves the switch and shares the last return, which also covers a value outside the
// enumeration.
std::string ParityWords(const std::string& parity) {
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

// Takes two passes, because a silence is a gap only once the last present unit is known. The
// probes must be in ascending order for front() and back() to be the limits. With answers at 00,
// 01 and 03 and silence at 02 and 04, gaps holds 02 alone.
UnitSummary Units(const std::vector<Answer>& probes) {
    UnitSummary u;
    for (const Answer& a : probes)
        if (!a.Silent()) u.present.push_back(a.sub);
    if (u.present.empty()) return u;
    for (const Answer& a : probes)
        if (a.Silent() && a.sub > u.present.front() && a.sub < u.present.back())
            u.gaps.push_back(a.sub);
    return u;
}

std::string UnitName(uint8_t code) {
    const CommandCode* row = FindCommandCode(code);
    if (row != nullptr && row->sub == SubAddressKind::Module) return "module";
    if (row != nullptr && row->sub == SubAddressKind::Pdu) return "PDU";
    return code == 0x04 ? "settings" : "cabinet";
}

// Where the answer repeats the sub-address it was asked for, in its payload.
std::set<int> EchoOffsets(const Answer& a) {
    std::set<int> at;
    const int n = static_cast<int>(a.frame.size());
    // The last two bytes are left out, so a 9-byte frame offers offset 6 alone and a shorter one
    // nothing. A data byte that happens to equal the sub-address is taken too; intersecting with
    // other answers is what drops it.
    for (int k = 6; k <= n - 3; ++k)
        if (a.frame[static_cast<size_t>(k)] == a.sub) at.insert(k);
    return at;
}

// The result is built in a set of its own, since the output may not overlap the inputs. The inputs
// must be sorted, which std::set ensures.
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

    // Pointers into device, so that single answers and lists can go through one loop without
    // copies.
    std::vector<const Answer*> all = {&device.cabinet, &device.settings};
    for (const Answer& a : device.modules)
        all.push_back(&a);
    for (const Answer& a : device.pdus)
        all.push_back(&a);
    for (const Answer& a : device.characterised)
        all.push_back(&a);

    std::vector<std::string> failures;
    bool twoAnswers[4] = {};
    int unanswered[4] = {};
    int asked[4] = {};
    bool firstEcho = true;
    std::set<uint8_t> subs;
    for (const Answer* a : all) {
        const int c = CodeIndex(a->code);
        if (c < 0) continue;
        if (!a->byLength) ++asked[c];
        // Silence ends here and leaves allWholeByLength alone, so an address with no unit does not
        // speak against strict length. It counts as unanswered only when the request was not one
        // read by length.
        if (a->Silent()) {
            if (!a->byLength) ++unanswered[c];
            continue;
        }
        s.answeredCode[c] = true;
        if (!a->frame.empty() && std::find(s.lengths[c].begin(), s.lengths[c].end(),
                                           a->frame.size()) == s.lengths[c].end())
            s.lengths[c].push_back(a->frame.size());
        if (a->frames >= 2) twoAnswers[c] = true;
        // Stands before the validity check, so a frame that fails validation still counts for the
        // lengths and for this flag.
        if (!a->WholeByLength() || a->frames != 1) s.allWholeByLength = false;
        if (a->byLength && a->Valid() && a->ms > s.slowestMs) s.slowestMs = a->ms;
        if (!a->Valid()) {
            std::string what = UnitName(a->code);
            if (HasSubAddress(a->code)) what += " " + Hex2(a->sub);
            const std::string text = dev + ": the " + what + " answer (code " + Hex2(a->code) +
                                     ") fails validation: " + VerdictCause(a->verdict) + ": " +
                                     a->detail;
            // The same fault on repeated reads is reported once. The text holds the sub-address,
            // so two modules with the same fault keep a warning each.
            if (std::find(failures.begin(), failures.end(), text) == failures.end())
                failures.push_back(text);
            continue;
        }
        if (HasSubAddress(a->code)) {
            const std::set<int> at = EchoOffsets(*a);
            // The first valid answer seeds the set, as intersecting with the empty one would leave
            // it empty for good. Offsets {6, 9} from one answer and {6} from the next leave {6}.
            if (firstEcho) {
                s.subAddressOffsets = at;
                firstEcho = false;
            } else {
                Intersect(s.subAddressOffsets, at);
            }
            subs.insert(a->sub);
        }
    }
    // Modules and PDUs share one set, so a number used by both counts once.
    s.distinctSubs = static_cast<int>(subs.size());

    // A gap exists only between present units, so front() and back() are valid past the first
    // check. For 00, 01 and 03 present the suggested count is 4.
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

    // Indices follow kCodes: 1 is code 04, 2 is code 02 and 3 is code 05.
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

LineAdvice Advise(const std::vector<DeviceSummary>& devices) {
    LineAdvice advice;
    bool first = true;
    std::set<int> offsets;
    int subs = 0;
    advice.strictLength = true;
    for (const DeviceSummary& d : devices) {
        advice.anyAnswer = true;
        advice.strictLength = advice.strictLength && d.allWholeByLength;
        if (d.slowestMs > advice.slowestMs) advice.slowestMs = d.slowestMs;
        // A device without valid module or PDU answers has an empty set that proves nothing;
        // intersecting with it would wipe out what the others showed.
        if (d.distinctSubs == 0) continue;
        subs += d.distinctSubs;
        if (first) {
            offsets = d.subAddressOffsets;
            first = false;
        } else {
            Intersect(offsets, d.subAddressOffsets);
        }
    }
    // The flag started as true for the chain of ANDs, so with no device it has to be taken back.
    if (!advice.anyAnswer) advice.strictLength = false;
    advice.subAddressKnown = subs >= 2;
    // The lowest common offset is taken. If none is left, subAddressAt stays empty while
    // subAddressKnown is true.
    if (advice.subAddressKnown && !offsets.empty()) advice.subAddressAt = *offsets.begin();
    // Twice the slowest answer, and never less than 50 ms above it, in
    // steps of 10 ms.
    uint32_t t = advice.slowestMs * 2;
    // A slowest answer of 12 ms gives 24, raised to 62 and rounded up to 70; one of 83 ms gives
    // 166, rounded up to 170.
    if (t < advice.slowestMs + 50) t = advice.slowestMs + 50;
    advice.replyTimeoutMs = (t + 9) / 10 * 10;
    return advice;
}

} // namespace scan
