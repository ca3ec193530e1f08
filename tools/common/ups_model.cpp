/*
 * Reads a JSON model that maps rows of a point table to named variables, status flags and alarms,
 * then applies it to readings. ParseModel runs the JSON parser, then Positions to find line
 * numbers, then Read to check each member; problems pile up in one list and are thrown together as
 * a ModelError. Bind joins the model to the table rows once, and Evaluate turns each round of
 * readings into an UpsState using that Binding. The readings must be in the row order Bind was
 * given, because a bound point remembers only its row's place. AnswerClock separately judges
 * whether the answers are too old.
 */
#include "ups_model.h"

#include "gbk_text.h"
#include "point_scale.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <tuple>

namespace ups_model {

namespace {

using Json = nlohmann::ordered_json;

// The ups.status flags a model may map, in the order the status text lists
// them. ALARM is not mappable: it follows from the alarms.
const char* const kFlags[] = {"OL",     "OB",  "LB",  "HB",   "RB",   "CHRG",  "DISCHRG",
                              "BYPASS", "CAL", "OFF", "OVER", "TRIM", "BOOST", "FSD"};

bool KnownFlag(const std::string& f) {
    for (const char* k : kFlags)
        if (f == k) return true;
    return false;
}

// Where each value of the file starts, by its JSON pointer ("/points/3/unit"):
// the parser keeps no positions, so a second, structural pass over the text
// (already known to be valid JSON) records them, and finds repeated keys,
// which the parser would silently merge.
class Positions {
  public:
    // The whole walk happens in the constructor, so the line map is complete before anyone calls
    // LineOf. Repeated keys and too deep nesting are added to the caller's list on the way.
    Positions(const std::string& text, const std::string& file, std::vector<Problem>& problems)
        : m_text(text), m_file(file), m_problems(problems) {
        Value("", 0);
    }

    int LineOf(std::string path) const {
        for (;;) {
            const auto it = m_lines.find(path);
            if (it != m_lines.end()) return it->second;
            const size_t slash = path.rfind('/');
            if (slash == std::string::npos) return 1;
            path.erase(slash);
        }
    }

  private:
    // The one place where m_line advances. That is enough because valid JSON has no raw line break
    // inside a string, a number or a literal, so each '\n' is met here as white space.
    void Space() {
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c == '\n')
                ++m_line;
            else if (c != ' ' && c != '\t' && c != '\r')
                return;
            ++m_at;
        }
    }

    // Expects m_at on the opening quote and leaves it just after the closing one. Escapes are not
    // decoded: the backslash is dropped and the next character taken as it is, which is what keeps
    // an escaped quote from ending the string early.
    std::string String() {
        std::string s;
        ++m_at; // the opening quote
        while (m_at < m_text.size() && m_text[m_at] != '"') {
            if (m_text[m_at] == '\\' && m_at + 1 < m_text.size()) ++m_at;
            s += m_text[m_at++];
        }
        ++m_at;
        return s;
    }

    // Records where the value at `path` starts, then steps over it, calling itself for members and
    // elements. On return m_at stands just after the value, which the loops below rely on to find
    // the comma or the closing bracket.
    void Value(const std::string& path, int depth) {
        Space();
        // Recorded after Space, so the line is that of the value itself, not of its key. emplace
        // keeps the first line when a repeated key brings the same path again.
        m_lines.emplace(path, m_line);
        if (m_at >= m_text.size()) return;
        // Bounds the recursion: the root has depth 0, so depth 33 is the first one refused. Moving
        // m_at to the end of the text makes each enclosing loop stop at its own bounds check, so
        // the problem is reported once.
        if (depth > 32) {
            m_problems.push_back({m_file, m_line, "values nested too deep for a model file"});
            m_at = m_text.size();
            return;
        }
        const char c = m_text[m_at];
        if (c == '{') {
            ++m_at;
            std::set<std::string> keys;
            for (;;) {
                Space();
                if (m_at >= m_text.size() || m_text[m_at] == '}') break;
                // Taken before String and Value move on, so a repeated key is reported at the
                // key's own line even if its value starts further down.
                const int keyLine = m_line;
                const std::string key = String();
                if (!keys.insert(key).second)
                    m_problems.push_back(
                        {m_file, keyLine,
                         "the key \"" + key + "\" is given twice in one object; keep one"});
                Space();
                ++m_at; // ':'
                Value(path + "/" + key, depth + 1);
                Space();
                // The comma is optional here since the parser has already accepted the text; this
                // pass only has to get past it.
                if (m_at < m_text.size() && m_text[m_at] == ',') ++m_at;
            }
            ++m_at;
        } else if (c == '[') {
            ++m_at;
            for (size_t n = 0;; ++n) {
                Space();
                if (m_at >= m_text.size() || m_text[m_at] == ']') break;
                Value(path + "/" + std::to_string(n), depth + 1);
                Space();
                if (m_at < m_text.size() && m_text[m_at] == ',') ++m_at;
            }
            ++m_at;
        } else if (c == '"') {
            String();
        } else {
            // A number, true, false or null has no end mark of its own, so it runs up to the next
            // comma, bracket, brace or white space, which is left for the caller.
            while (m_at < m_text.size() &&
                   std::string(",]} \t\r\n").find(m_text[m_at]) == std::string::npos)
                ++m_at;
        }
    }

