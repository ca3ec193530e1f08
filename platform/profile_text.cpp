/*
 * Scans profile text held in memory, line by line, to answer lookups and to list entries, and
 * converts the values found to numbers. Lookup and listing step through the same line reader and
 * split names with the same helpers, so both see the same lines. The scan works with pointers into
 * the caller's string, which must stay unchanged until it returns. Nothing is kept between calls.
 */
#include "profile_text.h"

#include "profile.h"

#include <cstring>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Folds ASCII letters only, so matching does not depend on the process locale; other bytes must
// match exactly.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The first text comes with its length because it points into the profile text, where no
// terminator follows it.
bool EqualNoCase(const char* a, size_t aLen, const char* b) {
    const size_t bLen = std::strlen(b);
    if (aLen != bLen) return false;
    for (size_t i = 0; i < aLen; ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

// [begin, end) without blanks at either end.
void Trim(const char*& begin, const char*& end) {
    while (begin < end && IsBlank(*begin))
        ++begin;
    while (end > begin && IsBlank(end[-1]))
        --end;
}

// The next line of the text that is neither blank nor a comment, trimmed,
// in [b, e); false at the end of the text.
bool NextEntryLine(const char*& p, const char* end, const char*& b, const char*& e) {
    while (p < end) {
        const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', end - p));
        if (lineEnd == nullptr) lineEnd = end;
        b = p;
        e = lineEnd;
        // p moves on before the line is judged, so the next call starts at the following line. A
        // last line without a newline sets p to end. The trim below also drops the carriage return
        // of a CRLF line.
        p = (lineEnd < end) ? lineEnd + 1 : end;
        Trim(b, e);
        if (b != e && *b != ';') return true;
    }
    return false;
}

// The trimmed name of a "[name]" line, which may lack its "]".
void SectionNameOf(const char* b, const char* e, const char*& nameBegin, const char*& nameEnd) {
    const char* close = static_cast<const char*>(std::memchr(b, ']', e - b));
    nameBegin = b + 1;
    nameEnd = close ? close : e;
    Trim(nameBegin, nameEnd);
}

// The trimmed key of a "key=value" line; eq is its '=', or null for none.
void KeyOf(const char* b, const char* e, const char*& keyBegin, const char*& keyEnd,
           const char*& eq) {
    eq = static_cast<const char*>(std::memchr(b, '=', e - b));
    keyBegin = b;
    keyEnd = eq ? eq : e;
    Trim(keyBegin, keyEnd);
}

// Letters run on past f, up to 35 for z, and 99 means no digit; the caller ends the number at the
// first result not below its base.
int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

} // namespace

// Stops at the first match, or at the next section header once the wanted section has been seen.
// value is left untouched when nothing is found.
bool FindProfileValue(const std::string& content, const char* section, const char* key,
                      std::string& value) {
    if (section == nullptr || key == nullptr) return false;
    const char* p = content.data();
    const char* const end = p + content.size();
    bool inSection = false;
    bool sectionSeen = false;
    const char *b, *e;
    while (NextEntryLine(p, end, b, e)) {
        if (*b == '[') {
            // Only the first section of a name counts, as on Windows.
            if (sectionSeen) return false;
            const char *nameBegin, *nameEnd;
            SectionNameOf(b, e, nameBegin, nameEnd);
            inSection = EqualNoCase(nameBegin, nameEnd - nameBegin, section);
            sectionSeen = inSection;
            continue;
        }
        if (!inSection) continue;
        const char *keyBegin, *keyEnd, *eq;
        KeyOf(b, e, keyBegin, keyEnd, eq);
        if (!EqualNoCase(keyBegin, keyEnd - keyBegin, key)) continue;
        // A key line without "=" counts as found, with an empty value.
        const char* valBegin = eq ? eq + 1 : e;
        const char* valEnd = e;
        Trim(valBegin, valEnd);
        // Quotes are removed after the trim, so blanks inside them survive. The length test keeps
        // a value that is a single quote character as it is.
        if (valEnd - valBegin >= 2 && (*valBegin == '"' || *valBegin == '\'') &&
            valEnd[-1] == *valBegin) {
            ++valBegin;
            --valEnd;
        }
        value.assign(valBegin, valEnd);
        return true;
    }
    return false;
}

int32_t ProfileValueToInt(const std::string& value, int32_t def) {
    if (value.empty()) return def;
    size_t i = 0;
    while (i < value.size() && IsBlank(value[i]))
        ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
        negative = value[i] == '-';
        ++i;
    }
    int base = 10;
    // A prefix needs a character after the zero, so "0" stays decimal; "0x1F" skips two characters
    // and gives 31.
    if (i + 1 < value.size() && value[i] == '0') {
        const char prefix = LowerAscii(value[i + 1]);
        if (prefix == 'x') base = 16;
        if (prefix == 'o') base = 8;
        if (prefix == 'b') base = 2;
        if (base != 10) i += 2;
    }
    uint32_t result = 0;
    for (; i < value.size(); ++i) {
        const int digit = DigitValue(value[i]);
        if (digit >= base) break;
        // Unsigned arithmetic wraps modulo 2^32, where signed overflow would be undefined:
        // "4294967295" comes out as -1, and so does "-1" through the negation below.
        result = result * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
    }
    if (negative) result = 0u - result;
    return static_cast<int32_t>(result);
}

