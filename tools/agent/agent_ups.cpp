/*
 * Turns a snapshot of the site's points and lines into one view per UPS and renders the views as
 * metrics, JSON and HTML cards. ViewUps collects the reads each UPS's binding asks for, lets
 * ups_model::Evaluate judge them and picks the single condition that is shown; the renderers only
 * format the result. RenderUpsJson builds its own views, while the metrics and the cards take them
 * from the caller. Views point into the snapshot, and PointVariables points into the views, so
 * each must outlive what is derived from it. Nothing is kept between calls except constant tables.
 * UpsNames stands apart and gives each UPS its unique name.
 */
#include "tools/agent/agent_ups.h"

#include "tools/agent/agent_state.h"

#include "metrics_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <tuple>

namespace agent {

using ups_model::Group;

namespace {

// Compares ASCII ranges instead of calling isalnum, so the locale has no say and the bytes of a
// multi-byte UTF-8 character are refused.
bool IdentifierChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// A run of other characters becomes one '_', written only when a further kept character follows,
// so none is added at either end: " UPS #1 (A)" gives "UPS_1_A". A name without any usable
// character gives an empty string, which UpsNames replaces.
std::string Identifier(const std::string& utf8) {
    std::string out;
    bool gap = false;
    for (char c : utf8) {
        if (IdentifierChar(c)) {
            if (gap && !out.empty()) out += '_';
            gap = false;
            out += c;
        } else {
            gap = true;
        }
    }
    return out;
}

// The metrics text format spells these values NaN, +Inf and -Inf, which printf does not. Ten
// significant digits hide the rounding tail of a scaled value: 57 percent times 0.01 prints as
// 0.57.
std::string Number(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// snprintf cuts the text at 47 characters rather than overrun the buffer. A Unix time with three
// decimals needs 14.
std::string Fixed(double v, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// The flags in the order the naming lists them: a stable order for series
// and texts.
const std::vector<std::string>& FlagOrder() {
    // Built once, at the first call. FlagRank takes the position as sort key, so moving an entry
    // changes the order of the served flags.
    static const std::vector<std::string> order = {"OL",   "OB",      "LB",     "HB",  "RB",
                                                   "CHRG", "DISCHRG", "BYPASS", "CAL", "OFF",
                                                   "OVER", "TRIM",    "BOOST",  "FSD", "ALARM"};
    return order;
}

// A flag missing from the list gets the list's size, 15, and so sorts behind the known ones;
// ViewUps then orders such flags by name.
size_t FlagRank(const std::string& flag) {
    const auto& order = FlagOrder();
    const auto it = std::find(order.begin(), order.end(), flag);
    return static_cast<size_t>(it - order.begin());
}

bool Has(const std::vector<std::string>& list, const char* item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Any group but Pdu yields "module", Cabinet too, so CopyLabel and AlarmName deal with Cabinet
// before they ask. The word goes into label names, family names, JSON keys and style classes:
// changing it changes what clients see.
const char* CopyKind(Group g) {
    return g == Group::Pdu ? "pdu" : "module";
}

} // namespace

// Names are given in two passes, so that a name from the model is not lost to an equipment that
// stands earlier in the list. In the second pass two equipments 1 and 2 both called "Hall A"
// become "Hall_A" and "ups2".
std::map<int, std::string> UpsNames(const std::vector<std::pair<int, std::string>>& names,
                                    const std::map<int, std::string>& fromModel) {
    std::map<int, std::string> out;
    std::set<std::string> taken;
    for (const auto& n : names) {
        const auto it = fromModel.find(n.first);
        // The insert tests and reserves the name in one step. When the model gives the same name
        // twice, the first in the list keeps it and the other falls through to the second pass.
        if (it != fromModel.end() && taken.insert(it->second).second) out[n.first] = it->second;
    }
    for (const auto& n : names) {
        if (out.count(n.first)) continue;
        std::string name = Identifier(n.second);
        // An empty name is caught before the insert, so it is not entered in taken.
        if (name.empty() || !taken.insert(name).second) {
            name = "ups" + std::to_string(n.first);
            // A site that named another UPS so: the number alone is unique.
            while (!taken.insert(name).second)
                name += "_" + std::to_string(n.first);
        }
        out[n.first] = name;
    }
    return out;
}

namespace {

// Each state's word for the API and the page's colour, and its words for a
// person, in one row.
struct ConditionText {
    UpsCondition condition;
    const char* id;
    const char* words;
};
// The Unknown row must stay last: TextOf falls back to the last row.
constexpr ConditionText kConditions[] = {
    {UpsCondition::OnLine, "online", "on line"},
    {UpsCondition::OnBattery, "onbattery", "on battery"},
    {UpsCondition::BatteryLow, "lowbattery", "battery low"},
    {UpsCondition::Bypass, "bypass", "bypass"},
    {UpsCondition::Alarm, "alarm", "alarm"},
    {UpsCondition::Stale, "stale", "stale"},
    {UpsCondition::NoAnswer, "noanswer", "no answer"},
    {UpsCondition::Unknown, "unknown", "not known yet"},
};

// Returns a reference into the constant table, so the texts handed out by ConditionWords and
// ConditionId stay valid for the whole run.
const ConditionText& TextOf(UpsCondition c) {
    for (const ConditionText& t : kConditions)
        if (t.condition == c) return t;
    return kConditions[sizeof kConditions / sizeof kConditions[0] - 1];
}

} // namespace

// Shown on the card, and also served by RenderUpsJson as the "state" member, so a change of
// wording reaches the API's clients.
const char* ConditionWords(UpsCondition c) {
    return TextOf(c).words;
}

// Becomes a class and the data-state attribute of the card. kUpsStyles picks the colours by these
// words, so both must change together; one without a rule of its own keeps the grey of the base
// style.
const char* ConditionId(UpsCondition c) {
    return TextOf(c).id;
}

// The views come in the order of s.ups and keep pointers to its entries: s must outlive them, and
// a temporary snapshot must not be passed when the result is kept.
std::vector<UpsView> ViewUps(const Snapshot& s) {
    std::vector<UpsView> views;
    if (s.ups.empty()) return views;
    // Built once for the whole site, so that each read of each UPS costs a lookup. If a key occurs
    // twice, the first point stays.
    std::map<std::tuple<int, bool, int>, const PointState*> points;
    for (const PointState& p : s.points)
        points.emplace(std::make_tuple(p.equip, p.analog, p.number), &p);
    // The result has one element per requested number, in the same order, so a read can be matched
    // to its number by position. A point that is missing or was not read yet keeps PointRead's
    // defaults.
    const auto reads = [&](int equip, bool analog, const std::vector<int>& numbers) {
        std::vector<ups_model::PointRead> out(numbers.size());
        for (size_t i = 0; i < numbers.size(); ++i) {
            const auto it = points.find(std::make_tuple(equip, analog, numbers[i]));
            if (it == points.end() || !it->second->read) continue;
            const PointState& p = *it->second;
            out[i].status = p.status;
            out[i].value = p.value;
            // A good read is dated by lastValid, any other by lastRead. Both are wall-clock times,
            // which can step back, so the age is held at 0 or more: now 1000 and lastValid 1002
            // give 0.
            out[i].age = std::max(0.0, s.now - (p.status == 1 ? p.lastValid : p.lastRead));
        }
        return out;
    };
    for (const UpsEntry& e : s.ups) {
        UpsView v;
        v.entry = &e;
        // The line is found by its name. Without a match lineUp and polled keep their defaults.
        for (const LineState& l : s.lines)
            if (l.name == e.line) {
                v.lineUp = l.up;
                v.polled = l.cycles > 0;
            }
        // Staleness is judged on the monotonic clock as it stood when the snapshot was copied, not
        // on now, so that neither a clock step nor slow rendering makes a UPS stale.
        const bool stale = e.clock.IsStale(s.mono);
        v.state = ups_model::Evaluate(*e.binding, reads(e.equip, true, e.analogNumbers),
                                      reads(e.equip, false, e.digitalNumbers), stale);
        // These sets hold what the model is able to report, taken from the binding and not from
        // the current reads. That lets the metrics serve a 0 for a flag that is not set. Several
        // points with the same flag count once.
        std::set<std::string> flags, alarms;
        for (const ups_model::BoundPoint& b : e.binding->points) {
            // An entry number outside the model's table is skipped instead of read out of bounds;
            // RenderUpsMetrics does the same.
            if (b.entry >= e.binding->model.points.size()) continue;
            const ups_model::PointMap& m = e.binding->model.points[b.entry];
            if (!m.flag.empty()) flags.insert(m.flag);
            if (!m.alarm.empty()) {
                // An alarm of a module or PDU also makes the ALARM flag known, but only the
                // cabinet's own names go into knownAlarms.
                flags.insert("ALARM");
                if (b.group == Group::Cabinet) alarms.insert(m.alarm);
            }
        }
        // The naming's OL is the UPS on line: known wherever on battery is.
        if (flags.count("OB")) flags.insert("OL");
        v.knownFlags.assign(flags.begin(), flags.end());
        // The set delivers alphabetical order; this sorts by rank first and by name among flags of
        // equal rank. ALARM, LB, OB, OL become OL, OB, LB, ALARM.
        std::sort(v.knownFlags.begin(), v.knownFlags.end(),
                  [](const std::string& a, const std::string& b) {
                      return std::make_pair(FlagRank(a), a) < std::make_pair(FlagRank(b), b);
                  });
        v.knownAlarms.assign(alarms.begin(), alarms.end());
        const std::vector<std::string>& st = v.state.status;
        // The first match wins, so the order is the precedence. Missing or stale answers come
        // before the flags, since flags say nothing then, and the graver flag comes before the
        // milder: "OB LB" gives BatteryLow. If no branch applies, the condition keeps its default.
        if (!v.polled)
            v.condition = UpsCondition::Unknown;
        else if (!e.clock.EverAnswered())
            v.condition = UpsCondition::NoAnswer;
        else if (v.state.stale)
            v.condition = UpsCondition::Stale;
        else if (Has(st, "LB"))
            v.condition = UpsCondition::BatteryLow;
        else if (Has(st, "OB"))
            v.condition = UpsCondition::OnBattery;
        else if (Has(st, "BYPASS"))
            v.condition = UpsCondition::Bypass;
        else if (Has(st, "ALARM") || Has(st, "OVER"))
            v.condition = UpsCondition::Alarm;
        else if (Has(st, "OL"))
            v.condition = UpsCondition::OnLine;
        views.push_back(std::move(v));
    }
    return views;
}

// ------------------------------------------------------------------ /metrics

bool VariableSeries(const ups_model::Variable& v, SeriesName& out) {
    // Splits the dotted name into words for the family and labels for phases and numbers.
    // "input.L1-N.voltage" in V gives zorwex_ups_input_voltage_volts with phase="L1" and the
    // pattern "input.<phase>.voltage". After a false return out may be partly filled and must not
    // be used.
    out = SeriesName();
    std::vector<std::string> parts;
    size_t start = 0;
    // The comparison includes the end, so an empty name or a trailing dot yields an empty part,
    // which the loop further down refuses. min turns "no further dot" into the end of the name.
    while (start <= v.name.size()) {
        const size_t dot = std::min(v.name.find('.', start), v.name.size());
        parts.push_back(v.name.substr(start, dot - start));
        start = dot + 1;
    }
    // One help text for the family, whatever the phase or the outlet.
    for (const std::string& part : parts) {
        // The same test decides in the second loop what becomes a label. Both must agree, or help
        // text and labels would describe different series.
        const bool phase = part.size() >= 2 && part[0] == 'L' && part[1] >= '1' && part[1] <= '3';
        const bool number =
            !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
        out.pattern += (out.pattern.empty() ? "" : ".") + (phase    ? std::string("<phase>")
                                                           : number ? std::string("<n>")
                                                                    : part);
    }
    // The prefixes are dropped from the family only; the pattern for the help text already holds
    // the full name. "experimental" goes first, so that an "ups" behind it is dropped as well and
    // "ups.load" does not become zorwex_ups_ups_load.
    if (!parts.empty() && parts.front() == "experimental") parts.erase(parts.begin());
    if (!parts.empty() && parts.front() == "ups") parts.erase(parts.begin());
    // Puts a module's values into a family of their own, apart from a cabinet variable of the same
    // name. "experimental.module.load" already has the word at this point and does not get it
    // twice.
    if (v.group == Group::Module && (parts.empty() || parts.front() != "module"))
        parts.insert(parts.begin(), "module");
    // As for modules, except that a name starting with "outlet" is left as it is.
    if (v.group == Group::Pdu &&
        (parts.empty() || (parts.front() != "pdu" && parts.front() != "outlet")))
        parts.insert(parts.begin(), "pdu");
    std::string family = "zorwex_ups";
    std::string previous;
    for (const std::string& part : parts) {
        if (part.empty()) return false;
        const bool phase = part.size() >= 2 && part[0] == 'L' && part[1] >= '1' && part[1] <= '3';
        if (phase) {
            // "L1-N" becomes phase "L1", while a voltage between two phases such as "L1-L2" keeps
            // its full name.
            std::string name = part;
            if (name.size() > 2 && name.compare(name.size() - 2, 2, "-N") == 0)
                name.resize(name.size() - 2);
            out.labels += ",phase=\"" + MetricLabelValue(name) + "\"";
            continue;
        }
        // A number becomes a label named after the word before it, so the outlets share one
        // family: "outlet.3.current" gives the family word outlet_current and outlet="3". A number
        // with no word before it is labelled n.
        if (part.find_first_not_of("0123456789") == std::string::npos) {
            const std::string label = previous.empty() ? std::string("n") : previous;
            out.labels += "," + label + "=\"" + part + "\"";
            continue;
        }
        // Metric names allow no '-', so it becomes '_' like any other unusable character; letters
        // are made lower case.
        std::string clean;
        for (char c : part)
            clean += IdentifierChar(c) && c != '-'
                         ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                         : '_';
        family += "_" + clean;
        // Keeps the cleaned form, because it may serve as a label name for a number that follows.
        previous = clean;
    }
    struct Unit {
        const char* unit;
        const char* suffix;
        double scale;
    };
    // Each unit maps to the suffix of its base unit and the factor to it: 2.5 kW is served as 2500
    // watts, 10 min as 600 seconds, 57 % as a ratio of 0.57. The suffix and the factor belong
    // together; callers multiply by scale themselves.
    static const Unit units[] = {{"V", "volts", 1},
                                 {"A", "amperes", 1},
                                 {"Hz", "hertz", 1},
                                 {"%", "ratio", 0.01},
                                 {"s", "seconds", 1},
                                 {"min", "seconds", 60},
                                 {"degC", "celsius", 1},
                                 {"W", "watts", 1},
                                 {"kW", "watts", 1000},
                                 {"VA", "voltamperes", 1},
                                 {"kVA", "voltamperes", 1000},
                                 {"Wh", "joules", 3600}};
    if (!v.unit.empty()) {
        const Unit* found = nullptr;
        for (const Unit& u : units)
            if (v.unit == u.unit) found = &u;
        if (found == nullptr) return false; // a unit without a base unit: the API has it
        family += std::string("_") + found->suffix;
        out.scale = found->scale;
    }
    out.family = family;
    return true;
}

namespace {

// The text format wants a family's samples in one block below a single header, while the renderer
// walks UPS by UPS. So samples are collected here first; the map also gives a stable, sorted
// order.
struct Families {
    // family -> HELP, TYPE and its samples; families are written whole.
    std::map<std::string, std::pair<std::string, std::string>> byName;

    // The first help text given for a family stays and later ones are ignored. A sample must bring
    // its own line end.
    void Add(const std::string& family, const std::string& help, const std::string& sample) {
        auto& f = byName[family];
        if (f.first.empty()) f.first = help;
        f.second += sample;
    }
    void Write(std::string& out) const {
        for (const auto& f : byName) {
            AppendMetricFamily(out, f.first.c_str(), "gauge", f.second.first.c_str());
            out += f.second.second;
        }
    }
};

// Starts with a comma because it is put behind the ups label: module 3 gives ,module="3". Cabinet
// values get no such label.
std::string CopyLabel(Group g, const std::string& index) {
    if (g == Group::Cabinet || index.empty()) return "";
    return std::string(",") + CopyKind(g) + "=\"" + MetricLabelValue(index) + "\"";
}

} // namespace

// Serves in stages: the info series for each UPS, the stale series once its line has finished a
// cycle, and the values only while they are fresh.
void RenderUpsMetrics(const std::vector<UpsView>& views, std::string& out) {
    Families f;
    for (const UpsView& v : views) {
        const UpsEntry& e = *v.entry;
        const std::string ups = "ups=\"" + MetricLabelValue(e.ups) + "\"";
        f.Add("zorwex_ups_info", "The UPS's equipment, name and line; always 1.",
              "zorwex_ups_info{" + ups + ",equipment=\"" + std::to_string(e.equip) + "\",name=\"" +
                  MetricLabelValue(e.name) + "\",line=\"" + MetricLabelValue(e.line) + "\"} 1\n");
        // Before the first cycle nothing is known, not even whether the UPS answers, so no stale
        // value is given.
        if (!v.polled) continue;
        f.Add("zorwex_ups_stale",
              "1 while the UPS's values are stale (its last valid status read is older than 3 of "
              "its line's periods, at least 15 s) or it never answered: then no value of it is "
              "served.",
              "zorwex_ups_stale{" + ups + "} " + (v.state.stale ? "1" : "0") + "\n");
        // Leaving the series out lets a query see missing data instead of the last value frozen.
        if (v.state.stale) continue;
        // Goes over the known flags rather than the set ones, so a flag's series is there with 0
        // before it is first set.
        for (const std::string& flag : v.knownFlags)
            f.Add("zorwex_ups_status", "1 while the UPS status flag (OL, OB, LB, ...) is set.",
                  "zorwex_ups_status{" + ups + ",flag=\"" + MetricLabelValue(flag) + "\"} " +
                      (Has(v.state.status, flag.c_str()) ? "1" : "0") + "\n");
        // Each alarm the model can give, 0 or 1; a copy's under its index.
        std::set<std::tuple<int, std::string, std::string>> written;
        for (const ups_model::BoundPoint& b : e.binding->points) {
            if (b.entry >= e.binding->model.points.size()) continue;
            const std::string& alarm = e.binding->model.points[b.entry].alarm;
            // Several points can lead to the same alarm; the insert lets it through once per group
            // and index, since a series may not appear twice. The empty name is tested first and
            // so is not entered.
            if (alarm.empty() || !written.emplace(static_cast<int>(b.group), b.index, alarm).second)
                continue;
            bool active = false;
            // Name, group and index must all match, because the same alarm name can occur in the
            // cabinet and in several copies.
            for (const ups_model::Alarm& a : v.state.alarms)
                active = active || (a.name == alarm && a.group == b.group && a.index == b.index);
            // Begins with the opening brace: the family name is put in front below, where it
            // depends on the group.
            const std::string sample = "{" + ups + CopyLabel(b.group, b.index) + ",alarm=\"" +
                                       MetricLabelValue(alarm) + "\"} " + (active ? "1" : "0") +
                                       "\n";
            if (b.group == Group::Cabinet)
                f.Add("zorwex_ups_alarm", "1 while the UPS's named alarm is active.",
                      "zorwex_ups_alarm" + sample);
            else
                f.Add(std::string("zorwex_ups_") + CopyKind(b.group) + "_alarm",
                      std::string("1 while the named alarm of the ") +
                          (b.group == Group::Pdu ? "PDU" : "power module") + " is active.",
                      std::string("zorwex_ups_") + CopyKind(b.group) + "_alarm" + sample);
        }
        for (const ups_model::Copy& c : v.state.copies) {
            // A copy that is silent counts as faulty, like one that reports a fault; other states
            // give 0.
            const bool fault = c.state == ups_model::Copy::State::Fault ||
                               c.state == ups_model::Copy::State::Silent;
            const std::string family = std::string("zorwex_ups_") + CopyKind(c.group) + "_fault";
            f.Add(family,
                  std::string("1 while the ") + (c.group == Group::Pdu ? "PDU" : "power module") +
                      " reports a fault or gives no answer while its UPS does.",
                  family + "{" + ups + CopyLabel(c.group, c.index) + "} " + (fault ? "1" : "0") +
                      "\n");
        }
        for (const ups_model::Variable& var : v.state.variables) {
            SeriesName name;
            // A variable without a value, with an unlisted unit or with an unusable name gets no
            // series here. RenderUpsJson still lists it.
            if (!var.hasValue || !VariableSeries(var, name)) continue;
            // The labels run from UPS to copy to the variable's own. For PDU 2, "outlet.3.current"
            // at 4.5 A gives zorwex_ups_outlet_current_amperes with pdu="2",outlet="3" and the
            // value 4.5.
            f.Add(name.family,
                  "The UPS variable " + name.pattern +
                      (var.unit.empty() ? "" : " (" + var.unit + ")") + " in base units.",
                  name.family + "{" + ups + CopyLabel(var.group, var.index) + name.labels + "} " +
                      Number(var.value * name.scale) + "\n");
        }
    }
    f.Write(out);
}

// ------------------------------------------------------------------ /api/v1/ups

namespace {

// Gives a named member without a comma; the caller sets the separators. The value stays in the
// variable's own unit, unlike in the metrics. A missing value is null, and so is the age of one
// not read yet; a constant has age 0.
std::string VariableJson(const ups_model::Variable& v) {
    std::string out = JsonString(v.name) + ":{\"value\":" +
                      (v.hasValue ? tool_json::JsonNumber(v.value) : std::string("null")) +
                      ",\"unit\":" + (v.unit.empty() ? "null" : JsonString(v.unit)) + ",\"age\":" +
                      (v.constant   ? std::string("0")
                       : v.everRead ? Fixed(v.age, 3)
                                    : std::string("null"));
    // Only digital values that are read have a text; it is empty while there is no value. A point
    // number of 0 means that no point stands behind the variable, and the member is left out.
    if (!v.analog && !v.constant) out += ",\"text\":" + JsonString(v.hasValue ? v.text : "");
    if (v.point) out += ",\"point\":" + std::to_string(v.point);
    return out + "}";
}

// Puts the copy in front of the alarm's name, as in "module 3: ...", so that alarms of several
// copies can be told apart in one list.
std::string AlarmName(const ups_model::Alarm& a) {
    if (a.group == Group::Cabinet) return a.name;
    return std::string(CopyKind(a.group)) + " " + a.index + ": " + a.name;
}

} // namespace

// Unlike the metrics, lists a UPS in full even when it is stale or was not polled yet; the reader
// has to look at "stale".
std::string RenderUpsJson(const Snapshot& s) {
    const std::vector<UpsView> views = ViewUps(s);
    std::string out = "{\"time\":" + Fixed(s.now, 3) + ",\"ups\":[";
    bool firstUps = true;
    for (const UpsView& v : views) {
        const UpsEntry& e = *v.entry;
        out += firstUps ? "" : ",";
        firstUps = false;
        // "stale" is also true before the line's first cycle, so that a client does not take the
        // empty values for current ones.
        out += "{\"ups\":" + JsonString(e.ups) + ",\"equipment\":" + std::to_string(e.equip) +
               ",\"name\":" + JsonString(e.name) + ",\"line\":" + JsonString(e.line) +
               ",\"line_up\":" + (v.lineUp ? "true" : "false") +
               ",\"state\":" + JsonString(ConditionWords(v.condition)) +
               ",\"stale\":" + (v.state.stale || !v.polled ? "true" : "false") + ",\"status\":[";
        for (size_t i = 0; i < v.state.status.size(); ++i)
            out += (i ? "," : "") + JsonString(v.state.status[i]);
        out += "],\"alarms\":[";
        bool first = true;
        // This list holds the alarms of the copies too, with their prefix. They appear again under
        // their copy below, there by bare name.
        for (const ups_model::Alarm& a : v.state.alarms) {
            out += (first ? "" : ",") + JsonString(AlarmName(a));
            first = false;
        }
        out += "],\"variables\":{";
        first = true;
        for (const ups_model::Variable& var : v.state.variables) {
            if (var.group != Group::Cabinet) continue;
            out += (first ? "" : ",") + VariableJson(var);
            first = false;
        }
        out += "}";
        // Writes the arrays "modules" and "pdus". Both are present even when the UPS has no such
        // copies, so clients need not test for the keys.
        for (Group g : {Group::Module, Group::Pdu}) {
            out += std::string(",\"") + CopyKind(g) + "s\":[";
            bool firstCopy = true;
            for (const ups_model::Copy& c : v.state.copies) {
                if (c.group != g) continue;
                out += std::string(firstCopy ? "" : ",") + "{\"index\":" + JsonString(c.index) +
                       ",\"state\":" + JsonString(ups_model::CopyStateName(c.state)) +
                       ",\"alarms\":[";
                firstCopy = false;
                first = true;
                // Group and index are compared together, since a module and a PDU can carry the
                // same index.
                for (const ups_model::Alarm& a : v.state.alarms) {
                    if (a.group != g || a.index != c.index) continue;
                    out += (first ? "" : ",") + JsonString(a.name);
                    first = false;
                }
                out += "],\"variables\":{";
                first = true;
                for (const ups_model::Variable& var : v.state.variables) {
                    if (var.group != g || var.index != c.index) continue;
                    out += (first ? "" : ",") + VariableJson(var);
                    first = false;
                }
                out += "}}";
            }
            out += "]";
        }
        out += "}";
    }
    return out + "]}\n";
}

// ------------------------------------------------------------------ the page

const char* const kUpsStyles =
    ".cards{display:flex;flex-wrap:wrap;gap:12px;margin-bottom:1.5em}"
    ".ups-card{border:3px solid #9e9e9e;border-radius:6px;padding:8px 12px;min-width:360px;"
    "max-width:640px}"
    ".ups-card header{display:flex;align-items:baseline;gap:10px;flex-wrap:wrap}"
    ".ups-card h2{margin:0;font-size:1.3em}"
    ".ups-card .state{color:#fff;font-weight:bold;padding:2px 10px;border-radius:4px;"
    "font-size:1.1em;background:#9e9e9e}"
    ".ups-card.online{border-color:#2e7d32}.ups-card.online .state{background:#2e7d32}"
    ".ups-card.onbattery{border-color:#ef6c00}.ups-card.onbattery .state{background:#ef6c00}"
    ".ups-card.lowbattery{border-color:#c62828;background:#ffebee}"
    ".ups-card.lowbattery .state{background:#c62828}"
    ".ups-card.bypass{border-color:#f9a825}.ups-card.bypass .state{background:#f9a825;color:#000}"
    ".ups-card.alarm{border-color:#ad1457}.ups-card.alarm .state{background:#ad1457}"
    ".ups-card.stale{border-color:#757575;background:#f5f5f5}.ups-card.stale .state{background:"
    "#757575}"
    ".ups-card.noanswer{border-color:#424242;background:#eeeeee}.ups-card.noanswer .state{"
    "background:#424242}"
    ".ups-card dl{display:grid;grid-template-columns:auto auto;gap:2px 14px;margin:8px 0}"
    ".ups-card dt{color:#555}.ups-card dd{margin:0;font-weight:bold}"
    ".also{font-weight:bold;color:#e65100;font-size:1.1em}"
    ".flags{font-family:monospace}.alarms{color:#c62828;font-weight:bold;margin:4px 0}"
    ".linehealth.up{color:#2e7d32}.linehealth.down{color:#c62828;font-weight:bold}"
    ".grid{display:grid;grid-template-columns:repeat(8,1fr);gap:3px;margin-top:6px}"
    ".cell{border-radius:3px;padding:2px 4px;font-size:11px;line-height:1.3}"
    ".cell b{display:block;font-size:12px}"
    ".cell.running{background:#c8e6c9}.cell.stopped{background:#e0e0e0}"
    ".cell.fault{background:#ef9a9a;outline:2px solid #c62828}.cell.silent{background:#bdbdbd;"
    "color:#424242}"
    ".alarm-state{background:#c62828;color:#fff;font-weight:bold}";

namespace {

// Searches the view's list from the start; the defaults select the cabinet's variable. The pointer
// leads into v and holds only while v is unchanged; nullptr means the view has no such variable.
const ups_model::Variable* Find(const UpsView& v, const std::string& name, Group g = Group::Cabinet,
                                const std::string& index = "") {
    for (const ups_model::Variable& var : v.state.variables)
        if (var.name == name && var.group == g && var.index == index) return &var;
    return nullptr;
}

// A value as a person reads it: its unit, a runtime in minutes, a dash
// when there is none now.
std::string Shown(const ups_model::Variable* var) {
    // A missing variable and one without a value look the same, so callers can pass on Find's
    // result untested.
    if (var == nullptr || !var->hasValue) return "-";
    if (!var->analog && !var->constant) return HtmlText(var->text);
    // A runtime of 1500 s reads "25 min"; other values in seconds keep their unit.
    if (var->unit == "s" && var->name.find("runtime") != std::string::npos)
        return Fixed(var->value / 60, 0) + " min";
    const double a = std::fabs(var->value);
    // Whole numbers and values from 100 up get no decimals, others one, and volts always one: 57 %
    // reads "57 %", 12.34 A "12.3 A" and 230 V "230.0 V".
    const int decimals = a >= 100 || a == std::floor(a) ? (var->unit == "V" ? 1 : 0) : 1;
    // Only the display changes to kW: 2500 W reads "2.5 kW", below 1000 W the unit stays.
    if (var->unit == "W" && a >= 1000) return Fixed(var->value / 1000, 1) + " kW";
    const std::string unit = var->unit == "degC" ? std::string(u8"\u00b0C") : HtmlText(var->unit);
    return Fixed(var->value, decimals) + (unit.empty() ? "" : " " + unit);
}

// Inserts the value as it is, so it must already be HTML text. Shown takes care of that for the
// variables.
std::string Row(const char* label, const std::string& value) {
    return std::string("<dt>") + label + "</dt><dd>" + value + "</dd>";
}

// Three phases when the model has them, else the single value.
std::string Phases(const UpsView& v, const std::string& prefix, const std::string& suffix) {
    // Joins the phases that exist, as in "230.0 V / 231.0 V / 229.0 V". A phase without a value
    // now still takes its place as a dash; only phases the view lacks are left out. Without any,
    // prefix.suffix is shown.
    std::string out;
    for (const char* phase : {"L1-N", "L2-N", "L3-N"}) {
        const ups_model::Variable* var = Find(v, prefix + "." + phase + "." + suffix);
        if (var == nullptr) continue;
        out += (out.empty() ? "" : " / ") + Shown(var);
    }
    return out.empty() ? Shown(Find(v, prefix + "." + suffix)) : out;
}

// A cell's key values: a module's load, current and temperature; a PDU's
// power and each branch's breaker and current.
std::string CellValues(const UpsView& v, const ups_model::Copy& c) {
    // Each part brings its own line break in front, so an empty result adds nothing to the cell.
    // Values that are missing are left out here instead of shown as dashes, to keep the cell
    // small.
    std::string out;
    if (c.group == Group::Module) {
        for (const char* name : {"experimental.module.load", "experimental.module.output.current",
                                 "experimental.module.temperature"}) {
            const ups_model::Variable* var = Find(v, name, c.group, c.index);
            if (var && var->hasValue) out += "<br>" + Shown(var);
        }
        return out;
    }
    const ups_model::Variable* power = Find(v, "outlet.realpower", c.group, c.index);
    if (power && power->hasValue) out += "<br>" + Shown(power);
    // Looks for branches 1 to 8 by name and skips a number that has neither status nor current, so
    // gaps in the numbering do no harm. With a status but no current value the line ends after the
    // status.
    for (int n = 1; n <= 8; ++n) {
        const std::string outlet = "outlet." + std::to_string(n);
        const ups_model::Variable* st = Find(v, outlet + ".status", c.group, c.index);
        const ups_model::Variable* current = Find(v, outlet + ".current", c.group, c.index);
        if (!st && !current) continue;
        out += "<br>" + std::to_string(n) + ": " + (st ? Shown(st) : "") +
               (current && current->hasValue ? " " + Shown(current) : "");
    }
    return out;
}

} // namespace

// Makes the cards' formatting available to other renderers. The result is already escaped and must
// not go through HtmlText again.
std::string ShownValue(const ups_model::Variable& v) {
    return Shown(&v);
}

// Leads from a point's key (equipment, analog, number) to the variable made from it. The pointers
// go into the views, which must outlive the map unchanged. If two variables name the same point,
// the later one stays.
std::map<std::tuple<int, bool, int>, const ups_model::Variable*>
PointVariables(const std::vector<UpsView>& views) {
    std::map<std::tuple<int, bool, int>, const ups_model::Variable*> out;
    for (const UpsView& v : views)
        for (const ups_model::Variable& var : v.state.variables)
            if (var.point > 0) out[std::make_tuple(v.entry->equip, var.analog, var.point)] = &var;
    return out;
}

// Writes one card per view. Without any UPS nothing is written, not even the empty section.
std::string RenderUpsCards(const std::vector<UpsView>& views) {
    if (views.empty()) return "";
    std::string html = "<section class=\"cards\">";
    for (const UpsView& v : views) {
        const UpsEntry& e = *v.entry;
        // Comes from the constant table and is used unescaped; names and line texts come from the
        // site and go through HtmlText.
        const char* id = ConditionId(v.condition);
        html += std::string("<article class=\"ups-card ") + id + "\" data-ups=\"" +
                HtmlText(e.ups) + "\" data-state=\"" + id + "\"><header><h2>" + HtmlText(e.ups) +
                "</h2><span class=\"name\">" + HtmlText(e.name) + " (equipment " +
                std::to_string(e.equip) + ")</span><span class=\"state\">" +
                ConditionWords(v.condition) + "</span></header>";
        // Every condition that holds, in words, beside the one the colour
        // gives: a UPS on battery with the battery low says both.
        std::string also;
        const std::vector<std::string>& st = v.state.status;
        // Skips what the card's state already says. Overload has no condition of its own, so it is
        // always named here. With "OB LB" the state reads "battery low" and this line adds "on
        // battery".
        if (Has(st, "OB") && v.condition != UpsCondition::OnBattery) also += "on battery; ";
        if (Has(st, "BYPASS") && v.condition != UpsCondition::Bypass) also += "bypass; ";
        if (Has(st, "OVER")) also += "overload; ";
        html += "<p class=\"linehealth " + std::string(v.lineUp ? "up" : "down") + "\">line " +
                HtmlText(e.line) + ": " +
                (v.polled ? (v.lineUp ? "up" : "down") : "not polled yet") + "</p>";
        // Cuts the last "; ", two characters, which is there whenever the text is not empty.
        if (!also.empty()) html += "<p class=\"also\">" + also.substr(0, also.size() - 2) + "</p>";
        // The rows are the same for each UPS; a value the model lacks shows a dash, so the cards
        // stay comparable.
        html += "<dl>" + Row("battery charge", Shown(Find(v, "battery.charge"))) +
                Row("runtime", Shown(Find(v, "battery.runtime"))) +
                Row("load", Shown(Find(v, "ups.load"))) +
                Row("input voltage", Phases(v, "input", "voltage")) +
                Row("input frequency", Shown(Find(v, "input.frequency"))) +
                Row("output voltage", Phases(v, "output", "voltage")) +
                Row("battery voltage", Shown(Find(v, "battery.voltage"))) + "</dl>";
        // The missing answer is tested before staleness, in the order ViewUps uses, so that a UPS
        // that has not answered yet is not called merely stale.
        html += "<p class=\"flags\">ups.status: " +
                HtmlText(v.condition == UpsCondition::NoAnswer ? std::string("(none: no answer)")
                         : v.state.stale                       ? std::string("(none while stale)")
                                                               : ups_model::StatusText(v.state)) +
                "</p>";
        if (!v.state.alarms.empty()) {
            html += "<ul class=\"alarms\">";
            for (const ups_model::Alarm& a : v.state.alarms)
                html += "<li>" + HtmlText(AlarmName(a)) + "</li>";
            html += "</ul>";
        }
        if (!v.state.copies.empty()) {
            html += "<div class=\"grid\" aria-label=\"cabinet\">";
            // The state's word serves as visible text and as style class at once; kUpsStyles has
            // colours for running, stopped, fault and silent.
            for (const ups_model::Copy& c : v.state.copies) {
                const char* state = ups_model::CopyStateName(c.state);
                html += std::string("<div class=\"cell ") + CopyKind(c.group) + " " + state +
                        "\"><b>" + (c.group == Group::Pdu ? "PDU " : "M ") + HtmlText(c.index) +
                        "</b>" + state;
                // This is finished HTML with its own line breaks, so it is added without escaping.
                html += CellValues(v, c);
                html += "</div>";
            }
            html += "</div>";
        }
        html += "</article>";
    }
    return html + "</section>";
}

} // namespace agent