    // Held by reference, not copied, so the text, the file name and the list must outlive the
    // construction. LineOf needs only m_lines.
    const std::string& m_text;
    const std::string& m_file;
    std::vector<Problem>& m_problems;
    size_t m_at = 0;
    int m_line = 1;
    std::map<std::string, int> m_lines;
};

// A dotted variable name: parts of letters, digits and '-', at least two.
bool ValidName(const std::string& name) {
    if (name.empty() || name.front() == '.' || name.back() == '.') return false;
    bool dot = false;
    char prev = 0;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        // Two dots in a row would make an empty part. Together with the check of both ends above,
        // this means no part of an accepted name is empty.
        if (!ok || (c == '.' && prev == '.')) return false;
        dot = dot || c == '.';
        prev = c;
    }
    // A single part is not enough: "voltage" is refused, "input.voltage" passes.
    return dot;
}

// Refusing the empty name matters to Read, which passes an empty text for a value that is not a
// string and so gets the same message for both cases.
bool ValidUpsName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-'))
            return false;
    return true;
}

const char* TypeName(const Json& v) {
    if (v.is_string()) return "a text";
    if (v.is_number()) return "a number";
    if (v.is_boolean()) return "true/false";
    if (v.is_array()) return "a list";
    if (v.is_object()) return "an object";
    return "null";
}

// Checked access to the members of the JSON objects. Each getter adds a problem and returns false
// instead of throwing, so the caller can go on and collect the remaining problems of the file in
// the same run.
class Reader {
  public:
    Reader(const std::string& file, const Positions& pos, std::vector<Problem>& problems)
        : m_file(file), m_pos(pos), m_problems(problems) {}

    // The path may name a member that does not exist; LineOf then gives the line of the nearest
    // enclosing value.
    void Add(const std::string& path, const std::string& text) {
        m_problems.push_back({m_file, m_pos.LineOf(path), text});
    }

    // A text member; false (with a problem) when present but not a text.
    bool Text(const Json& obj, const std::string& path, const char* key, std::string& out,
              bool required) {
        const auto it = obj.find(key);
        // An absent optional member counts as success and leaves `out` as it was, so the default
        // of the caller's field stays in force.
        if (it == obj.end()) {
            if (required) Add(path, std::string("\"") + key + "\" is missing; add it");
            return !required;
        }
        if (!it->is_string()) {
            Add(path + "/" + key, std::string("\"") + key + "\" must be a text, not " +
                                      TypeName(*it) + "; put it in quotes");
            return false;
        }
        out = it->get<std::string>();
        return true;
    }

    bool Number(const Json& obj, const std::string& path, const char* key, double& out) {
        const auto it = obj.find(key);
        if (it == obj.end()) return true;
        // The type test comes first because get<double> throws on a value that is not a number or
        // a boolean.
        if (!it->is_number() || !std::isfinite(it->get<double>())) {
            Add(path + "/" + key,
                std::string("\"") + key + "\" must be a number, not " + TypeName(*it));
            return false;
        }
        out = it->get<double>();
        return true;
    }

    // 0 or 1; -1 when absent.
    bool State(const Json& obj, const std::string& path, const char* key, int& out) {
        const auto it = obj.find(key);
        if (it == obj.end()) return true;
        // Only JSON integers pass: 1.0 is stored as a floating-point number and true as a boolean,
        // so both are refused although they look like a state.
        if (!it->is_number_integer() || (it->get<int64_t>() != 0 && it->get<int64_t>() != 1)) {
            Add(path + "/" + key,
                std::string("\"") + key + "\" must be the state 0 or 1 of the digital point");
            return false;
        }
        out = static_cast<int>(it->get<int64_t>());
        return true;
    }

    // Reports each key outside `known`, so that a misspelt optional key is not silently ignored.
    // The list in the message comes out in alphabetical order, because `known` is a sorted set.
    void Unknown(const Json& obj, const std::string& path, const std::set<std::string>& known,
                 const char* where) {
        for (auto it = obj.begin(); it != obj.end(); ++it)
            if (!known.count(it.key())) {
                std::string list;
                for (const std::string& k : known)
                    list += (list.empty() ? "" : ", ") + k;
                Add(path + "/" + it.key(), "unknown key \"" + it.key() + "\" in " + where +
                                               " (known: " + list + "); check its spelling");
            }
    }

  private:
    const std::string& m_file;
    const Positions& m_pos;
    std::vector<Problem>& m_problems;
};

