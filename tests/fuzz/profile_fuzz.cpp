// The profile-file reader on any file content, section and key.
#include "profile_text.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string Trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// A name that the file's own syntax cannot mistake for something else.
bool PlainName(const std::string& s) {
    if (s.empty() || Trimmed(s) != s || s[0] == ';' || s[0] == '[') return false;
    for (char c : s)
        if (c == '\n' || c == ']' || c == '=' || c == '\0') return false;
    return true;
}

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const std::string section = in.Text();
    const std::string key = in.Text();
    const std::string value = in.Text();
    const std::string content(reinterpret_cast<const char*>(in.Rest()), in.RestSize());

    std::string found;
    if (FindProfileValue(content, section.c_str(), key.c_str(), found)) {
        FUZZ_CHECK(content.find(found) != std::string::npos);
        (void)ProfileValueToInt(found, 7);
    }
    FUZZ_CHECK(ProfileValueToInt(std::string(), 7) == 7);
    (void)ProfileValueToInt(content, 0);

    // A key written first in its section is found, whatever follows, with
    // the section and key matched without regard to case.
    if (PlainName(section) && PlainName(key) && value.find('\n') == std::string::npos) {
        const std::string file = "[" + section + "]\n" + key + "=" + value + "\n" + content;
        std::string got;
        FUZZ_CHECK(FindProfileValue(file, Upper(section).c_str(), Upper(key).c_str(), got));
        std::string expect = Trimmed(value);
        if (expect.size() >= 2 && (expect[0] == '"' || expect[0] == '\'') &&
            expect.back() == expect[0])
            expect = expect.substr(1, expect.size() - 2);
        FUZZ_CHECK(got == expect);
    }
    return 0;
}
