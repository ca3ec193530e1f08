// A UTF-8 text as a JSON string and a number as a JSON number, the one
// writing every tool's --json and the agent's API use.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace tool_json {

inline std::string JsonString(const std::string& utf8) {
    std::string s = "\"";
    for (unsigned char c : utf8) {
        switch (c) {
        case '"':
            s += "\\\"";
            break;
        case '\\':
            s += "\\\\";
            break;
        case '\n':
            s += "\\n";
            break;
        case '\r':
            s += "\\r";
            break;
        case '\t':
            s += "\\t";
            break;
        default:
            if (c < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04X", c);
                s += esc;
            } else {
                s += static_cast<char>(c);
            }
        }
    }
    return s + "\"";
}

// A number with printf's %g and the given significant digits, in the C
// locale's form. wholeInFull writes a whole number with all its digits, so
// that a count beyond those digits stays exact.
inline std::string NumberText(double v, int digits, bool wholeInFull = false) {
    char text[320]; // the digits of the largest double written in full
    if (wholeInFull && std::floor(v) == v)
        std::snprintf(text, sizeof text, "%.0f", v);
    else
        std::snprintf(text, sizeof text, "%.*g", digits, v);
    return text;
}

// JSON has no NaN or infinity: a reader would reject the whole document,
// so such a value is null, as a missing one is.
inline std::string JsonNumber(double v, int digits = 10, bool wholeInFull = false) {
    return std::isfinite(v) ? NumberText(v, digits, wholeInFull) : "null";
}

} // namespace tool_json