// Fills `p` from one entry and clears `ok` on a problem, never setting it back to true. The checks
// go on after a failure so that one run shows as many problems as possible; Read then drops the
// entry if `ok` is false.
void ReadPoint(Reader& r, const Json& v, const std::string& path, PointMap& p, bool& ok) {
    if (!v.is_object()) {
        r.Add(path, std::string("each entry of \"points\" must be an object, not ") + TypeName(v));
        ok = false;
        return;
    }
    r.Unknown(v, path,
              {"kind", "command", "cmdParam", "point", "variable", "unit", "factor", "states",
               "flag", "alarm", "when", "running"},
              "a point entry");
    std::string kind;
    // The call stands before `&& ok` on purpose here and below: the other way round, an earlier
    // failure would short-circuit the call, leaving the member unread and its problems unreported.
    ok = r.Text(v, path, "kind", kind, true) && ok;
    if (!kind.empty() && kind != "YC" && kind != "YX") {
        r.Add(path + "/kind",
              "\"kind\" is \"" + kind + "\": YC for an analog point, YX for a digital one");
        ok = false;
    }
    // A kind that is missing or wrong is treated as analog, so the checks that follow still have
    // one set of rules to apply.
    p.analog = kind != "YX";
    ok = r.Text(v, path, "command", p.command, true) && ok;
    // Matching compares this text with the base that SplitCommand returns, which has no '#' and no
    // address, so an entry written as "02_01#" could never match a row.
    if (p.command.find_first_of("#_") != std::string::npos) {
        r.Add(path + "/command", "\"command\" is \"" + p.command +
                                     "\": give the template's command without '#' or a copy "
                                     "address (\"02\", not \"02_01#\")");
        ok = false;
    }
    ok = r.Text(v, path, "cmdParam", p.cmdParam, true) && ok;
    ok = r.Text(v, path, "point", p.point, false) && ok;
    // An analog entry needs a variable, as it can map nothing else. A digital one may do without
    // if it gives a flag, an alarm or a running state.
    ok = r.Text(v, path, "variable", p.variable, p.analog) && ok;
    ok = r.Text(v, path, "unit", p.unit, false) && ok;
    ok = r.Number(v, path, "factor", p.factor) && ok;
    ok = r.Text(v, path, "flag", p.flag, false) && ok;
    ok = r.Text(v, path, "alarm", p.alarm, false) && ok;
    ok = r.State(v, path, "when", p.when) && ok;
    ok = r.State(v, path, "running", p.running) && ok;
    if (p.factor == 0) {
        r.Add(path + "/factor", "\"factor\" is 0, which would make every value 0; give the "
                                "factor from the table's unit to the variable's (1 if the same)");
        ok = false;
    }
    const auto states = v.find("states");
    if (states != v.end()) {
        // The order of the tests matters: elements 0 and 1 are looked at only once the value is
        // known to be a list of exactly two.
        if (!states->is_array() || states->size() != 2 || !(*states)[0].is_string() ||
            !(*states)[1].is_string()) {
            r.Add(path + "/states",
                  "\"states\" must be two texts, for state 0 and state 1: [\"off\", \"on\"]");
            ok = false;
        } else {
            p.states[0] = (*states)[0].get<std::string>();
            p.states[1] = (*states)[1].get<std::string>();
        }
    }
    if (!p.variable.empty() && !ValidName(p.variable)) {
        r.Add(path + "/variable",
              "\"variable\" is \"" + p.variable +
                  "\": a dotted name of letters, digits and '-' such as input.L1-N.voltage; "
                  "names the naming does not record go under experimental.");
        ok = false;
    }
    if (p.analog) {
        // Presence is what counts, not the value, so even a harmless-looking "flag": "" in an
        // analog entry is reported.
        for (const char* key : {"states", "flag", "alarm", "when", "running"})
            if (v.contains(key)) {
                r.Add(path + "/" + key, std::string("\"") + key +
                                            "\" belongs to a digital (YX) point; remove it "
                                            "or make the entry \"kind\": \"YX\"");
                ok = false;
            }
        // The unit has to be written even for a quantity without one, as "unit": "", so that
        // leaving it out by mistake is noticed.
        if (!v.contains("unit")) {
            r.Add(path, "\"unit\" is missing; add the unit of \"" + p.variable + "\"");
            ok = false;
        }
    } else {
        if (v.contains("factor")) {
            r.Add(path + "/factor", "\"factor\" belongs to an analog (YC) point; remove it");
            ok = false;
        }
        if (!p.unit.empty()) {
            r.Add(path + "/unit", "a digital point has no unit; remove \"unit\"");
            ok = false;
        }
        // A negative `running` means the member was not given, like a negative `when` further
        // down.
        if (p.variable.empty() && p.flag.empty() && p.alarm.empty() && p.running < 0) {
            r.Add(path, "the entry maps nothing: give it a \"variable\", a \"flag\", an "
                        "\"alarm\" or \"running\"");
            ok = false;
        }
        if (!p.flag.empty() && !KnownFlag(p.flag)) {
            std::string list;
            for (const char* k : kFlags)
                list += (list.empty() ? "" : " ") + std::string(k);
            r.Add(path + "/flag", "\"flag\" is \"" + p.flag + "\", not a status flag (" + list +
                                      "; ALARM follows from the alarms)");
            ok = false;
        }
        if ((!p.flag.empty() || !p.alarm.empty()) && p.when < 0) {
            r.Add(path, std::string("the ") +
                            (p.flag.empty() ? "alarm \"" + p.alarm : "flag \"" + p.flag) +
                            "\" has no state: add \"when\": 1 (or 0) for the state of the "
                            "point in which it is active");
            ok = false;
        }
        if (p.flag.empty() && p.alarm.empty() && p.when >= 0) {
            r.Add(path + "/when", "\"when\" goes with a \"flag\" or an \"alarm\"; remove it or "
                                  "add one");
            ok = false;
        }
    }
    if (!p.variable.empty()) {
        // Null means the table knows no unit for the name and any unit is accepted; an empty text
        // means the quantity has none. A digital entry is checked as well, and since it may not
        // have a unit, a variable ending in "voltage" is refused for it.
        const char* unit = UnitForName(p.variable);
        // An analog entry without a unit has been told so already.
        if (unit && p.unit != unit && (!p.analog || v.contains("unit"))) {
            r.Add(path + "/unit",
                  "the unit \"" + p.unit + "\" does not fit " + p.variable + ", which is in " +
                      (*unit ? std::string("\"") + unit + "\"" : std::string("no unit")) +
                      (p.analog && *unit ? "; give that unit, with \"factor\" converting to it"
                                         : "; give that unit"));
            ok = false;
        }
    }
}

