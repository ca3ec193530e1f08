/*
 * Splits a byte stream that arrives in pieces of any size into trace lines and diagnostics, handed
 * out through two callbacks that run inside Feed and Finish. Feed appends to m_buf and Process
 * repeats Step, which matches a line prefix at m_pos and passes on to StepHex, StepAscii or
 * StepJunk. A step that cannot decide yet returns false and is tried again when more input is
 * there, so the result does not depend on how the input was divided. Finish has to come last: it
 * passes atEnd, which settles whatever was still waiting.
 */
#include "trace_reader.h"

#include "tools/common/hex_text.h"

#include <cstring>

namespace trace {

namespace {

// Here d stands for any digit and every other character for itself.
const char kStampPattern[] = "[dddd-dd-dd dd:dd:dd]";
// The 1 taken off is the terminating null, which leaves 21 characters.
constexpr size_t kStampLength = sizeof kStampPattern - 1;
const char kHexTag[] = "HEX Format";
const char kAsciiTag[] = "ASCII Format";
// The tags follow the stamp without a gap, and the two leading blanks belong to the tag. A hex
// send prefix is thus 21 + 10 + 16 = 47 characters long.
const char kSendTag[] = "  Send Command :";
const char kReceiveTag[] = "  Receive Data :";

// Bytes of damaged data shown in a message.
constexpr size_t kDamagePreview = 16;
// Room that the reader keeps before it drops bytes already read.
constexpr size_t kCompactAt = 64 * 1024;

// Lower-case digits give -1, so StepHex treats them as damage.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Does not check its input; MatchPrefix has already found digits at these places.
int Number(const char* p, size_t n) {
    int v = 0;
    for (size_t i = 0; i < n; ++i)
        v = v * 10 + (p[i] - '0');
    return v;
}

// Days from 1970-01-01 to the date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day comes last.
    y -= m <= 2;
    // Subtracting 399 makes the division round down for negative years, which keeps yoe within 0
    // to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // The term with 153 gives the days before the month, counted from March: 0 for March, 31 for
    // April, 306 for January.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01 y is 1969, era 4, yoe 369, doy 306 and
    // doe 135080; 584388 + 135080 - 719468 gives 0.
    return era * 146097 + doe - 719468;
}

// NeedMore means that the bytes at hand agree so far but end too early to tell.
enum class Fit { Match, NoMatch, NeedMore };

// Whether text begins at p (n bytes available).
Fit FitText(const char* p, size_t n, const char* text) {
    const size_t len = std::strlen(text);
    // Only the bytes at hand are compared. With none left the comparison succeeds and the answer
    // is NeedMore.
    const size_t cmp = n < len ? n : len;
    if (std::memcmp(p, text, cmp) != 0) return Fit::NoMatch;
    return n < len ? Fit::NeedMore : Fit::Match;
}

long CountLineEnds(const char* p, size_t n) {
    long count = 0;
    // Each hit moves p one past the line end, so the remaining length shrinks until memchr finds
    // nothing.
    for (const char* end = p + n; (p = static_cast<const char*>(std::memchr(p, '\n', end - p)));) {
        ++count;
        ++p;
    }
    return count;
}

} // namespace

std::string Stamp::Text() const {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour,
                  minute, second);
    return text;
}

std::string HexText(const uint8_t* p, size_t n) {
    return HexPairs(p, n);
}

std::string Preview(const uint8_t* p, size_t n, size_t max) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    const size_t take = n < max ? n : max;
    for (size_t i = 0; i < take; ++i) {
        const uint8_t c = p[i];
        // The opening bracket is escaped as well, so one in the data cannot be mistaken for the
        // start of an escaped byte.
        if (c >= 0x20 && c < 0x7F && c != '<') {
            s += static_cast<char>(c);
        } else {
            s += '<';
            s += kDigits[c >> 4];
            s += kDigits[c & 0x0F];
            s += '>';
        }
    }
    if (n > max) s += "...";
    return s;
}

TraceReader::TraceReader(LineFn onLine, DiagnosticFn onDiagnostic)
    : m_onLine(std::move(onLine)), m_onDiagnostic(std::move(onDiagnostic)) {}

