/*
 * Turns the agent's views of its UPSes into a sorted table of SNMP objects: the standard UPS-MIB
 * for one chosen UPS and a private table for all that have an entry. AlarmTracker carries what
 * must last between builds, namely alarm rows with their ids, the time on battery and the line
 * failure count, while the table is made anew each time. A caller picks the UPS with StandardUps,
 * passes its view to AlarmTracker::Update, then calls Build with the same tracker. Values that are
 * stale or unknown are left out of the table rather than served as zero.
 */
#include "tools/snmp/ups_mib.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace snmp_mib {

using ups_model::Group;
using ups_model::Variable;

// Must stay first: the constants below are built from it at start-up, in the order they are
// defined here.
const Oid kUpsMib = {1, 3, 6, 1, 2, 1, 33};
const Oid kWellKnownAlarms = Join(kUpsMib, {1, 6, 3});
const Oid kTrapOnBattery = Join(kUpsMib, {2, 1});
const Oid kTrapAlarmAdded = Join(kUpsMib, {2, 3});
const Oid kTrapAlarmRemoved = Join(kUpsMib, {2, 4});
// The scalars end in the instance number 0, so they can be looked up in a Table as they are. The
// alarm columns further down have no such ending; the caller joins the row's id to them.
const Oid kEstimatedMinutesRemaining = Join(kUpsMib, {1, 2, 3, 0});
const Oid kSecondsOnBattery = Join(kUpsMib, {1, 2, 2, 0});
const Oid kConfigLowBattTime = Join(kUpsMib, {1, 9, 7, 0});
const Oid kAlarmId = Join(kUpsMib, {1, 6, 2, 1, 1});
const Oid kAlarmDescr = Join(kUpsMib, {1, 6, 2, 1, 2});

// Dotted form: {1, 3, 6} gives "1.3.6", an empty OID an empty string.
std::string OidText(const Oid& oid) {
    std::string out;
    for (size_t i = 0; i < oid.size(); ++i)
        out += (i ? "." : "") + std::to_string(oid[i]);
    return out;
}