// Builds the model while collecting problems, and returns what it has even when some were found.
// Such a partial model is not meant for use: ParseModel throws if the list is not empty.
Model Read(const Json& root, const std::string& file, const Positions& pos,
           std::vector<Problem>& problems) {
    Reader r(file, pos, problems);
    Model m;
    m.file = file;
    if (!root.is_object()) {
        r.Add("", std::string("a model file is one JSON object, not ") + TypeName(root));
        return m;
    }
    r.Unknown(root, "", {"format", "description", "copies", "constants", "ups", "points"},
              "the model");
    const auto format = root.find("format");
    if (format == root.end())
        r.Add("", "\"format\" is missing: add \"format\": 1");
    else if (!format->is_number_integer() || format->get<int64_t>() != 1)
        r.Add("/format", "\"format\" must be 1, the only format this program reads");
    r.Text(root, "", "description", m.description, false);

    const auto copies = root.find("copies");
    if (copies != root.end()) {
        if (!copies->is_object()) {
            r.Add("/copies", "\"copies\" must be an object: {\"02\": \"module\", \"05\": \"pdu\"}");
        } else {
            for (auto it = copies->begin(); it != copies->end(); ++it) {
                const std::string path = "/copies/" + it.key();
                // A value that is not a text becomes an empty one, which matches neither group and
                // so ends in the same message.
                const std::string g = it->is_string() ? it->get<std::string>() : std::string();
                if (g == "module")
                    m.copies[it.key()] = Group::Module;
                else if (g == "pdu")
                    m.copies[it.key()] = Group::Pdu;
                else
                    r.Add(path,
                          "the copies of command " + it.key() + " must be \"module\" or \"pdu\"");
            }
        }
    }

    const auto constants = root.find("constants");
    if (constants != root.end()) {
        if (!constants->is_object()) {
            r.Add("/constants", "\"constants\" must be an object: {\"input.phases\": 3}");
        } else {
            for (auto it = constants->begin(); it != constants->end(); ++it) {
                const std::string path = "/constants/" + it.key();
                if (!ValidName(it.key()))
                    r.Add(path, "\"" + it.key() + "\" is not a dotted variable name");
                else if (!it->is_number())
                    r.Add(path, "the constant " + it.key() + " must be a number");
                else
                    m.constants[it.key()] = it->get<double>();
            }
        }
    }

    const auto ups = root.find("ups");
    if (ups != root.end()) {
        if (!ups->is_object()) {
            r.Add("/ups", "\"ups\" must be an object of equipment numbers and names: "
                          "{\"1\": \"cabinet-a\"}");
        } else {
            std::set<std::string> names;
            for (auto it = ups->begin(); it != ups->end(); ++it) {
                const std::string path = "/ups/" + it.key();
                const std::string& k = it.key();
                // At most nine digits, so the largest number is 999999999, which fits a 32-bit int
                // and keeps std::stoi below from throwing.
                const bool number = !k.empty() && k.size() < 10 &&
                                    k.find_first_not_of("0123456789") == std::string::npos;
                const std::string name = it->is_string() ? it->get<std::string>() : std::string();
                if (!number)
                    r.Add(path, "\"" + k + "\" is not an equipment number (equip_no)");
                else if (!ValidUpsName(name))
                    r.Add(path, "the ups name of equipment " + k +
                                    " must be 1 to 64 letters, digits, '_' or '-'");
                else if (!names.insert(name).second)
                    r.Add(path, "the ups name \"" + name + "\" is given to two equipments");
                else
                    m.upsNames[std::stoi(k)] = name;
            }
        }
    }

    const auto points = root.find("points");
    if (points == root.end() || !points->is_array() || points->empty()) {
        r.Add(points == root.end() ? "" : "/points",
              "\"points\" must be a list of point entries, at least one");
        return m;
    }
    // An entry is identified by kind, command and cmdParam together, the same key Bind looks up.
    // The int is the line of the first entry, quoted when a second one turns up.
    std::map<std::tuple<bool, std::string, std::string>, int> keys;
    // The group is part of the key, so "output.load" may be mapped once for the cabinet and once
    // for the modules, but not by two commands that both belong to modules.
    std::map<std::pair<Group, std::string>, int> variables;
    for (size_t i = 0; i < points->size(); ++i) {
        const std::string path = "/points/" + std::to_string(i);
        PointMap p;
        p.line = pos.LineOf(path);
        bool ok = true;
        ReadPoint(r, (*points)[i], path, p, ok);
        // A faulty entry does not enter the duplicate checks, as its key or variable may be
        // incomplete.
        if (!ok) continue;
        const auto key = std::make_tuple(p.analog, p.command, p.cmdParam);
        const auto seen = keys.emplace(key, p.line);
        if (!seen.second) {
            r.Add(path, std::string(p.analog ? "YC" : "YX") + " " + p.command + " " + p.cmdParam +
                            " is mapped twice (first at line " +
                            std::to_string(seen.first->second) +
                            "); merge the two entries into one");
            continue;
        }
        if (!p.variable.empty()) {
            // A command that is not listed under "copies" belongs to the cabinet; Bind applies the
            // same rule.
            const auto g = m.copies.find(p.command);
            const Group group = g == m.copies.end() ? Group::Cabinet : g->second;
            const auto v = variables.emplace(std::make_pair(group, p.variable), p.line);
            if (!v.second) {
                r.Add(path + "/variable",
                      "the variable " + p.variable + " is mapped twice (first at line " +
                          std::to_string(v.first->second) +
                          "); each variable comes from one point: rename or remove one");
                continue;
            }
            // Constants share their names with the cabinet's variables only; the same name on a
            // module or PDU is accepted.
            if (group == Group::Cabinet && m.constants.count(p.variable)) {
                r.Add(path + "/variable",
                      "the variable " + p.variable + " is also a constant; remove one of them");
                continue;
            }
        }
        m.points.push_back(std::move(p));
    }
    return m;
}

