// Statement texts adapted to a server's identifier quote, any bytes. The
// first byte picks the dialect; the rest is taken twice: as a raw text, for
// properties that hold for every input, and as a recipe for a statement
// built from known pieces, whose adapted form is known exactly.
#include "sql_dialect.h"
#include "tests/fuzz/fuzz_input.h"

#include <cctype>

namespace {

using odbc::AdaptStatement;
using odbc::SqlDialect;

// The bytes that the adapter may add, drop or fold, taken out: what is left
// must be the same before and after.
std::string Normalized(const std::string& s, const std::string& quote) {
    std::string out;
    for (char c : s) {
        if (c == '[' || c == ']' || (!quote.empty() && c == quote[0])) continue;
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string NonAscii(const std::string& s) {
    std::string out;
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) out += c;
    return out;
}

char Fold(char c, SqlDialect::Fold fold) {
    const auto u = static_cast<unsigned char>(c);
    if (fold == SqlDialect::Fold::Upper) return static_cast<char>(std::toupper(u));
    if (fold == SqlDialect::Fold::Lower) return static_cast<char>(std::tolower(u));
    return c;
}

// GBK characters, some of whose second bytes are '[', ']', '\\' or '`'.
const char* const kGbk[] = {"\xB0\x5B", "\xB0\x5D", "\xB0\x5C", "\xB0\x60", "名", "\xB0\x41"};

// One statement from known pieces and what the adapter must make of it.
struct Built {
    std::string text, expected;
};

Built Build(FuzzInput& in, const SqlDialect& d) {
    static const char kBare[] = "abcXYZ019 ,=()?*_\n";
    static const char kNamePart[] = "aZq_9 ";
    Built b;
    for (int piece = 0; piece < 40 && in.RestSize() > 0; ++piece) {
        const uint8_t kind = in.Byte() % 4;
        const int length = in.Byte() % 12;
        std::string text, expected;
        switch (kind) {
        case 0: // bare text, names and keywords without quotes
            for (int i = 0; i < length; ++i)
                text += kBare[in.Byte() % (sizeof kBare - 1)];
            expected = text;
            break;
        case 1: // a string literal holding brackets, quotes and GBK
            text = "'";
            for (int i = 0; i < length; ++i) {
                const uint8_t pick = in.Byte() % 8;
                if (pick < 4)
                    text += "[]\"`"[pick];
                else if (pick == 4)
                    text += "''";
                else if (pick == 5 && d.backslashEscapes)
                    text += "\\'";
                else
                    text += kGbk[in.Byte() % 6];
            }
            text += "'";
            expected = text;
            break;
        case 2: { // a bracketed name
            std::string name;
            text = "[";
            for (int i = 0; i < length; ++i) {
                const uint8_t pick = in.Byte() % 6;
                if (pick == 0) {
                    text += "]]";
                    name += ']';
                } else if (pick == 1) {
                    const char* g = kGbk[in.Byte() % 6];
                    text += g;
                    name += g;
                } else if (pick == 2 && !d.quote.empty()) {
                    text += d.quote;
                    name += d.quote + d.quote;
                } else {
                    const char c = kNamePart[in.Byte() % (sizeof kNamePart - 1)];
                    text += c;
                    name += Fold(c, d.fold);
                }
            }
            text += "]";
            expected = d.quote + name + d.quote;
            break;
        }
        default: { // a name already in the server's quotes
            const char q = in.Byte() % 2 ? '"' : '`';
            text = q;
            for (int i = 0; i < length; ++i)
                text += "aB[]_"[in.Byte() % 5];
            text += q;
            expected = text;
            break;
        }
        }
        b.text += text;
        b.expected += expected;
    }
    return b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t pick = in.Byte();
    SqlDialect d;
    d.rewriteBrackets = true;
    static const char* const kQuotes[] = {"\"", "`", "", "\""};
    d.quote = kQuotes[pick & 3];
    d.fold = static_cast<SqlDialect::Fold>((pick >> 2) % 3);
    d.backslashEscapes = (pick & 0x10) != 0;
    const std::string raw(reinterpret_cast<const char*>(in.Rest()), in.RestSize());

    // Data sources that take brackets get every text as written.
    static const char* const kKeeping[] = {"SQLite", "ACCESS", "Microsoft SQL Server", "Oracle"};
    const SqlDialect keep = odbc::DialectFor(kKeeping[(pick >> 5) & 3], "\"", 4);
    FUZZ_CHECK(AdaptStatement(raw, keep) == raw);

    const std::string out = AdaptStatement(raw, d);
    if (raw.find('[') == std::string::npos) FUZZ_CHECK(out == raw);
    // Only ASCII bytes change, and only by quoting and case.
    FUZZ_CHECK(NonAscii(out) == NonAscii(raw));
    FUZZ_CHECK(Normalized(out, d.quote) == Normalized(raw, d.quote));
    // Once adapted, a text has no bracketed name left to adapt (a bare name
    // could hold a quote or a bracket of its own).
    const bool quoteBreaksOnBackslash = d.quote == "\"" && d.backslashEscapes;
    if (!d.quote.empty() && !quoteBreaksOnBackslash) FUZZ_CHECK(AdaptStatement(out, d) == out);

    FuzzInput recipe(in.Rest(), in.RestSize());
    const Built built = Build(recipe, d);
    FUZZ_CHECK(AdaptStatement(built.text, d) == built.expected);
    FUZZ_CHECK(AdaptStatement(built.text, keep) == built.text);
    return 0;
}
