// Reads the driver's communication trace (BINR/DebugComNN.log) back into
// lines: time stamp, format, direction and the bytes. Pure code on byte
// buffers: the caller feeds the file in pieces of any size and receives each
// line as soon as its end is known, so a trace of any length is read in
// bounded memory.
//
// A line is "[YYYY-MM-DD hh:mm:ss]" + "HEX Format" | "ASCII Format" +
// "  Send Command :" | "  Receive Data :" + data + CR LF. Hex data is " XX"
// per byte. ASCII data is the bytes themselves up to the first 0x00, so it
// may hold CR and LF: a line ends only at a line end that is followed by the
// next line's beginning or by the end of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace trace {

using Bytes = std::vector<uint8_t>;

// The most bytes that one trace line can hold: the driver reads at most its
// 1024-byte response buffer and writes at most one request frame.
constexpr size_t kMaxLineBytes = 1024;

struct Stamp {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Seconds since 1970-01-01 00:00:00 of the same clock. The stamps are the
    // site's local time without a zone, so only differences mean anything.
    int64_t seconds = 0;
    std::string Text() const; // "2026-12-22 08:49:45"
};

struct TraceLine {
    long lineNo = 0; // line of the file on which the line begins, from 1
    Stamp stamp;
    bool hex = true;
    bool send = true; // "Send Command"; false: "Receive Data"
    Bytes bytes;
    // The line did not end as the driver ends it: the file stops inside it,
    // the next line begins inside it, or its data is damaged. Its bytes are
    // those read before that point.
    bool cut = false;
};

struct Diagnostic {
    long lineNo = 0;
    long lastLineNo = 0; // the same as lineNo unless a stretch of lines is meant
    std::string text;
};

class TraceReader {
  public:
    using LineFn = std::function<void(const TraceLine&)>;
    using DiagnosticFn = std::function<void(const Diagnostic&)>;

    TraceReader(LineFn onLine, DiagnosticFn onDiagnostic);

    // The next piece of the file.
    void Feed(const uint8_t* data, size_t n);
    // The end of the file: what is still held is passed on.
    void Finish();

    long LinesRead() const { return m_linesRead; }
    long DamagedPlaces() const { return m_damaged; }

  private:
    enum class Prefix { Match, NoMatch, NeedMore };
    struct PrefixInfo {
        size_t length = 0;
        Stamp stamp;
        bool hex = true;
        bool send = true;
    };

    void Process(bool atEnd);
    // One step at m_pos; false when more input is needed first.
    bool Step(bool atEnd);
    bool StepHex(const PrefixInfo& p, bool atEnd);
    bool StepAscii(const PrefixInfo& p, bool atEnd);
    bool StepJunk(bool atEnd);
    Prefix MatchPrefix(size_t at, PrefixInfo* info) const;
    // True when a line's beginning, or what may still become one at the end
    // of the input held, starts at the offset.
    bool LineMayStart(size_t at, bool atEnd) const;

    void Consume(size_t upTo);
    void EmitLine(const PrefixInfo& p, Bytes bytes, bool cut, long lineNo);
    void Report(long lineNo, long lastLineNo, std::string text);
    void FlushJunk();

    LineFn m_onLine;
    DiagnosticFn m_onDiagnostic;
    std::string m_buf;
    size_t m_pos = 0;
    long m_line = 1; // line number at m_pos
    long m_linesRead = 0;
    long m_damaged = 0;

    // A stretch of bytes that belongs to no trace line, reported once it ends.
    bool m_inJunk = false;
    long m_junkLine = 0;
    long m_junkLastLine = 0;
    size_t m_junkBytes = 0;
    bool m_junkBlank = true; // only line ends and blanks so far
    std::string m_junkHead;
    // Set after a damaged line: the stretch up to the next line is that
    // line's rest, already reported with it.
    bool m_quietJunk = false;
};

// The bytes as upper-case hex pairs separated by blanks: "EA 02 02 EA".
std::string HexText(const uint8_t* p, size_t n);
inline std::string HexText(const Bytes& b) {
    return HexText(b.data(), b.size());
}
// The first bytes of an unknown stretch, for a message: printable ASCII as
// it stands, anything else as <XX>.
std::string Preview(const uint8_t* p, size_t n, size_t max);

} // namespace trace