// nlohmann's "[json.exception.parse_error.101] parse error at line 3, column
// 5: syntax error ..." without the parts that the file:line prefix repeats.
std::string SyntaxText(const std::string& what) {
    const size_t column = what.find("column ");
    // Searching from "column " finds the colon after the column number, so "... column 5: syntax
    // error" leaves "syntax error". Without that marker the message is kept whole.
    const size_t colon = column == std::string::npos ? std::string::npos : what.find(": ", column);
    std::string text = colon == std::string::npos ? what : what.substr(colon + 2);
    return "not valid JSON: " + text + "; check the quotes, commas and brackets there";
}

// The line of the byte at `offset` (1 for the first).
int LineAt(const std::string& text, size_t offset) {
    const size_t upTo = std::min(text.size(), offset);
    return 1 + static_cast<int>(std::count(text.begin(),
                                           text.begin() + static_cast<std::ptrdiff_t>(upTo), '\n'));
}

} // namespace

// A line of 0 means the place is not known, as when the file cannot be opened, and is left out of
// the text.
std::string Problem::Line() const {
    return line > 0 ? file + ":" + std::to_string(line) + ": " + text : file + ": " + text;
}

namespace {

std::string Joined(const std::vector<Problem>& problems) {
    std::string s;
    for (const Problem& p : problems)
        s += (s.empty() ? "" : "\n") + p.Line();
    return s;
}

} // namespace

// The base class is initialised before the member, so Joined reads the list before it is moved
// away. what() thus gives all problems, one per line.
ModelError::ModelError(std::vector<Problem> problems)
    : std::runtime_error(Joined(problems)), m_problems(std::move(problems)) {}

const char* GroupName(Group g) {
    switch (g) {
    case Group::Module:
        return "module";
    case Group::Pdu:
        return "pdu";
    default:
        return "cabinet";
    }
}

const char* CopyStateName(Copy::State s) {
    switch (s) {
    case Copy::State::Running:
        return "running";
    case Copy::State::Stopped:
        return "stopped";
    case Copy::State::Fault:
        return "fault";
    default:
        return "silent";
    }
}

const char* UnitForName(const std::string& variable) {
    // Limits and settings of a quantity (input.voltage.nominal,
    // battery.runtime.low) are in the quantity's unit.
    static const std::set<std::string> qualifiers = {"nominal", "low",     "high",    "minimum",
                                                     "maximum", "warning", "restart", "critical"};
    static const std::map<std::string, const char*> units = {
        {"voltage", "V"}, {"current", "A"},    {"frequency", "Hz"},     {"load", "%"},
        {"charge", "%"},  {"runtime", "s"},    {"temperature", "degC"}, {"realpower", "W"},
        {"power", "VA"},  {"efficiency", "%"}, {"humidity", "%"},       {"status", ""},
        {"phases", ""},   {"count", ""}};
    std::string rest = variable;
    // Strips qualifiers from the right until the quantity is last: "input.voltage.nominal" becomes
    // "input.voltage", whose last part gives "V". A qualifier standing alone is looked up as it is
    // and gives null, since there is no dot to cut at.
    for (;;) {
        const size_t dot = rest.rfind('.');
        const std::string last = dot == std::string::npos ? rest : rest.substr(dot + 1);
        if (qualifiers.count(last) && dot != std::string::npos) {
            rest.erase(dot);
            continue;
        }
        const auto it = units.find(last);
        return it == units.end() ? nullptr : it->second;
    }
}

