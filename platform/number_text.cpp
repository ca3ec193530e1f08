#include "number_text.h"

#include <climits>

int32_t LeadingDecimal(const char* text, long len) {
    if (text == nullptr) return 0;
    long i = 0;
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < len && space(text[i]))
        ++i;
    bool negative = false;
    if (i < len && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t v = 0;
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    for (; i < len && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > limit) v = limit; // keep consuming digits, value stays clamped
    }
    return static_cast<int32_t>(negative ? -v : v);
}

// Every point read converts its equipment number: the terminated text is
// walked without a length, and the clamp is a branch that a number in range
// never takes, off the chain of multiplications.
int32_t LeadingDecimal(const char* text) {
    if (text == nullptr) return 0;
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > limit) {
            v = limit; // the digits that follow change nothing
            break;
        }
    }
    return static_cast<int32_t>(negative ? -v : v);
}