bool ProfileValueIsNumber(const std::string& value) {
    size_t i = 0;
    while (i < value.size() && IsBlank(value[i]))
        ++i;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) ++i;
    // Behind a prefix the next character decides: "0xg" is refused although it starts with a
    // digit.
    if (i + 2 < value.size() && value[i] == '0') {
        const char prefix = LowerAscii(value[i + 1]);
        const int base = prefix == 'x' ? 16 : prefix == 'o' ? 8 : prefix == 'b' ? 2 : 10;
        if (base != 10) return DigitValue(value[i + 2]) < base;
    }
    return i < value.size() && value[i] >= '0' && value[i] <= '9';
}

std::vector<ProfileEntry> ListProfileEntries(const std::string& content) {
    // The names first, then each value through the lookup itself, so that
    // the list can never disagree with what a read finds.
    std::vector<ProfileEntry> names;
    const char* p = content.data();
    const char* const end = p + content.size();
    std::string section;
    bool inSection = false;
    std::vector<std::string> sectionsSeen;
    const char *b, *e;
    while (NextEntryLine(p, end, b, e)) {
        if (*b == '[') {
            const char *nameBegin, *nameEnd;
            SectionNameOf(b, e, nameBegin, nameEnd);
            section.assign(nameBegin, nameEnd);
            inSection = true;
            // A section name seen before, in whatever letter case, turns inSection off, so its
            // keys are skipped just as the lookup skips them.
            for (const std::string& seen : sectionsSeen)
                if (EqualNoCase(seen.data(), seen.size(), section.c_str())) inSection = false;
            if (inSection) sectionsSeen.push_back(section);
            continue;
        }
        if (!inSection) continue;
        const char *keyBegin, *keyEnd, *eq;
        KeyOf(b, e, keyBegin, keyEnd, eq);
        const std::string key(keyBegin, keyEnd);
        bool repeated = false;
        for (const ProfileEntry& n : names)
            repeated =
                repeated || (EqualNoCase(n.section.data(), n.section.size(), section.c_str()) &&
                             EqualNoCase(n.key.data(), n.key.size(), key.c_str()));
        if (!repeated) names.push_back({section, key, std::string()});
    }
    for (ProfileEntry& n : names)
        FindProfileValue(content, n.section.c_str(), n.key.c_str(), n.value);
    return names;
}

std::string SettingText(const std::string& value) {
    // Without a ";" find gives npos and substr takes the whole value; "5 ; slow" ends up as "5".
    const std::string v = value.substr(0, value.find(';'));
    const char* begin = v.data();
    const char* end = begin + v.size();
    Trim(begin, end);
    return std::string(begin, end);
}

std::optional<uint32_t> SettingNumber(const std::string& value, uint32_t max) {
    const std::string v = SettingText(value);
    // The largest uint32_t, 4294967295, has ten digits, and ten digits cannot overflow the 64-bit
    // n. Leading zeros count toward the ten.
    if (v.empty() || v.size() > 10) return std::nullopt;
    uint64_t n = 0;
    for (char c : v) {
        // A sign or an inner blank refuses the whole value instead of ending the number there.
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (n > max) return std::nullopt;
    return static_cast<uint32_t>(n);
}