// Returns a model only if not a single problem was found; otherwise throws one ModelError. A
// syntax error is thrown at once and alone, because the later passes need a parsed document.
Model ParseModel(const std::string& input, const std::string& file) {
    std::string text = input;
    // Removed before anything else because Positions expects the text to start with JSON, and so
    // that the offsets and lines of the passes refer to the same text.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    std::vector<Problem> problems;
    Json root;
    try {
        root = Json::parse(text);
    } catch (const Json::parse_error& e) {
        // The parser counts bytes from 1, with 0 for no position, while LineAt wants an offset
        // from 0.
        throw ModelError({{file, LineAt(text, e.byte > 0 ? e.byte - 1 : 0), SyntaxText(e.what())}});
    } catch (const Json::exception& e) {
        // A number beyond a double's range: the parser names the text it
        // could not take, not its place.
        const std::string what = e.what();
        // Takes the text between the first two quote marks, such as 1e999 in "number overflow
        // parsing '1e999'", and looks for its first occurrence in the file. If that fails the line
        // is 0 and the message goes out without a place.
        const size_t quote = what.find('\'');
        const size_t end = quote == std::string::npos ? quote : what.find('\'', quote + 1);
        const size_t at = end == std::string::npos
                              ? std::string::npos
                              : text.find(what.substr(quote + 1, end - quote - 1));
        throw ModelError({{file, at == std::string::npos ? 0 : LineAt(text, at),
                           "a number too large to read: " + what.substr(what.find(']') + 2)}});
    }
    // Must come after the parse, since Positions does not check the syntax and relies on it being
    // valid.
    const Positions pos(text, file, problems);
    Model m;
    try {
        m = Read(root, file, pos, problems);
    } catch (const Json::exception& e) {
        // The checks above test every type before reading it; this is the
        // net under them, never a crash on a file.
        problems.push_back({file, 0, std::string("cannot be read as a model: ") + e.what()});
    }
    if (!problems.empty()) {
        // The structural pass and Read each append in their own order, so the list is put in line
        // order for the reader. The stable sort keeps problems of one line in the order found;
        // those without a line come first.
        std::stable_sort(problems.begin(), problems.end(),
                         [](const Problem& a, const Problem& b) { return a.line < b.line; });
        throw ModelError(std::move(problems));
    }
    return m;
}

Model LoadModel(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ModelError({{path, 0, "cannot read the model file; check the path (--model FILE)"}});
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw ModelError({{path, 0, "reading the model file failed part-way"}});
    return ParseModel(text, path);
}

std::string InstalledModelPath(const std::string& programDir) {
#ifdef ZORWEX_INSTALLED_DATA_DIR
    const std::string data = ZORWEX_INSTALLED_DATA_DIR;
#else
    const std::string data = ".";
#endif
    // A data directory of "." means the model lies beside the program. With "/opt/bin" and
    // "../share" the result is "/opt/bin/../share/" plus the file name.
    return programDir + "/" + (data == "." ? std::string() : data + "/") + kInstalledFileName;
}

// Splits a table command into its parts: "02_01#" gives base "02", address "01" and the trigger
// set, while "02" gives just the base. A '#' is dropped wherever it stands.
CommandParts SplitCommand(const std::string& command) {
    CommandParts parts;
    std::string plain;
    for (char c : command) {
        if (c == '#')
            parts.trigger = true;
        else
            plain += c;
    }
    // Only the first underscore separates; without one, substr takes the whole text as the base
    // and the address stays empty.
    const size_t underscore = plain.find('_');
    parts.base = plain.substr(0, underscore);
    if (underscore != std::string::npos) parts.address = plain.substr(underscore + 1);
    return parts;
}

// Reads exactly two hexadecimal digits in either case, so "1A" and "1a" are both 26 and the range
// is 0 to 255. Another length or character gives -1.
int AddressNumber(const std::string& address) {
    if (address.size() != 2) return -1;
    int v = 0;
    for (char c : address) {
        v *= 16;
        if (c >= '0' && c <= '9')
            v += c - '0';
        else if (c >= 'A' && c <= 'F')
            v += c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            v += c - 'a' + 10;
        else
            return -1;
    }
    return v;
}

bool TriggersExchange(const tool_points::PointRow& row) {
    return row.command.find('#') != std::string::npos;
}

// The entry is compared with the row's base command, so a single entry for "02" matches "02_01#"
// and "02_02" alike. Bind uses the same key but also demands a copies group for a row with an
// address.
bool EntryMatches(const PointMap& entry, const tool_points::PointRow& row) {
    return entry.analog == row.analog && entry.cmdParam == row.cmdParam &&
           SplitCommand(row.command).base == entry.command;
}

// Returns indexes into model.points. Only kind, base command and cmdParam count here, so a row
// with an address counts as present even where Bind would leave it unmapped for lack of a copies
// group.
std::vector<size_t> UnmatchedEntries(const Model& model,
                                     const std::vector<tool_points::PointRow>& rows) {
    std::set<std::tuple<bool, std::string, std::string>> present;
    for (const tool_points::PointRow& r : rows)
        present.emplace(r.analog, SplitCommand(r.command).base, r.cmdParam);
    std::vector<size_t> missing;
    for (size_t i = 0; i < model.points.size(); ++i) {
        const PointMap& p = model.points[i];
        if (!present.count(std::make_tuple(p.analog, p.command, p.cmdParam))) missing.push_back(i);
    }
    return missing;
}