void TraceReader::Feed(const uint8_t* data, size_t n) {
    if (n == 0) return;
    m_buf.append(reinterpret_cast<const char*>(data), n);
    Process(false);
}

// Process can leave a run of junk open, since only a following line would close it. It is
// therefore flushed here, before the buffer is dropped.
void TraceReader::Finish() {
    Process(true);
    FlushJunk();
    m_buf.clear();
    m_pos = 0;
}

void TraceReader::Process(bool atEnd) {
    while (m_pos < m_buf.size() && Step(atEnd)) {
    }
    // Erasing moves the unread rest to the front, so it waits until 64 KB have been read or
    // nothing is left. Offsets into m_buf hold only within one Step for this reason.
    if (m_pos >= kCompactAt || m_pos == m_buf.size()) {
        m_buf.erase(0, m_pos);
        m_pos = 0;
    }
}

// Compares the bytes from at with stamp, format tag and direction tag in turn. A mismatch in the
// bytes at hand gives NoMatch at once, even if the prefix is incomplete, so the reader waits only
// where a line is still possible. info is filled in on Match alone.
TraceReader::Prefix TraceReader::MatchPrefix(size_t at, PrefixInfo* info) const {
    const char* p = m_buf.data() + at;
    const size_t n = m_buf.size() - at;
    const size_t stampHave = n < kStampLength ? n : kStampLength;
    for (size_t i = 0; i < stampHave; ++i) {
        const char want = kStampPattern[i];
        if (want == 'd' ? !IsDigit(p[i]) : p[i] != want) return Prefix::NoMatch;
    }
    if (n < kStampLength) return Prefix::NeedMore;
    Stamp s;
    s.year = Number(p + 1, 4);
    s.month = Number(p + 6, 2);
    s.day = Number(p + 9, 2);
    s.hour = Number(p + 12, 2);
    s.minute = Number(p + 15, 2);
    s.second = Number(p + 18, 2);
    // A bracketed text of the right shape but with impossible numbers, such as month 13, is not a
    // stamp. Second 60 passes, as in a leap second.
    if (s.month < 1 || s.month > 12 || s.day < 1 || s.day > 31 || s.hour > 23 || s.minute > 59 ||
        s.second > 60)
        return Prefix::NoMatch;
    // The stamp is taken as it stands, without a time zone.
    s.seconds =
        DaysFromCivil(s.year, s.month, s.day) * 86400 + s.hour * 3600 + s.minute * 60 + s.second;

    size_t at2 = kStampLength;
    bool hex = true;
    // The two tags differ in their first letter, so at most one can match; with no bytes left,
    // both ask for more.
    const Fit h = FitText(p + at2, n - at2, kHexTag);
    const Fit a = FitText(p + at2, n - at2, kAsciiTag);
    if (h == Fit::Match) {
        at2 += sizeof kHexTag - 1;
    } else if (a == Fit::Match) {
        hex = false;
        at2 += sizeof kAsciiTag - 1;
    } else if (h == Fit::NeedMore || a == Fit::NeedMore) {
        return Prefix::NeedMore;
    } else {
        return Prefix::NoMatch;
    }
    // Both tags begin with two blanks, so up to there both ask for more.
    const Fit snd = FitText(p + at2, n - at2, kSendTag);
    const Fit rcv = FitText(p + at2, n - at2, kReceiveTag);
    bool send = true;
    if (snd == Fit::Match) {
        at2 += sizeof kSendTag - 1;
    } else if (rcv == Fit::Match) {
        send = false;
        at2 += sizeof kReceiveTag - 1;
    } else if (snd == Fit::NeedMore || rcv == Fit::NeedMore) {
        return Prefix::NeedMore;
    } else {
        return Prefix::NoMatch;
    }
    if (info) {
        info->length = at2;
        info->stamp = s;
        info->hex = hex;
        info->send = send;
    }
    return Prefix::Match;
}

