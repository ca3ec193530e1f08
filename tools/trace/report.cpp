/*
 * Turns one exchange, or the totals of a whole trace, into readable text or into a line of JSON,
 * as the options choose. The functions keep no state and print nothing: each builds a string and
 * hands it back to the caller. An exchange's header, bytes and notes are written first, then its
 * points, whose meanings are looked up in the options by the address of the point definition.
 * Those definitions must therefore stay where they are in memory as long as exchanges and options
 * refer to them.
 */
#include "report.h"

#include "verdict_text.h"

#include <cmath>
#include <cstdio>

namespace trace {

namespace {

// Counts are whole numbers up to 32 bits: written in full they stay exact.
std::string Number(double v) {
    return tool_json::NumberText(v, 6, true);
}

// Uses the same settings as Number, so both report forms round alike.
std::string JsonNumber(double v) {
    return tool_json::JsonNumber(v, 6, true);
}

// Without a converter the bytes go out unchanged, still in the encoding they came in.
std::string Utf8(const ReportOptions& opt, const std::string& gbk) {
    return opt.toUtf8 ? opt.toUtf8(gbk) : gbk;
}

// Attempts number at most four.
const char* Ordinal(int n) {
    // The range check keeps the index inside the four words; any other number reads as "the last
    // attempt" in the sentence FormatExchange builds.
    static const char* const kWords[] = {"first", "second", "third", "fourth"};
    return n >= 1 && n <= 4 ? kWords[n - 1] : "last";
}

std::string Seconds(int64_t s) {
    return std::to_string(s) + " s";
}

// A negative number brings its own minus sign, so only the other branch adds a sign: 5 gives "(+5
// s)", 0 gives "(+0 s)" and -3 gives "(-3 s: the clock went back)".
std::string Gap(int64_t s) {
    if (s < 0) return "(" + std::to_string(s) + " s: the clock went back)";
    return "(+" + std::to_string(s) + " s)";
}

// A sub code that belongs to the request but could not be determined shows as "sub ?", which keeps
// it apart from a request that has none.
std::string RequestText(const Exchange& x) {
    if (!x.req.known) return "request of unknown device";
    std::string s = "device " + Hex2(x.req.addr) + " code " + Hex2(x.req.code);
    if (x.req.hasSub) s += x.req.subKnown ? " sub " + Hex2(x.req.sub) : " sub ?";
    return s;
}

// These words are the values of "state" in the JSON output, so changing one changes what its
// readers must match.
const char* StateName(PointValue::State s) {
    switch (s) {
    case PointValue::State::Value:
        return "value";
    case PointValue::State::PastFrame:
        return "past-frame";
    case PointValue::State::Unknown:
        return "unknown";
    case PointValue::State::Outside:
        return "outside-buffer";
    }
    // Reached only if the state holds none of the listed values.
    return "";
}

// The comparison is exact, so 0.5 and 2 are not states. Callers test this before they use the
// value as an index or cast it to int.
bool IsState(double value) {
    return value == 0 || value == 1;
}

// "input.L1-N.voltage 220 V", "[module 0E] alarm Rectifier fault: active".
std::string MeaningText(const PointMeaning& m, double value) {
    std::string s = m.index.empty() ? std::string() : "[" + m.index + "] ";
    if (!m.variable.empty()) {
        s += m.variable + " ";
        // Two empty texts mark a numeric variable: with offset 50 and slope 1, a count of 20 gives
        // 70. If either text is set the variable is a state, and a value other than 0 or 1 is then
        // shown as the plain count.
        if (m.text[0].empty() && m.text[1].empty())
            s += Number(m.offset + m.slope * value) + (m.unit.empty() ? "" : " " + m.unit);
        else
            s += IsState(value) ? m.text[value == 1 ? 1 : 0] : Number(value);
    }
    // The flag wins when a point has both; the JSON form writes both.
    const std::string& what = m.flag.empty() ? m.alarm : m.flag;
    // Active means the value equals the model's "when", which may be 0 as well as 1. A value that
    // is not a state counts as inactive.
    if (!what.empty())
        s += std::string(m.variable.empty() ? "" : ", ") + (m.flag.empty() ? "alarm " : "flag ") +
             what + (IsState(value) && static_cast<int>(value) == m.when ? " active" : " inactive");
    return s;
}

// The two states without a usable value return early, so neither a number nor a meaning is printed
// for them. A value read behind the frame is printed in full but marked at the end of the line.
std::string PointLine(const PointValue& p, int32_t frameLen, const ReportOptions& opt) {
    const PointDef& d = *p.def;
    std::string s = std::string(d.analog ? "YC " : "YX ") + std::to_string(d.number) + " " +
                    Utf8(opt, d.name) + " (" + d.cmdParam + ") = ";
    switch (p.state) {
    case PointValue::State::Outside:
        return s + "no value: its offset lies outside the 1024-byte buffer (status 0)";
    case PointValue::State::Unknown:
        return s + "? (its bytes lie behind the " + std::to_string(frameLen) +
               "-byte frame, where the trace does not show what the buffer held)";
    default:
        break;
    }
    s += Number(p.value);
    // Status texts belong to digital points only; an analog 0 or 1 is just a number.
    if (!d.analog && (p.value == 0 || p.value == 1)) {
        const std::string& text = p.value == 0 ? d.status0 : d.status1;
        if (!text.empty()) s += " (" + Utf8(opt, text) + ")";
    }
    const auto meaning = opt.meanings.find(&d);
    if (meaning != opt.meanings.end()) s += "  " + MeaningText(meaning->second, p.value);
    if (p.state == PointValue::State::PastFrame)
        s += "  <- read behind the " + std::to_string(frameLen) +
             "-byte frame: bytes of an earlier answer";
    return s;
}

// The text argument is built before the call even when it ends up unused, so it must be an
// expression that can be evaluated while the item is absent.
std::string JsonOrNull(bool present, const std::string& utf8) {
    return present ? JsonString(utf8) : "null";
}

// Writes one object on one line. Exchange fields that do not apply are null and keep their key,
// while the keys for a point's meaning are left out when the point has none.
std::string JsonExchange(const Exchange& x, const ReportOptions& opt) {
    std::string j = "{\"exchange\":" + std::to_string(x.number);
    j += ",\"request_line\":" + (x.hasRequest ? std::to_string(x.request.lineNo) : "null");
    j += ",\"answer_line\":" + (x.hasResponse ? std::to_string(x.response.lineNo) : "null");
    // An exchange has at least one of its two lines; the request gives time and format when both
    // are there.
    const TraceLine& first = x.hasRequest ? x.request : x.response;
    j += ",\"time\":" + JsonString(first.stamp.Text());
    j += ",\"gap_s\":" + std::to_string(x.gapBefore);
    j += ",\"wait_s\":" + (x.hasRequest && x.hasResponse ? std::to_string(x.wait) : "null");
    j += ",\"format\":" + JsonString(first.hex ? "hex" : "ascii");
    j += ",\"device\":" + JsonOrNull(x.req.known, Hex2(x.req.addr));
    j += ",\"code\":" + JsonOrNull(x.req.known, Hex2(x.req.code));
    // Null covers three cases: an unknown request, one without a sub code, and one whose sub code
    // is not known.
    j += ",\"sub\":" + JsonOrNull(x.req.known && x.req.hasSub && x.req.subKnown, Hex2(x.req.sub));
    j += ",\"request\":" + JsonOrNull(x.hasRequest, HexText(x.request.bytes));
    j += ",\"request_partial\":" + std::string(x.req.partial ? "true" : "false");
    j += ",\"request_problem\":" + JsonOrNull(!x.req.problem.empty(), x.req.problem);
    j += ",\"answer\":" + JsonOrNull(x.hasResponse, HexText(x.response.bytes));
    // Can be null beside a filled "answer", when bytes were received but no frame was taken from
    // them.
    j += ",\"frame\":" + JsonOrNull(x.hasResponse && !x.frame.empty(), HexText(x.frame));
    j += ",\"outcome\":" + JsonString(OutcomeName(x.outcome));
    j += ",\"cause\":" + JsonOrNull(!x.cause.empty(), x.cause);
    j += ",\"detail\":" + JsonString(x.detail);
    j += ",\"notes\":[";
    for (size_t i = 0; i < x.notes.size(); ++i)
        j += (i ? "," : "") + JsonString(x.notes[i]);
    j += "],\"attempt\":" + std::to_string(x.attempt);
    j += ",\"gave_up\":" + std::string(x.gaveUp ? "true" : "false");
    j += ",\"ambiguous\":" + std::string(x.ambiguous ? "true" : "false");
    j += ",\"ambiguity\":" + JsonOrNull(x.ambiguous, x.ambiguity);
    j += ",\"points\":[";
    for (size_t i = 0; i < x.points.size(); ++i) {
        const PointValue& p = x.points[i];
        j += i ? "," : "";
        j += "{\"kind\":" + JsonString(p.def->analog ? "YC" : "YX");
        j += ",\"no\":" + std::to_string(p.def->number);
        j += ",\"name\":" + JsonString(Utf8(opt, p.def->name));
        j += ",\"cmd_param\":" + JsonString(Utf8(opt, p.def->cmdParam));
        // A value read behind the frame is still written as a number, so a reader has to check
        // "state" before relying on it.
        const bool hasValue =
            p.state == PointValue::State::Value || p.state == PointValue::State::PastFrame;
        j += ",\"value\":" + (hasValue ? JsonNumber(p.value) : std::string("null"));
        j += ",\"state\":" + JsonString(StateName(p.state));
        const auto meaning = opt.meanings.find(p.def);
        if (meaning != opt.meanings.end()) {
            const PointMeaning& m = meaning->second;
            if (!m.index.empty()) j += ",\"index\":" + JsonString(m.index);
            if (!m.variable.empty()) {
                j += ",\"variable\":" + JsonString(m.variable);
                const bool text = !m.text[0].empty() || !m.text[1].empty();
                // Tested in order: no value gives null, a numeric variable gives offset + slope *
                // count, and a state gives its text. A state variable with a count of 2 gives null
                // here, where the text report shows the count.
                j += ",\"variable_value\":" + (!hasValue ? std::string("null")
                                               : !text   ? JsonNumber(m.offset + m.slope * p.value)
                                               : IsState(p.value)
                                                   ? JsonString(m.text[p.value == 1 ? 1 : 0])
                                                   : std::string("null"));
                // Written for numeric variables even if the unit is empty; a state variable has no
                // such key.
                if (!text) j += ",\"variable_unit\":" + JsonString(m.unit);
            }
            // Three outcomes: null without a value, true when a 0 or 1 equals "when", false
            // otherwise.
            const std::string active =
                !hasValue
                    ? "null"
                    : (IsState(p.value) && static_cast<int>(p.value) == m.when ? "true" : "false");
            if (!m.flag.empty()) j += ",\"flag\":" + JsonString(m.flag) + ",\"active\":" + active;
            // With a flag present, "active" has already been written, and a second one would
            // repeat the key in the same object.
            if (!m.alarm.empty())
                j += ",\"alarm\":" + JsonString(m.alarm) +
                     (m.flag.empty() ? ",\"active\":" + active : std::string());
        }
        j += "}";
    }
    // The newline ends the record, so the results of several calls can be joined as they are, one
    // object per line.
    j += "]}\n";
    return j;
}

} // namespace

// Builds a headline with number, time, lines, request and outcome, then indented lines for bytes,
// notes, ambiguity and points.
std::string FormatExchange(const Exchange& x, const ReportOptions& opt) {
    if (opt.json) return JsonExchange(x, opt);
    const TraceLine& first = x.hasRequest ? x.request : x.response;
    std::string s =
        "#" + std::to_string(x.number) + " " + first.stamp.Text() + " " + Gap(x.gapBefore) + " ";
    if (x.hasRequest && x.hasResponse)
        s += "lines " + std::to_string(x.request.lineNo) + "-" + std::to_string(x.response.lineNo);
    else
        s += "line " + std::to_string(first.lineNo);
    s += ": " + (x.hasRequest ? RequestText(x) : std::string("answer without request"));
    if (x.attempt > 1)
        s += ", attempt " + std::to_string(x.attempt) + " of " + std::to_string(x.attempts);
    s += ": ";
    // A wait exists only between two lines, so this stays empty when either is missing and the
    // outcomes below can append it unconditionally.
    const std::string after = x.hasRequest && x.hasResponse ? " after " + Seconds(x.wait) : "";
    switch (x.outcome) {
    case Outcome::Valid:
        s += "valid, " + std::to_string(x.frame.size()) + " bytes" + after;
        break;
    case Outcome::Silent:
        s += "SILENT" + after + ": " + x.detail;
        break;
    case Outcome::Failed:
        s += "FAILED " + x.cause + after + ": " + x.detail;
        break;
    case Outcome::Partial:
        s += "partial" + after + ": " + x.detail;
        break;
    case Outcome::NotJudged:
        s += "not judged" + after + ": " + x.detail;
        break;
    case Outcome::NoAnswer:
        s += "NO ANSWER LINE: " + x.detail;
        break;
    }
    // With three attempts this reads "; the third attempt: the point read gives status 2".
    if (x.gaveUp)
        s +=
            std::string("; the ") + Ordinal(x.attempts) + " attempt: the point read gives status 2";
    s += "\n";
    // A request with a problem shows its bytes whatever the options say, since the message refers
    // to them; others show them only when frames are asked for.
    if (!x.req.problem.empty() && x.hasRequest)
        s += "    request " + HexText(x.request.bytes) + ": " + x.req.problem + "\n";
    else if (opt.frames && x.hasRequest)
        s += "    request " + HexText(x.request.bytes) + (x.req.partial ? " (then 00)" : "") + "\n";
    // Without the frames option, valid and silent exchanges keep their answer bytes hidden, and
    // the other outcomes show them as evidence.
    const bool showAnswer = opt.frames || (x.outcome != Outcome::Valid && x.hasResponse &&
                                           x.outcome != Outcome::Silent);
    if (showAnswer && x.hasResponse) {
        // Both forms are printed only if the frame differs from what was received. Otherwise one
        // line is enough, and an empty answer prints none.
        if (x.response.bytes != x.frame && !x.frame.empty())
            s += "    received " + HexText(x.response.bytes) + "\n    frame    " +
                 HexText(x.frame) + "\n";
        else if (!x.response.bytes.empty())
            s += "    answer  " + HexText(x.response.bytes) + "\n";
    }
    for (const std::string& n : x.notes)
        s += "    note: " + n + "\n";
    if (x.ambiguous) s += "    ambiguous: " + x.ambiguity + "\n";
    // The frame length is passed along because the messages for points behind the frame quote it.
    for (const PointValue& p : x.points)
        s += "    " + PointLine(p, static_cast<int32_t>(x.frame.size()), opt) + "\n";
    return s;
}

// The text form leaves out counts that are zero in several places, while the JSON form writes
// every key each time. The number of damaged places comes in separately because it is not part of
// the summary.
std::string FormatSummary(const Summary& s, long damagedPlaces, const ReportOptions& opt) {
    std::string causes;
    for (const auto& [cause, count] : s.failures)
        causes += (causes.empty() ? "" : ", ") + cause + " " + std::to_string(count);
    // Without stamps the span is 0, and in JSON "first" and "last" are then null, which tells this
    // apart from a real span of 0 s.
    const int64_t span = s.haveStamps ? s.last.seconds - s.first.seconds : 0;
    if (opt.json) {
        std::string j = "{\"summary\":{\"lines\":" + std::to_string(s.lines);
        j += ",\"send_lines\":" + std::to_string(s.sendLines);
        j += ",\"receive_lines\":" + std::to_string(s.receiveLines);
        j += ",\"hex_lines\":" + std::to_string(s.hexLines);
        j += ",\"ascii_lines\":" + std::to_string(s.asciiLines);
        j += ",\"damaged_places\":" + std::to_string(damagedPlaces);
        j += ",\"exchanges\":" + std::to_string(s.exchanges);
        j += ",\"valid\":" + std::to_string(s.valid);
        // Silent attempts count as failed: 4 failed and 2 silent give 6. They also appear alone as
        // "silent_attempts", so adding the two figures would count them twice.
        j += ",\"failed\":" + std::to_string(s.failed + s.silent);
        j += ",\"failures\":{";
        // Tracks the separator, as the loop has no index to test.
        bool firstCause = true;
        for (const auto& [cause, count] : s.failures) {
            j += (firstCause ? "" : ",") + JsonString(cause) + ":" + std::to_string(count);
            firstCause = false;
        }
        j += "},\"partial\":" + std::to_string(s.partial);
        j += ",\"not_judged\":" + std::to_string(s.notJudged);
        j += ",\"retries\":" + std::to_string(s.retries);
        j += ",\"silent_attempts\":" + std::to_string(s.silent);
        j += ",\"given_up\":" + std::to_string(s.gaveUp);
        j += ",\"unanswered_requests\":" + std::to_string(s.unanswered);
        j += ",\"answers_without_request\":" + std::to_string(s.unrequested);
        j += ",\"ambiguous\":" + std::to_string(s.ambiguous);
        j += ",\"wait_s\":" + std::to_string(s.waitSeconds);
        j += ",\"silent_wait_s\":" + std::to_string(s.silentWaitSeconds);
        j += ",\"first\":" + JsonOrNull(s.haveStamps, s.first.Text());
        j += ",\"last\":" + JsonOrNull(s.haveStamps, s.last.Text());
        // The two braces close the inner summary object and the one around it; that outer key
        // tells this line from the exchange lines.
        j += ",\"span_s\":" + std::to_string(span) + "}}\n";
        return j;
    }
    std::string t = "summary: " + std::to_string(s.exchanges) + " exchanges in " +
                    std::to_string(s.lines) + " lines";
    if (s.haveStamps)
        t += ", " + s.first.Text() + " to " + s.last.Text() + " (" + Seconds(span) + ")";
    // The same sum as in the JSON form, so both reports agree on the number of failures.
    t += "\n  valid " + std::to_string(s.valid) + ", failed " + std::to_string(s.failed + s.silent);
    if (!causes.empty()) t += " (" + causes + ")";
    if (s.partial) t += ", partial " + std::to_string(s.partial);
    if (s.notJudged) t += ", not judged " + std::to_string(s.notJudged);
    t += "\n  retries " + std::to_string(s.retries) + ", silent attempts " +
         std::to_string(s.silent) + ", point reads given up (status 2) " +
         std::to_string(s.gaveUp) + "\n";
    t += "  waiting for answers: " + Seconds(s.waitSeconds) + " in all, " +
         Seconds(s.silentWaitSeconds) +
         " of them in silent attempts (the stamps are whole seconds)\n";
    // One nonzero count brings out all three, so the line always has the same shape.
    if (s.unanswered || s.unrequested || s.ambiguous)
        t += "  requests without answer line " + std::to_string(s.unanswered) +
             ", answers without request " + std::to_string(s.unrequested) +
             ", ambiguous pairings " + std::to_string(s.ambiguous) + "\n";
    if (s.asciiLines)
        t += "  " + std::to_string(s.asciiLines) +
             " lines in the ASCII format: it stops each frame at its first 0x00 byte, so most "
             "answers are partial and only whole ones are judged\n";
    if (damagedPlaces)
        t += "  damaged places in the file: " + std::to_string(damagedPlaces) +
             " (see the messages above)\n";
    return t;
}

} // namespace trace