// Joins table rows and model entries. Rows that fit no entry and entries that fit no row are
// returned too, as indexes. The binding carries its own copy of the model, which the entry indexes
// of its points refer to.
Binding Bind(const Model& model, const std::vector<tool_points::PointRow>& analog,
             const std::vector<tool_points::PointRow>& digital) {
    Binding b;
    b.model = model;
    std::map<std::tuple<bool, std::string, std::string>, size_t> entries;
    for (size_t i = 0; i < model.points.size(); ++i) {
        const PointMap& p = model.points[i];
        entries.emplace(std::make_tuple(p.analog, p.command, p.cmdParam), i);
    }
    std::vector<bool> used(model.points.size(), false);
    // Analog rows first, then digital ones, each in table order. Evaluate's stable sort keeps this
    // order within a copy.
    for (int kind = 0; kind < 2; ++kind) {
        const bool isAnalog = kind == 0;
        const std::vector<tool_points::PointRow>& rows = isAnalog ? analog : digital;
        for (size_t r = 0; r < rows.size(); ++r) {
            const tool_points::PointRow& row = rows[r];
            const CommandParts parts = SplitCommand(row.command);
            const auto e = entries.find(std::make_tuple(isAnalog, parts.base, row.cmdParam));
            const auto copy = model.copies.find(parts.base);
            // A row stays unmapped if no entry has its key, or if it carries an address while the
            // model does not say what the copies of that command are.
            if (e == entries.end() || (!parts.address.empty() && copy == model.copies.end())) {
                (isAnalog ? b.unmappedAnalog : b.unmappedDigital).push_back(r);
                continue;
            }
            // Several rows can use one entry, one per copy, so this marks the entry rather than
            // counting.
            used[e->second] = true;
            const PointMap& map = model.points[e->second];
            BoundPoint bp;
            bp.analog = isAnalog;
            // The place in the row's own list, analog or digital. Evaluate uses it as an index
            // into the readings, so those must keep the order of these rows.
            bp.row = r;
            bp.entry = e->second;
            bp.group = copy == model.copies.end() ? Group::Cabinet : copy->second;
            bp.index = parts.address;
            // -1 stands both for no address and for one that is not two hexadecimal digits; the
            // text in `index` still tells them apart.
            bp.indexNumber = parts.address.empty() ? -1 : AddressNumber(parts.address);
            bp.trigger = parts.trigger;
            bp.number = row.number;
            bp.pointName = GbkToUtf8(row.name);
            if (!isAnalog) {
                // A state text from the model takes precedence; an empty one falls back to the
                // table's, which has to be converted to UTF-8 first.
                bp.text[0] = map.states[0].empty() ? GbkToUtf8(row.status0) : map.states[0];
                bp.text[1] = map.states[1].empty() ? GbkToUtf8(row.status1) : map.states[1];
            } else {
                bp.scale = row;
            }
            b.points.push_back(std::move(bp));
        }
    }
    for (size_t i = 0; i < used.size(); ++i)
        if (!used[i]) b.unusedEntries.push_back(i);
    return b;
}

namespace {

// Also the first part of the copy key in Evaluate, which turns 1 back into Module and anything
// else into Pdu, so the numbers must change in both places.
int GroupOrder(Group g) {
    return g == Group::Cabinet ? 0 : g == Group::Module ? 1 : 2;
}

// Orders by group, then by number, then by the address text. The text decides when the numbers are
// equal, for example when both are -1.
bool CopyBefore(Group ga, int na, const std::string& ia, Group gb, int nb, const std::string& ib) {
    if (GroupOrder(ga) != GroupOrder(gb)) return GroupOrder(ga) < GroupOrder(gb);
    if (na != nb) return na < nb;
    return ia < ib;
}

} // namespace

