#include "sql_dialect.h"

#include <cctype>

namespace odbc {

namespace {

bool ContainsNoCase(std::string_view text, std::string_view part) {
    if (part.size() > text.size()) return false;
    for (size_t i = 0; i + part.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < part.size() && std::tolower(static_cast<unsigned char>(text[i + k])) ==
                                      std::tolower(static_cast<unsigned char>(part[k])))
            ++k;
        if (k == part.size()) return true;
    }
    return false;
}

// Bytes of the character at i: 2 for a GBK lead byte with a valid trail
// byte after it, else 1. Trail bytes include '[', ']', '\\' and '`'.
size_t CharLength(std::string_view s, size_t i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x81 || lead > 0xFE || i + 1 >= s.size()) return 1;
    const auto trail = static_cast<unsigned char>(s[i + 1]);
    return trail >= 0x40 && trail <= 0xFE && trail != 0x7F ? 2 : 1;
}

// End (one past the closing byte) of the quoted text or name that starts at
// begin with the byte close; the text's size when it is never closed. A
// doubled closing byte reads as two adjacent quoted parts, which copies the
// same bytes.
size_t QuotedEnd(std::string_view s, size_t begin, char close, bool backslashEscapes) {
    size_t i = begin + 1;
    while (i < s.size()) {
        const size_t n = CharLength(s, i);
        if (n == 1 && s[i] == close) return i + 1;
        if (n == 1 && backslashEscapes && s[i] == '\\' && i + 1 < s.size())
            i += CharLength(s, i + 1) + 1;
        else
            i += n;
    }
    return s.size();
}

char Folded(char c, SqlDialect::Fold fold) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return c;
    switch (fold) {
    case SqlDialect::Fold::Upper:
        return static_cast<char>(std::toupper(u));
    case SqlDialect::Fold::Lower:
        return static_cast<char>(std::tolower(u));
    case SqlDialect::Fold::Keep:
        break;
    }
    return c;
}

} // namespace

SqlDialect DialectFor(std::string_view dbmsName, std::string_view quoteChar, int identifierCase) {
    SqlDialect dialect;
    const bool mysqlFamily =
        ContainsNoCase(dbmsName, "MySQL") || ContainsNoCase(dbmsName, "MariaDB");
    if (!mysqlFamily && !ContainsNoCase(dbmsName, "PostgreSQL")) return dialect;
    dialect.rewriteBrackets = true;
    // A blank quote is the driver's way of saying it has none.
    if (quoteChar.find_first_not_of(' ') != std::string_view::npos) dialect.quote = quoteChar;
    if (identifierCase == 1) dialect.fold = SqlDialect::Fold::Upper;
    if (identifierCase == 2) dialect.fold = SqlDialect::Fold::Lower;
    dialect.backslashEscapes = mysqlFamily;
    return dialect;
}

std::string AdaptStatement(std::string_view sql, const SqlDialect& dialect) {
    if (!dialect.rewriteBrackets || sql.find('[') == std::string_view::npos)
        return std::string(sql);
    const bool oneByteQuote = dialect.quote.size() == 1;
    std::string out;
    out.reserve(sql.size() + 8);
    size_t i = 0;
    while (i < sql.size()) {
        const size_t n = CharLength(sql, i);
        const char c = sql[i];
        if (n == 2) {
            out.append(sql, i, 2);
            i += 2;
            continue;
        }
        if (c == '\'' || c == '"' || c == '`') {
            const size_t end = QuotedEnd(sql, i, c, dialect.backslashEscapes && c != '`');
            out.append(sql, i, end - i);
            i = end;
            continue;
        }
        if (c != '[') {
            out += c;
            ++i;
            continue;
        }
        // A bracketed name: find its end first, so that an unclosed one is
        // copied as it stands.
        std::string name;
        size_t k = i + 1;
        bool closed = false;
        while (k < sql.size()) {
            const size_t m = CharLength(sql, k);
            if (m == 2) {
                name.append(sql, k, 2);
                k += 2;
                continue;
            }
            if (sql[k] == ']') {
                if (k + 1 < sql.size() && sql[k + 1] == ']') { // "]]" is one "]"
                    name += ']';
                    k += 2;
                    continue;
                }
                closed = true;
                ++k;
                break;
            }
            const char folded = Folded(sql[k], dialect.fold);
            name += folded;
            if (oneByteQuote && folded == dialect.quote[0]) name += folded;
            ++k;
        }
        if (!closed) {
            out.append(sql, i, std::string_view::npos);
            break;
        }
        out += dialect.quote;
        out += name;
        out += dialect.quote;
        i = k;
    }
    return out;
}

} // namespace odbc
