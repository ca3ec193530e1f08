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

// Statements that a script run as one transaction must not hold: those
// that end, open or split the transaction (the script's own COMMIT would
// keep half a load that then reports "nothing was loaded"), and those that
// reach past the data source's tables to other database files or the
// connection's settings, which a template script never needs.
enum class ScriptRefusal { None, Transaction, Outside };

namespace script_detail {

inline bool WordChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '@' || c == '.';
}

// The words of a statement's start, in upper case, up to count of them.
inline std::vector<std::string> LeadingWords(const std::string& text, size_t count) {
    std::vector<std::string> words;
    size_t i = 0;
    while (words.size() < count && i < text.size()) {
        while (i < text.size() && !WordChar(text[i]))
            ++i;
        std::string word;
        for (; i < text.size() && WordChar(text[i]); ++i)
            word += (text[i] >= 'a' && text[i] <= 'z') ? static_cast<char>(text[i] - 'a' + 'A')
                                                       : text[i];
        if (!word.empty()) words.push_back(word);
    }
    return words;
}

} // namespace script_detail

inline ScriptRefusal RefusedStatement(const std::string& text) {
    // Only what stands before the first word counts as its start: a quote
    // or a bracket there is some other statement.
    size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t' ||
                                   text[start] == '\r' || text[start] == '\n'))
        ++start;
    if (start == text.size() || !script_detail::WordChar(text[start])) return ScriptRefusal::None;
    const std::vector<std::string> w = script_detail::LeadingWords(text.substr(start), 3);
    const std::string& first = w[0];
    const std::string second = w.size() > 1 ? w[1] : std::string();
    for (const char* word :
         {"BEGIN", "COMMIT", "END", "ROLLBACK", "ABORT", "SAVEPOINT", "RELEASE", "XA"})
        if (first == word) return ScriptRefusal::Transaction;
    if ((first == "START" || first == "PREPARE") && second == "TRANSACTION")
        return ScriptRefusal::Transaction;
    if (first == "SET") {
        // SET autocommit = 1 commits on MySQL and MariaDB, whatever scope
        // names it.
        for (size_t k = 1; k < w.size(); ++k) {
            std::string name = w[k];
            if (name.rfind("@@", 0) == 0) name.erase(0, 2);
            for (const char* scope : {"SESSION.", "LOCAL.", "GLOBAL."})
                if (name.rfind(scope, 0) == 0) name.erase(0, std::string(scope).size());
            if (name == "AUTOCOMMIT") return ScriptRefusal::Transaction;
            if (name != "SESSION" && name != "LOCAL" && name != "GLOBAL") break;
        }
    }
    for (const char* word : {"ATTACH", "DETACH", "PRAGMA"})
        if (first == word) return ScriptRefusal::Outside;
    return ScriptRefusal::None;
}

} // namespace points