// Makes one pass over the bound points, gathering variables, flags, alarms and facts about each
// copy, then sorts and sums them up. With `stale` set the variables are still listed, but without
// a current value, no flag or alarm is raised from them, and the copies are silent.
UpsState Evaluate(const Binding& binding, const std::vector<PointRead>& analog,
                  const std::vector<PointRead>& digital, bool stale) {
    UpsState s;
    s.stale = stale;
    std::set<std::string> flags;
    struct CopyFacts {
        bool answered = false, fault = false, stopped = false;
    };
    std::map<std::tuple<int, int, std::string>, CopyFacts> copies;
    // Stands in for a row beyond the end of the readings. It lives outside the loop because `read`
    // is a reference to it.
    const PointRead never;
    for (const BoundPoint& bp : binding.points) {
        const PointMap& map = binding.model.points[bp.entry];
        const std::vector<PointRead>& reads = bp.analog ? analog : digital;
        const PointRead& read = bp.row < reads.size() ? reads[bp.row] : never;
        const bool valid = read.status == 1;
        CopyFacts* copy = nullptr;
        if (bp.group != Group::Cabinet) {
            // Indexing the map creates the copy at its first point, so a copy none of whose points
            // could be read is still listed. One valid reading is enough to count as answered.
            copy = &copies[std::make_tuple(GroupOrder(bp.group), bp.indexNumber, bp.index)];
            copy->answered = copy->answered || valid;
        }
        // -1 marks an analog point, an invalid reading or a digital value other than 0 and 1. A
        // digital value of 2 is thus kept in the variable, but with an empty text and no effect on
        // flags, alarms or the copy.
        const int state = !bp.analog && valid && (read.value == 0 || read.value == 1)
                              ? static_cast<int>(read.value)
                              : -1;
        if (!map.variable.empty()) {
            Variable v;
            v.name = map.variable;
            v.unit = map.unit;
            v.group = bp.group;
            v.index = bp.index;
            v.indexNumber = bp.indexNumber;
            v.everRead = valid;
            // everRead tells whether the reading was valid, hasValue whether it is also current.
            // The value is filled in below even when stale, so hasValue has to be checked before
            // relying on it.
            v.hasValue = valid && !stale;
            v.analog = bp.analog;
            v.point = bp.number;
            v.pointName = bp.pointName;
            v.age = read.age;
            if (valid) {
                if (bp.analog) {
                    // The table's scaling comes first, then the model's factor converts the unit:
                    // 2.3 in kW with a factor of 1000 becomes 2300 W.
                    v.value = tool_points::EngineeringValue(bp.scale, read.value) * map.factor;
                } else {
                    v.value = read.value;
                    v.text = state >= 0 ? bp.text[state] : std::string();
                }
            }
            s.variables.push_back(std::move(v));
        }
        // Has to come after the variable is stored: analog points and stale readings end here, yet
        // their variables must still be listed.
        if (stale || state < 0) continue;
        if (!map.flag.empty() && state == map.when) {
            // A set, so a flag raised by several copies appears once in the status, whereas each
            // alarm below is kept with its own copy.
            flags.insert(map.flag);
            if (copy) copy->fault = true;
        }
        if (!map.alarm.empty() && state == map.when) {
            s.alarms.push_back({map.alarm, bp.group, bp.index, bp.number});
            if (copy) copy->fault = true;
        }
        // One point away from its running state is enough to call the copy stopped; entries that
        // give no running state have no say.
        if (copy && map.running >= 0 && state != map.running) copy->stopped = true;
    }
    // Stable, so the variables of one copy stay in binding order. The cabinet comes first, then
    // modules, then PDUs.
    std::stable_sort(
        s.variables.begin(), s.variables.end(), [](const Variable& a, const Variable& b) {
            return CopyBefore(a.group, a.indexNumber, a.index, b.group, b.indexNumber, b.index);
        });
    std::stable_sort(s.alarms.begin(), s.alarms.end(), [](const Alarm& a, const Alarm& b) {
        return CopyBefore(a.group, AddressNumber(a.index), a.index, b.group, AddressNumber(b.index),
                          b.index);
    });
    // Added after the sort, so constants stay at the end. They do not depend on readings and have
    // a value even when the rest is stale.
    for (const auto& c : binding.model.constants) {
        Variable v;
        v.name = c.first;
        // UnitForName may return null, which must not be assigned to a std::string.
        v.unit = UnitForName(c.first) ? UnitForName(c.first) : "";
        v.hasValue = true;
        v.everRead = true;
        v.value = c.second;
        v.constant = true;
        s.variables.push_back(std::move(v));
    }
    // The map's key sorts like CopyBefore, so the copies come out in the same order as the
    // variables without another sort.
    for (const auto& c : copies) {
        Copy copy;
        copy.group = std::get<0>(c.first) == 1 ? Group::Module : Group::Pdu;
        copy.indexNumber = std::get<1>(c.first);
        copy.index = std::get<2>(c.first);
        const CopyFacts& f = c.second;
        // The first condition that holds wins: a copy that is both stopped and faulty is shown as
        // Fault, and one without an answer as Silent whatever else is known.
        copy.state = stale || !f.answered ? Copy::State::Silent
                     : f.fault            ? Copy::State::Fault
                     : f.stopped          ? Copy::State::Stopped
                                          : Copy::State::Running;
        s.copies.push_back(std::move(copy));
    }
    // The two are not shown together, and OB wins: OL, OB and LB at once give "OB LB".
    if (flags.count("OB")) flags.erase("OL");
    // Walking kFlags gives the status its fixed order, whatever order the points came in; ALARM
    // always goes last.
    for (const char* f : kFlags)
        if (flags.count(f)) s.status.push_back(f);
    if (!s.alarms.empty()) s.status.push_back("ALARM");
    return s;
}

std::string StatusText(const UpsState& s) {
    std::string text;
    for (const std::string& f : s.status)
        text += (text.empty() ? "" : " ") + f;
    return text;
}

// Cabinet alarms carry no prefix; the others name their copy, as in "fan; module 01: overload".
// The order is the one Evaluate sorted them into.
std::string AlarmText(const UpsState& s) {
    std::string text;
    for (const Alarm& a : s.alarms) {
        text += text.empty() ? "" : "; ";
        if (a.group == Group::Module)
            text += "module " + a.index + ": ";
        else if (a.group == Group::Pdu)
            text += "PDU " + a.index + ": ";
        text += a.name;
    }
    return text;
}

void AnswerClock::Answered(double at) {
    // The first answer is taken whatever its time; after that the time only moves forward, so an
    // older answer reported late does not make the data look older.
    if (!m_answered || at > m_lastAnswer) m_lastAnswer = at;
    m_answered = true;
}

void AnswerClock::CycleDone(double start, double end) {
    // Only a cycle in which the latest answer falls sets the length. A cycle spent waiting in vain
    // is ignored, as its length would otherwise raise the limit and delay the stale state.
    if (m_answered && m_lastAnswer >= start && m_lastAnswer <= end && end >= start)
        m_lastCycle = end - start;
}

// Three times the last answered cycle, but not below the minimum: a cycle of 40 seconds allows 120
// if the minimum is smaller.
double AnswerClock::Limit() const {
    return std::max(kMinimumStaleSeconds, 3 * m_lastCycle);
}

// Without any answer yet the data counts as stale. An age exactly equal to the limit does not.
bool AnswerClock::IsStale(double now) const {
    return !m_answered || now - m_lastAnswer > Limit();
}

} // namespace ups_model