bool TraceReader::LineMayStart(size_t at, bool atEnd) const {
    const Prefix r = MatchPrefix(at, nullptr);
    return r == Prefix::Match || (r == Prefix::NeedMore && !atEnd);
}

// Keeps m_line the line number of the byte at m_pos. Callers that report a line have to take its
// number before they consume it.
void TraceReader::Consume(size_t upTo) {
    m_line += CountLineEnds(m_buf.data() + m_pos, upTo - m_pos);
    m_pos = upTo;
}

void TraceReader::EmitLine(const PrefixInfo& p, Bytes bytes, bool cut, long lineNo) {
    TraceLine line;
    line.lineNo = lineNo;
    line.stamp = p.stamp;
    line.hex = p.hex;
    line.send = p.send;
    line.bytes = std::move(bytes);
    line.cut = cut;
    ++m_linesRead;
    m_onLine(line);
}

// Each diagnostic adds one to m_damaged, whatever number of lines it spans.
void TraceReader::Report(long lineNo, long lastLineNo, std::string text) {
    ++m_damaged;
    m_onDiagnostic(Diagnostic{lineNo, lastLineNo, std::move(text)});
}

void TraceReader::FlushJunk() {
    if (!m_inJunk) return;
    m_inJunk = false;
    // Blank runs and the rest of a line already reported end here without a diagnostic.
    if (m_junkBlank || m_quietJunk) return;
    constexpr size_t kShown = 24;
    const size_t head = m_junkHead.size();
    Report(m_junkLine, m_junkLastLine,
           "not a line of the driver's trace (" + std::to_string(m_junkBytes) +
               " bytes skipped), beginning \"" +
               Preview(reinterpret_cast<const uint8_t*>(m_junkHead.data()), head, kShown) +
               (head <= kShown && m_junkBytes > head ? "..." : "") + "\"");
}

bool TraceReader::Step(bool atEnd) {
    PrefixInfo p;
    const Prefix r = MatchPrefix(m_pos, &p);
    // Nothing has been consumed, so the next call looks at the same position again.
    if (r == Prefix::NeedMore && !atEnd) return false;
    if (r == Prefix::Match) {
        // Junk before this line is reported first, which keeps the diagnostics in file order.
        // m_quietJunk may be cleared only afterwards, because FlushJunk still reads it.
        FlushJunk();
        m_quietJunk = false;
        return p.hex ? StepHex(p, atEnd) : StepAscii(p, atEnd);
    }
    if (r == Prefix::NeedMore) {
        // The file ends inside a line's stamp or tags.
        FlushJunk();
        Report(m_line, m_line,
               "the last line stops inside its time stamp and tags (" +
                   std::to_string(m_buf.size() - m_pos) +
                   " bytes): cut off, as when the file is copied while the driver writes it");
        Consume(m_buf.size());
        return true;
    }
    return StepJunk(atEnd);
}

