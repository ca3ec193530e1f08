// A SQL script as the statements a data source runs one at a time: split
// at each ";" that is outside a quoted text or name and outside a comment.
// Comments are left out (not every ODBC driver takes them), and so are
// statements with nothing but blanks. Pure code on bytes: the script may be
// GBK, whose trail bytes (40..FE) are never a quote, ";", "-", "/" or "*".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace points {

struct ScriptStatement {
    std::string text;
    size_t line = 0; // where it starts, counted from 1
};

inline std::vector<ScriptStatement> SplitSqlScript(const std::string& script) {
    std::vector<ScriptStatement> out;
    ScriptStatement current;
    size_t line = 1;
    bool blank = true; // nothing but blanks in current so far
    auto finish = [&] {
        if (!blank) out.push_back(current);
        current = ScriptStatement{};
        blank = true;
    };
    for (size_t i = 0; i < script.size(); ++i) {
        const char c = script[i];
        if (c == '\n') ++line;
        if (c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
            while (i < script.size() && script[i] != '\n')
                ++i;
            if (i < script.size()) {
                ++line;
                current.text += '\n';
            }
            continue;
        }
        if (c == '/' && i + 1 < script.size() && script[i + 1] == '*') {
            for (i += 2; i < script.size() &&
                         !(script[i] == '*' && i + 1 < script.size() && script[i + 1] == '/');
                 ++i)
                if (script[i] == '\n') ++line;
            ++i; // past the closing "/" (or the end)
            current.text += ' ';
            continue;
        }
        if (c == ';') {
            finish();
            continue;
        }
        if (blank && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            blank = false;
            current.line = line;
        }
        current.text += c;
        if (c == '\'' || c == '"') {
            // To the closing quote; a doubled quote stands for one.
            for (++i; i < script.size(); ++i) {
                current.text += script[i];
                if (script[i] == '\n') ++line;
                if (script[i] != c) continue;
                if (i + 1 < script.size() && script[i + 1] == c) {
                    current.text += script[++i];
                    continue;
                }
                break;
            }
        }
    }
    finish();
    return out;
}

} // namespace points
