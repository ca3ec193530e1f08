// The trace reader of zorwex-trace on any file content, fed in pieces of a
// size the input chooses, and everything the decoder and the profile writer
// make of what it reads.
#include "tests/fuzz/fuzz_input.h"
#include "tools/trace/decoder.h"
#include "tools/trace/report.h"
#include "tools/trace/site_profile.h"
#include "tools/trace/trace_reader.h"

#include <vector>

namespace {

// Reads one fuzz input twice, once as a single piece and once cut into small pieces, and requires
// the same lines and diagnostics from both reads. The lines of the single-piece read then go
// through a decoder, whose callback formats the exchange it is handed and adds it to a profile.
// Only after the decoder is finished are its totals compared with the number of lines fed and of
// callbacks counted.
struct Read {
    std::vector<trace::TraceLine> lines;
    std::vector<trace::Diagnostic> diags;
};

// The chunk must be at least 1, or the loop would not advance. The last piece is cut to what is
// left: 10 bytes in chunks of 4 are fed as 4, 4 and 2. With no bytes at all the reader sees just
// Finish.
Read ReadAll(const uint8_t* data, size_t size, size_t chunk) {
    Read r;
    trace::TraceReader reader([&](const trace::TraceLine& l) { r.lines.push_back(l); },
                              [&](const trace::Diagnostic& d) { r.diags.push_back(d); });
    for (size_t at = 0; at < size; at += chunk)
        reader.Feed(data + at, size - at < chunk ? size - at : chunk);
    reader.Finish();
    FUZZ_CHECK(reader.LinesRead() == static_cast<long>(r.lines.size()));
    FUZZ_CHECK(reader.DamagedPlaces() == static_cast<long>(r.diags.size()));
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    // The remainder plus one gives 1 to 64: a byte of 200 gives 200 % 64 = 8, so pieces of 9
    // bytes.
    const size_t chunk = 1 + in.Byte() % 64;
    const uint8_t* text = in.Rest();
    const size_t n = in.RestSize();
    // Text with k line ends has at most k + 1 lines, which is the upper bound for the line numbers
    // below.
    long lineEnds = 0;
    for (size_t i = 0; i < n; ++i)
        lineEnds += text[i] == '\n';

    const Read whole = ReadAll(text, n, n == 0 ? 1 : n);
    const Read pieces = ReadAll(text, n, chunk);
    // How the file arrives never changes what is read from it.
    FUZZ_CHECK(pieces.lines.size() == whole.lines.size());
    // Equal counts also let the two loops below index both reads with one i.
    FUZZ_CHECK(pieces.diags.size() == whole.diags.size());
    long previous = 1;
    for (size_t i = 0; i < whole.lines.size(); ++i) {
        const trace::TraceLine& l = whole.lines[i];
        FUZZ_CHECK(l.bytes == pieces.lines[i].bytes && l.lineNo == pieces.lines[i].lineNo);
        FUZZ_CHECK(l.bytes.size() <= trace::kMaxLineBytes);
        // Numbers may repeat but not go back, and may skip values.
        FUZZ_CHECK(l.lineNo >= previous && l.lineNo <= lineEnds + 1);
        previous = l.lineNo;
    }
    for (size_t i = 0; i < whole.diags.size(); ++i) {
        const trace::Diagnostic& d = whole.diags[i];
        FUZZ_CHECK(d.text == pieces.diags[i].text && d.lineNo == pieces.diags[i].lineNo);
        FUZZ_CHECK(d.lineNo >= 1 && d.lastLineNo >= d.lineNo && d.lastLineNo <= lineEnds + 1);
    }

    const std::vector<trace::PointDef> points = {
        {true, 1, "a", "01#", "6_0_16", "", ""},
        {false, 2, "b", "01", "9_2_1_1", "0", "1"},
        {true, 3, "c", "02_B0#", "30_0_32", "", ""},
        {true, 4, "d", "05_C1#", "1023_0_8", "", ""},
    };
    trace::SiteProfile profile(true);
    trace::ReportOptions textOpt, jsonOpt;
    jsonOpt.json = true;
    size_t exchanges = 0;
    trace::Decoder decoder([&](const trace::Exchange& x) {
        // Counted apart from the decoder's own totals, so that the two can be compared at the end.
        ++exchanges;
        FUZZ_CHECK(x.frame.size() <= trace::kMaxLineBytes);
        FUZZ_CHECK(x.attempt >= 1 && x.attempt <= 4);
        FUZZ_CHECK(!trace::FormatExchange(x, textOpt).empty());
        FUZZ_CHECK(!trace::FormatExchange(x, jsonOpt).empty());
        profile.Add(x);
    });
    decoder.SetPoints(0x01, points);
    for (const trace::TraceLine& l : whole.lines)
        decoder.OnLine(l);
    decoder.Finish();
    const trace::Summary& s = decoder.GetSummary();
    FUZZ_CHECK(s.lines == static_cast<long>(whole.lines.size()));
    // Every line ends up in exactly one exchange.
    FUZZ_CHECK(s.exchanges * 2 + s.unanswered + s.unrequested == s.lines);
    // An answered exchange covers two lines but is one callback. Five lines forming two answered
    // exchanges and one unanswered request give 2 * 2 + 1 = 5 lines and 2 + 1 = 3 callbacks.
    FUZZ_CHECK(static_cast<long>(exchanges) == s.exchanges + s.unanswered + s.unrequested);
    FUZZ_CHECK(!trace::FormatSummary(s, 0, textOpt).empty());
    FUZZ_CHECK(!profile.Text("fuzz").empty());
    return 0;
}