// Reads groups of a blank and two hex digits up to the line end. Every return of false comes
// before anything is emitted or consumed, so the line is simply decoded from its start again when
// more input arrives.
bool TraceReader::StepHex(const PrefixInfo& p, bool atEnd) {
    const size_t end = m_buf.size();
    const char* b = m_buf.data();
    const long lineNo = m_line;
    Bytes bytes;
    size_t i = m_pos + p.length;
    std::string damage;
    for (;;) {
        if (i >= end) {
            if (!atEnd) return false;
            EmitLine(p, std::move(bytes), true, lineNo);
            Report(lineNo, lineNo,
                   "the last line has no line end: cut off, as when the file is copied while "
                   "the driver writes it");
            Consume(end);
            return true;
        }
        const char c = b[i];
        if (c == ' ') {
            // A group takes three characters: " 4F" gives 0x4F.
            if (end - i < 3 && !atEnd) return false;
            if (end - i >= 3 && HexValue(b[i + 1]) >= 0 && HexValue(b[i + 2]) >= 0) {
                // Tested before the byte is added, so a line of exactly kMaxLineBytes is still
                // whole.
                if (bytes.size() == kMaxLineBytes) {
                    damage = "more than " + std::to_string(kMaxLineBytes) +
                             " bytes on one line, more than the driver ever traces";
                    break;
                }
                bytes.push_back(static_cast<uint8_t>(HexValue(b[i + 1]) * 16 + HexValue(b[i + 2])));
                i += 3;
                continue;
            }
            if (end - i < 3) { // the file ends inside the last byte's digits
                EmitLine(p, std::move(bytes), true, lineNo);
                Report(lineNo, lineNo,
                       "the last line has no line end: cut off inside a byte, as when the "
                       "file is copied while the driver writes it");
                Consume(end);
                return true;
            }
        } else if (c == '\r') {
            // The byte after CR decides; a CR without LF goes on to the damage handling below.
            if (i + 1 >= end && !atEnd) return false;
            if (i + 1 < end && b[i + 1] == '\n') {
                EmitLine(p, std::move(bytes), false, lineNo);
                Consume(i + 2);
                return true;
            }
        } else if (c == '\n') {
            // A copy whose line ends were converted: nothing is lost.
            EmitLine(p, std::move(bytes), false, lineNo);
            Consume(i + 1);
            return true;
        }
        if (damage.empty()) {
            // The next line may begin here, or inside the byte that was being
            // written when this line was cut short.
            for (size_t at = i; at < i + 3 && at < end; ++at) {
                if (b[at] != '[') continue;
                const Prefix next = MatchPrefix(at, nullptr);
                if (next == Prefix::NeedMore && !atEnd) return false;
                if (next != Prefix::Match) continue;
                EmitLine(p, std::move(bytes), true, lineNo);
                Report(lineNo, lineNo,
                       "the line has no line end: the next line begins inside it, after " +
                           std::to_string(at - m_pos - p.length) +
                           " characters of data (a write cut short)");
                // Stops at the bracket, so the next Step finds that line's prefix at m_pos.
                Consume(at);
                return true;
            }
            // The message shows what follows, however the file arrives.
            if (end - i <= kDamagePreview && !atEnd) return false;
            // At most 17 bytes are passed on for a preview of 16; the extra one only makes Preview
            // add its dots.
            const size_t shown = end - i <= kDamagePreview ? end - i : kDamagePreview + 1;
            damage = "damaged data at character " + std::to_string(i - m_pos + 1) + ": \"" +
                     Preview(reinterpret_cast<const uint8_t*>(b + i), shown, kDamagePreview) +
                     "\" where a blank and two hex digits or the line end belong";
        }
        break;
    }
    EmitLine(p, std::move(bytes), true, lineNo);
    Report(lineNo, lineNo, damage + "; the rest of the line is skipped");
    // The prefix lies before i, so this moves forward even when no byte was decoded.
    Consume(i);
    m_quietJunk = true; // what follows up to the next line is this line's rest
    return true;
}

