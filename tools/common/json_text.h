// A UTF-8 text as a JSON string, the one escaping every tool's --json and
// the agent's API use.
#pragma once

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

} // namespace tool_json