Oid Join(const Oid& a, const Oid& b) {
    Oid out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Comparing the fields a type does not use does no harm, since the functions below leave them at
// zero or empty.
bool Value::operator==(const Value& o) const {
    return type == o.type && number == o.number && text == o.text && oid == o.oid;
}

Value Integer(int64_t n) {
    return Value{Value::Type::Integer, n, {}, {}};
}
Value Gauge(int64_t n) {
    return Value{Value::Type::Gauge, n, {}, {}};
}
Value Counter(int64_t n) {
    return Value{Value::Type::Counter, n, {}, {}};
}
// In hundredths of a second, the unit of TimeTicks: 1.5 s is 150.
Value Ticks(int64_t hundredths) {
    return Value{Value::Type::TimeTicks, hundredths, {}, {}};
}
Value Octets(std::string s) {
    return Value{Value::Type::Octets, 0, std::move(s), {}};
}
Value ObjectId(Oid o) {
    return Value{Value::Type::ObjectId, 0, {}, std::move(o)};
}

// Rows may come in any order, but Get and Next search by halving and give right answers only after
// Seal.
void Table::Put(const Oid& oid, Value v) {
    m_rows.emplace_back(oid, std::move(v));
}

// Sorts by OID, number by number, so that 1.9 comes before 1.10 and a parent before its children,
// which is the order GETNEXT has to follow. The sort must be stable, or the last Put of an
// instance could not be told from earlier ones: Puts of a=1, b=2, a=3 leave a=3, b=2.
void Table::Seal() {
    std::stable_sort(m_rows.begin(), m_rows.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // A later Put of the same instance wins.
    std::vector<std::pair<Oid, Value>> unique;
    for (auto& r : m_rows) {
        if (!unique.empty() && unique.back().first == r.first)
            unique.back() = std::move(r);
        else
            unique.push_back(std::move(r));
    }
    m_rows = std::move(unique);
}

// Exact match or null. The pointer is into the table and ends with it.
const std::pair<Oid, Value>* Table::Get(const Oid& oid) const {
    auto it = std::lower_bound(m_rows.begin(), m_rows.end(), oid,
                               [](const auto& r, const Oid& o) { return r.first < o; });
    return it != m_rows.end() && it->first == oid ? &*it : nullptr;
}

// The first row strictly after oid, which itself need not exist, so a walk can start at a bare
// subtree root; null at the end of the table.
const std::pair<Oid, Value>* Table::Next(const Oid& oid) const {
    auto it = std::upper_bound(m_rows.begin(), m_rows.end(), oid,
                               [](const Oid& o, const auto& r) { return o < r.first; });
    return it != m_rows.end() ? &*it : nullptr;
}

bool Stale(const agent::UpsView& view) {
    return view.state.stale || !view.polled;
}

namespace {

// Does not look at staleness: a lost UPS may still carry its last flags, so callers test Stale
// first or, as Depleted does, also need a value from Cabinet.
bool HasFlag(const agent::UpsView& v, const char* flag) {
    return std::find(v.state.status.begin(), v.state.status.end(), flag) != v.state.status.end();
}

// A cabinet value that may be served now.
const Variable* Cabinet(const agent::UpsView& v, const std::string& name) {
    if (Stale(v)) return nullptr;
    for (const Variable& var : v.state.variables)
        if (var.group == Group::Cabinet && var.name == name && var.hasValue) return &var;
    return nullptr;
}

// Scales before rounding, so that tenths survive: 54.25 V with scale 10 is 542.5 and becomes 543,
// halves going away from zero.
int64_t Round(double x, double scale = 1) {
    return static_cast<int64_t>(std::llround(x * scale));
}

// On battery with a charge that rounds to zero: 0.4 % counts, 0.5 % does not. An unknown charge is
// not taken for an empty one.
bool Depleted(const agent::UpsView& v) {
    const Variable* charge = Cabinet(v, "battery.charge");
    return HasFlag(v, "OB") && charge && Round(charge->value) <= 0;
}

std::string Lower(std::string s) {
    // The cast matters: tolower is undefined for the negative values a plain char may have in
    // UTF-8 text.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A DisplayString's size limit, cut where a UTF-8 character begins.
std::string Cut(const std::string& s, size_t limit) {
    if (s.size() <= limit) return s;
    // s[n] is the first byte to be dropped. While it is a continuation byte the cut would split a
    // character, so n moves back to that character's first byte: a two-byte character with limit 1
    // gives an empty string.
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return s.substr(0, n);
}

// The lines of input, output or bypass: the model's "<prefix>.phases" when
// it gives one, else the highest phase among the variables it maps.
int Lines(const agent::UpsView& v, const std::string& prefix) {
    int lines = 0;
    for (const Variable& var : v.state.variables) {
        if (var.group != Group::Cabinet) continue;
        if (var.constant && var.name == prefix + ".phases") return static_cast<int>(var.value);
        const std::string head = prefix + ".L";
        if (var.name.compare(0, head.size(), head) != 0) continue;
        const size_t at = head.size();
        if (at < var.name.size() && var.name[at] >= '1' && var.name[at] <= '9' &&
            at + 1 < var.name.size() && (var.name[at + 1] == '-' || var.name[at + 1] == '.'))
            lines = std::max(lines, var.name[at] - '0');
    }
    return lines;
}

void PutScaled(Table& t, const Oid& oid, const Variable* v, double scale) {
    if (v) t.Put(oid, Integer(Round(v->value, scale)));
}

// Fills the UPS-MIB subtree. For a stale UPS the identity, line counts, counters, alarms and
// configuration stay, with battery status unknown, while the measured values drop out.
void Standard(Table& t, const agent::UpsView& v, const AlarmTracker& tracker, const Options& o,
              double now) {
    const bool stale = Stale(v);
    const auto at = [](std::initializer_list<uint32_t> rest) { return Join(kUpsMib, rest); };
    const auto var = [&](const std::string& name) { return Cabinet(v, name); };

    // upsIdent. Our model files name no maker: the cabinet is what the model
    // describes, served by this agent.
    const std::string model =
        v.entry && v.entry->binding && !v.entry->binding->model.description.empty()
            ? v.entry->binding->model.description
            : "UPS on equipment " + std::to_string(v.entry ? v.entry->equip : 0);
    t.Put(at({1, 1, 1, 0}), Octets(Cut("ZORWEX", 31)));
    t.Put(at({1, 1, 2, 0}), Octets(Cut(model, 63)));
    t.Put(at({1, 1, 3, 0}), Octets(""));
    t.Put(at({1, 1, 4, 0}), Octets(Cut("zorwex-agent " + o.version, 63)));
    t.Put(at({1, 1, 5, 0}), Octets(Cut(v.entry ? v.entry->ups : "", 63)));
    t.Put(at({1, 1, 6, 0}), Octets(Cut(v.entry ? v.entry->name : "", 63)));

    // upsBattery.
    int status = 2; // batteryNormal
    if (stale)
        status = 1; // unknown
    else if (HasFlag(v, "LB"))
        status = 3;
    else if (Depleted(v))
        status = 4;
    t.Put(at({1, 2, 1, 0}), Integer(status));
    if (!stale) t.Put(at({1, 2, 2, 0}), Integer(tracker.SecondsOnBattery(now)));
    // Seconds to whole minutes, rounded down so as not to promise too much, but at least 1 because
    // the MIB allows no zero: 119 s gives 1 and so does 45 s.
    if (const Variable* r = var("battery.runtime"))
        t.Put(at({1, 2, 3, 0}), Integer(std::max<int64_t>(1, Round(std::floor(r->value / 60)))));
    // Rounded and then held within the MIB's percentage range: 100.6 is served as 100.
    if (const Variable* c = var("battery.charge"))
        t.Put(at({1, 2, 4, 0}), Integer(std::clamp<int64_t>(Round(c->value), 0, 100)));
    // Voltage and current are in tenths of a volt and an ampere, the temperature in whole degrees.
    PutScaled(t, at({1, 2, 5, 0}), var("battery.voltage"), 10);
    PutScaled(t, at({1, 2, 6, 0}), var("battery.current"), 10);
    PutScaled(t, at({1, 2, 7, 0}), var("battery.temperature"), 1);

    // upsInput.
    t.Put(at({1, 3, 1, 0}), Counter(tracker.LineBads()));
    const int inLines = Lines(v, "input");
    t.Put(at({1, 3, 2, 0}), Integer(inLines));
    // Row numbers start at 1 and match the phase in the variable's name. The cabinet gives one
    // input frequency, which is repeated on each line.
    for (int i = 1; i <= inLines; ++i) {
        const uint32_t row = static_cast<uint32_t>(i);
        const std::string phase = "L" + std::to_string(i);
        PutScaled(t, at({1, 3, 3, 1, 2, row}), var("input.frequency"), 10);
        PutScaled(t, at({1, 3, 3, 1, 3, row}), var("input." + phase + "-N.voltage"), 1);
    }

    // upsOutput.
    if (!stale) {
        // The first match wins, as flags can stand together: OL with BYPASS is served as bypass
        // (4), not normal (3). If no flag fits, source stays 0, which the MIB does not define, and
        // the object is left out.
        int source = 0;
        if (HasFlag(v, "OB"))
            source = 5;
        else if (HasFlag(v, "BYPASS"))
            source = 4;
        else if (HasFlag(v, "OFF"))
            source = 2;
        else if (HasFlag(v, "OL"))
            source = 3;
        if (source) t.Put(at({1, 4, 1, 0}), Integer(source));
    }
    PutScaled(t, at({1, 4, 2, 0}), var("output.frequency"), 10);
    const int outLines = Lines(v, "output");
    t.Put(at({1, 4, 3, 0}), Integer(outLines));
    for (int i = 1; i <= outLines; ++i) {
        const uint32_t row = static_cast<uint32_t>(i);
        const std::string phase = "L" + std::to_string(i);
        PutScaled(t, at({1, 4, 4, 1, 2, row}), var("output." + phase + "-N.voltage"), 1);
        PutScaled(t, at({1, 4, 4, 1, 3, row}), var("output." + phase + ".current"), 10);
    }

    // upsBypass.
    PutScaled(t, at({1, 5, 1, 0}), var("input.bypass.frequency"), 10);
    // The bypass has its own prefix, so its lines may differ in number from those of the input.
    const int byLines = Lines(v, "input.bypass");
    t.Put(at({1, 5, 2, 0}), Integer(byLines));
    for (int i = 1; i <= byLines; ++i) {
        const uint32_t row = static_cast<uint32_t>(i);
        PutScaled(t, at({1, 5, 3, 1, 2, row}),
                  var("input.bypass.L" + std::to_string(i) + "-N.voltage"), 1);
    }

    // upsAlarm.
    t.Put(at({1, 6, 1, 0}), Gauge(static_cast<int64_t>(tracker.Rows().size())));
    // The tracker's id is the row index, so an alarm keeps its row for as long as it lasts. Its
    // description is an OID, with the alarm's number added below the well-known alarms.
    for (const AlarmRow& r : tracker.Rows()) {
        t.Put(at({1, 6, 2, 1, 2, r.id}),
              ObjectId(Join(kWellKnownAlarms, {static_cast<uint32_t>(r.descr)})));
        t.Put(at({1, 6, 2, 1, 3, r.id}), Ticks(r.ticks));
    }

    // upsConfig: the part the traps carry.
    t.Put(at({1, 9, 7, 0}), Integer(o.lowBattMinutes));
}

void Private(Table& t, const std::vector<agent::UpsView>& views, const Options& o) {
    const Oid ups = Join(EnterpriseRoot(o.enterprise), {1, 1, 1});
    const Oid copy = Join(EnterpriseRoot(o.enterprise), {1, 2, 1});
    uint32_t index = 0;
    for (const agent::UpsView& v : views) {
        if (!v.entry) continue;
        // Counts only views with an entry, so the rows have no gaps: if the second of three views
        // has none, the third becomes row 2.
        ++index;
        const bool stale = Stale(v);
        const auto col = [&](uint32_t c) { return Join(ups, {c, index}); };
        t.Put(col(2), Octets(Cut(v.entry->ups, 255)));
        t.Put(col(3), Integer(v.entry->equip));
        t.Put(col(4), Octets(agent::ConditionWords(v.condition)));
        t.Put(col(5), Integer(stale ? 1 : 2));                          // TruthValue
        t.Put(col(6), Octets(Cut(ups_model::AlarmText(v.state), 255))); // DisplayString's limit
        // Null for a stale UPS, so these cells vanish while the row stays with its stale mark.
        PutScaled(t, col(7), Cabinet(v, "battery.charge"), 1);
        PutScaled(t, col(8), Cabinet(v, "battery.runtime"), 1);
        PutScaled(t, col(9), Cabinet(v, "ups.load"), 1);
        // Second index of the copies' table; it starts again at 1 for each UPS.
        uint32_t n = 0;
        for (const ups_model::Copy& c : v.state.copies) {
            ++n;
            const auto ccol = [&](uint32_t k) { return Join(copy, {k, index, n}); };
            t.Put(ccol(3), Integer(c.group == Group::Pdu ? 2 : 1));
            t.Put(ccol(4), Octets(c.index));
            // Moved up by one, so that a state numbered 0 is served as 1.
            t.Put(ccol(5), Integer(static_cast<int>(c.state) + 1));
        }
    }
}

} // namespace

// For example 32473 gives 1.3.6.1.4.1.32473.
Oid EnterpriseRoot(uint32_t enterprise) {
    return {1, 3, 6, 1, 4, 1, enterprise};
}

// Index of the UPS for the standard subtree: the first with an entry if name is empty, else the
// first whose name matches exactly. With -1 Build leaves that subtree empty.
int StandardUps(const std::vector<agent::UpsView>& views, const std::string& name) {
    for (size_t i = 0; i < views.size(); ++i)
        if (views[i].entry && (name.empty() || views[i].entry->ups == name))
            return static_cast<int>(i);
    return -1;
}

// Lists what is wrong now, without memory. The pair of alarm and source text is the identity by
// which Update knows an alarm again, so the text must not contain anything that changes while the
// alarm lasts, such as a reading.
std::vector<std::pair<WellKnown, std::string>> ViewAlarms(const agent::UpsView& v) {
    std::vector<std::pair<WellKnown, std::string>> out;
    if (Stale(v)) {
        // The only alarm of a stale UPS: the others can no longer be vouched for, so Update
        // removes their rows.
        out.emplace_back(WellKnown::CommunicationsLost, "stale");
        return out;
    }
    // The flags first, in a fixed order: mains failing is the input going
    // bad as well as the UPS going on battery.
    if (HasFlag(v, "OB")) {
        out.emplace_back(WellKnown::OnBattery, "OB");
        out.emplace_back(WellKnown::InputBad, "OB");
    }
    if (HasFlag(v, "LB")) out.emplace_back(WellKnown::LowBattery, "LB");
    if (Depleted(v)) out.emplace_back(WellKnown::DepletedBattery, "OB, no charge");
    if (HasFlag(v, "OVER")) out.emplace_back(WellKnown::OutputOverload, "OVER");
    if (HasFlag(v, "BYPASS")) out.emplace_back(WellKnown::OnBypass, "BYPASS");
    if (HasFlag(v, "RB")) out.emplace_back(WellKnown::BatteryBad, "RB");
    if (HasFlag(v, "CAL")) out.emplace_back(WellKnown::TestInProgress, "CAL");
    for (const ups_model::Alarm& a : v.state.alarms) {
        const std::string name = Lower(a.name);
        WellKnown k = WellKnown::GeneralFault;
        // The order decides for names with several of the words: "Battery temperature high"
        // becomes TempBad, not BatteryBad. Names with none of them stay a general fault.
        if (name.find("fan") != std::string::npos)
            k = WellKnown::FanFailure;
        else if (name.find("temperature") != std::string::npos)
            k = WellKnown::TempBad;
        else if (name.find("battery") != std::string::npos)
            k = WellKnown::BatteryBad;
        // Keeps apart the same alarm on two units, which would otherwise share one identity and
        // one row.
        const std::string where =
            a.group == Group::Cabinet
                ? ""
                : std::string(ups_model::GroupName(a.group)) + " " + a.index + ": ";
        out.emplace_back(k, where + a.name);
    }
    return out;
}

// Whole seconds, cut off: 12.9 gives 12; 0 when not on battery.
int64_t AlarmTracker::SecondsOnBattery(double now) const {
    if (!m_onBattery) return 0;
    return std::max<int64_t>(0, static_cast<int64_t>(now - m_batterySince));
}

// Compares the alarms of now with the rows kept from the last call, updates rows and counters, and
// returns the traps to send. A null view changes nothing.
AlarmTracker::Changes AlarmTracker::Update(const agent::UpsView* view, double now) {
    Changes out;
    // Until its line finishes a first cycle nothing is known of the UPS:
    // waiting then is not a lost link.
    if (!view || (!view->polled && !m_seen)) return out;
    const bool first = !m_seen;
    m_seen = true;
    // Hundredths of a second since the start, so 12.34 s is 1234. Alarms found at the first look
    // began at an unknown earlier time and get 0.
    const int64_t ticks = first ? 0 : std::max<int64_t>(0, Round(now - m_start, 100));

    const auto wanted = ViewAlarms(*view);
    const auto present = [&](const AlarmRow& r) {
        return std::find(wanted.begin(), wanted.end(), std::make_pair(r.descr, r.source)) !=
               wanted.end();
    };
    std::vector<AlarmRow> kept;
    for (const AlarmRow& r : m_rows) {
        // Kept with its old id and time, so a manager sees the same row.
        if (present(r)) {
            kept.push_back(r);
            continue;
        }
        // The event carries its own copy of the row, which is about to leave m_rows. A test in
        // progress brings no trap, neither when it comes nor when it goes.
        if (r.descr != WellKnown::TestInProgress) out.events.push_back({false, r});
    }
    for (const auto& [descr, source] : wanted) {
        const bool known = std::any_of(kept.begin(), kept.end(), [&](const AlarmRow& r) {
            return r.descr == descr && r.source == source;
        });
        if (known) continue;
        AlarmRow r{m_nextId, descr, source, ticks};
        // Ids stay within 1 to 2147483647 and then begin again at 1.
        m_nextId = m_nextId >= 0x7FFFFFFF ? 1 : m_nextId + 1;
        kept.push_back(r);
        // Counted when the row is made, so a mains failure that spans many updates counts once.
        if (descr == WellKnown::InputBad) ++m_lineBads;
        // Going on battery has its own trap below, and alarms already there at the first look are
        // not announced as new.
        if (!first && descr != WellKnown::OnBattery && descr != WellKnown::TestInProgress)
            out.events.push_back({true, r});
    }
    // After the ids have begun again, a new row may have a lower id than the kept ones.
    std::sort(kept.begin(), kept.end(),
              [](const AlarmRow& a, const AlarmRow& b) { return a.id < b.id; });
    m_rows = std::move(kept);

    const bool ob = !Stale(*view) && HasFlag(*view, "OB");
    if (ob && !m_onBattery) {
        // A UPS already on battery at the first look is counted from the tracker's start, as the
        // true beginning is unknown.
        m_batterySince = first ? std::min(now, m_start) : now;
        out.onBatteryTrap = true;
        m_nextTrap = now + 60;
    } else if (ob && now >= m_nextTrap) {
        out.onBatteryTrap = true;
        // Stepping from the planned time keeps the minute from drifting: due at 160 and sent at
        // 160.4, the next is due at 220. After a long gap, say at 300, that is already past, so it
        // becomes 360 and no burst of late traps follows.
        m_nextTrap += 60;
        if (m_nextTrap <= now) m_nextTrap = now + 60;
    }
    m_onBattery = ob;
    return out;
}

// An index outside views, such as -1, leaves only the private table. Seal comes last, after which
// the table is ready for Get and Next.
Table Build(const std::vector<agent::UpsView>& views, int standard, const AlarmTracker& tracker,
            const Options& options, double now) {
    Table t;
    if (standard >= 0 && static_cast<size_t>(standard) < views.size())
        Standard(t, views[static_cast<size_t>(standard)], tracker, options, now);
    Private(t, views, options);
    t.Seal();
    return t;
}

} // namespace snmp_mib