// The data is raw and may itself hold line ends or brackets, so both count as a boundary only when
// what follows fits. As in StepHex, a return of false leaves the line to be scanned again from its
// start.
bool TraceReader::StepAscii(const PrefixInfo& p, bool atEnd) {
    const size_t end = m_buf.size();
    const char* b = m_buf.data();
    const long lineNo = m_line;
    const size_t d = m_pos + p.length;
    auto data = [&](size_t to) { return Bytes(b + d, b + to); };
    for (size_t j = d;; ++j) {
        if (j >= end) {
            if (!atEnd) return false;
            EmitLine(p, data(end), true, lineNo);
            Report(lineNo, lineNo,
                   "the last line has no line end: cut off, as when the file is copied while "
                   "the driver writes it");
            Consume(end);
            return true;
        }
        if (j - d >= kMaxLineBytes + 2) {
            // Even a line end here would leave more data than the driver writes.
            EmitLine(p, data(d + kMaxLineBytes), true, lineNo);
            Report(lineNo, lineNo,
                   "no line end within " + std::to_string(kMaxLineBytes) +
                       " bytes of data, more than the driver ever traces; the rest is skipped");
            Consume(d + kMaxLineBytes);
            m_quietJunk = true;
            return true;
        }
        const char c = b[j];
        if (c == '\0') {
            EmitLine(p, data(j), true, lineNo);
            Report(lineNo, lineNo,
                   "a 0x00 byte inside the data, which the driver never writes in this format: "
                   "damaged; the rest of the line is skipped");
            Consume(j);
            m_quietJunk = true;
            return true;
        }
        if (c == '\r' || c == '\n') {
            if (c == '\r' && j + 1 >= end && !atEnd) return false;
            size_t after = 0;
            if (c == '\n') after = j + 1;
            if (c == '\r' && j + 1 < end && b[j + 1] == '\n') after = j + 2;
            if (after == 0) continue; // a lone CR is data
            // A line end at the end of the input so far cannot be judged until the bytes after it
            // are known.
            if (after == end && !atEnd) return false;
            // In "AB", CR LF, "CD", CR LF and then a stamp, the first line end is data and the
            // second ends the line, which gives 6 bytes.
            const Prefix next = after == end ? Prefix::Match : MatchPrefix(after, nullptr);
            if (next == Prefix::NeedMore && !atEnd) return false;
            // A line end followed by the next line, or by the end of the file,
            // ends the line; any other is part of the data.
            if (next != Prefix::NoMatch || after == end) {
                // The scan goes on to the length limit above, which reports the line as too long.
                if (j - d > kMaxLineBytes) continue; // too long to end here
                EmitLine(p, data(j), false, lineNo);
                Consume(after);
                return true;
            }
            continue;
        }
        // A bracket alone is ordinary data; only a complete prefix after it shows that this line
        // was cut short.
        if (c == '[') {
            const Prefix next = MatchPrefix(j, nullptr);
            if (next == Prefix::NeedMore && !atEnd) return false;
            if (next == Prefix::Match) {
                EmitLine(p, data(j), true, lineNo);
                Report(lineNo, lineNo,
                       "the line has no line end: the next line begins inside it, after " +
                           std::to_string(j - d) + " bytes of data (a write cut short)");
                Consume(j);
                return true;
            }
        }
    }
}

// Takes everything up to the next possible line into the current run of junk. The run can span
// several calls and pieces of input; FlushJunk closes it.
bool TraceReader::StepJunk(bool atEnd) {
    const size_t from = m_pos;
    const size_t end = m_buf.size();
    size_t to = end;
    bool wait = false;
    // Step has already ruled out a line at from. Starting one byte later means at least one byte
    // is consumed, so m_buf[to - 1] below exists.
    for (size_t j = from + 1; j < end;) {
        const void* hit = std::memchr(m_buf.data() + j, '[', end - j);
        if (!hit) break;
        j = static_cast<size_t>(static_cast<const char*>(hit) - m_buf.data());
        const Prefix r = MatchPrefix(j, nullptr);
        if (r == Prefix::Match) {
            to = j;
            break;
        }
        if (r == Prefix::NeedMore) {
            // More input decides; at the end, the cut line is reported by itself.
            to = j;
            // At the end of input there is no waiting: the next Step meets the incomplete prefix
            // and reports it.
            wait = !atEnd;
            break;
        }
        ++j;
    }
    if (!m_inJunk) {
        m_inJunk = true;
        m_junkLine = m_line;
        m_junkBytes = 0;
        m_junkBlank = true;
        m_junkHead.clear();
    }
    for (size_t k = from; k < to; ++k) {
        const char c = m_buf[k];
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t') {
            if (m_junkBlank) {
                // The report begins where the first byte of substance is.
                m_junkLine = m_line + CountLineEnds(m_buf.data() + from, k - from);
                m_junkHead.clear();
            }
            m_junkBlank = false;
        }
        if (!m_junkBlank && m_junkHead.size() < 32) m_junkHead += c;
    }
    m_junkBytes += to - from;
    const bool endsWithLineEnd = m_buf[to - 1] == '\n';
    Consume(to);
    m_junkLastLine = m_line - (endsWithLineEnd ? 1 : 0);
    // Even when this returns false the junk has been consumed, so the next call starts at the
    // undecided bracket.
    return !wait && m_pos < end;
}

} // namespace trace
