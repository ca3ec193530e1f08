/*
 * Keeps the latest reading of the points, the cycle statistics of the lines and the clocks of the
 * UPS entries behind one lock, and renders copies of them as Prometheus text, JSON and an HTML
 * page. Replace installs the configuration; Record, FinishEquipment and FinishCycle then change
 * only entries they find there. Within a cycle, Record must run for the reads before FinishCycle,
 * which judges the line by what they left. Copy takes a Snapshot under the lock, and the renderers
 * work from that snapshot alone, so a slow page does not hold up polling. A failed read leaves the
 * old value in place, so whoever shows a value must check the status first.
 */
#include "tools/agent/agent_state.h"

#include "metrics_text.h"
#include "point_scale.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

namespace agent {

// Upper bounds in seconds, in rising order: FinishCycle stops at the first bound that fits and
// RenderMetrics sums from the lowest up. Each line's buckets vector runs parallel to this one.
const std::vector<double> kCycleBuckets = {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120, 300};

// Wall clock, for the stamps that leave the program or are compared with such stamps; it can jump
// when the system time is set.
double UnixNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Steady clock, for durations: it never runs backwards, but its zero is arbitrary, so its values
// must not be mixed with those of UnixNow.
double MonoNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Copies just the scaling fields into a point row so that the shared conversion does the
// arithmetic; the row's other fields keep their defaults.
double EngineeringValue(const PointState& p) {
    tool_points::PointRow row;
    row.hasRange = p.hasRange;
    row.physicalMin = p.physicalMin;
    row.countMin = p.countMin;
    row.physicalMax = p.physicalMax;
    row.countMax = p.countMax;
    return tool_points::EngineeringValue(row, p.value);
}

namespace {

using PointKey = std::tuple<int, bool, int>;

// The kind is part of the key because an analog and a digital point of one equipment may carry the
// same number.
PointKey KeyOf(const PointState& p) {
    return {p.equip, p.analog, p.number};
}

// NaN and the infinities are spelled as the Prometheus text format wants them, which printf does
// not do. Other values get up to ten significant digits without trailing zeros: 0.05 stays 0.05,
// and 12345678901 becomes 1.23456789e+10.
std::string Number(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// Three decimals: times in seconds as Prometheus and people read them.
std::string Seconds(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
}

// Takes the status alone, not the read flag, so a point or bar shows as not read yet when its
// status lies outside 0 to 2.
const char* StatusWord(int status) {
    switch (status) {
    case 1:
        return "valid";
    case 2:
        return "exchange failed";
    case 0:
        return "no value";
    default:
        return "not read yet";
    }
}

// Must cover the same cases as StatusWord; the colour fills both the status cell of the table and
// the device part of a cycle bar.
const char* StatusColour(int status) {
    switch (status) {
    case 1:
        return "#2e7d32";
    case 2:
        return "#c62828";
    case 0:
        return "#757575";
    default:
        return "#bdbdbd";
    }
}

// The label pairs without their braces, shared by the point families so that a query can join them
// on equal labels. The name is the one free text here, hence the one that needs escaping.
std::string PointLabels(const PointState& p) {
    return "equipment=\"" + std::to_string(p.equip) + "\",point=\"" + std::to_string(p.number) +
           "\",kind=\"" + (p.analog ? "yc" : "yx") + "\",name=\"" + MetricLabelValue(p.name) + "\"";
}

} // namespace

// Swaps in a new configuration while keeping what was measured: points are matched by equipment,
// kind and number, lines by name, UPS entries by equipment. Whatever has no counterpart in the new
// lists is dropped. The lock is held throughout, so no read is recorded between the copying of the
// old state and the swap.
void Store::Replace(std::vector<PointState> points, std::vector<LineState> lines,
                    std::vector<UpsEntry> ups) {
    const std::lock_guard<std::mutex> hold(m_lock);
    std::map<int, int> slots;
    // The clock carries over, so a reload does not make a UPS look newly started. If two entries
    // share an equipment, the later one takes the slot.
    for (size_t i = 0; i < ups.size(); ++i) {
        slots[ups[i].equip] = static_cast<int>(i);
        for (const UpsEntry& o : m_ups)
            if (o.equip == ups[i].equip) ups[i].clock = o.clock;
    }
    // Slots are positions in the new UPS list, so they are worked out afresh at each call; -1
    // marks a point of an equipment without a UPS entry.
    for (PointState& p : points) {
        const auto slot = slots.find(p.equip);
        p.upsSlot = slot == slots.end() ? -1 : slot->second;
    }
    m_ups = std::move(ups);
    // These pointers lead into m_points, so the readings must be copied out before m_points is
    // replaced below.
    std::map<PointKey, const PointState*> old;
    for (const PointState& p : m_points)
        old[KeyOf(p)] = &p;
    for (PointState& p : points) {
        const auto it = old.find(KeyOf(p));
        if (it == old.end()) continue;
        // Only the readings come from the old point; its name, range, unit and alarm settings stay
        // as the new configuration gives them.
        p.read = it->second->read;
        p.status = it->second->status;
        p.value = it->second->value;
        p.lastValid = it->second->lastValid;
        p.lastRead = it->second->lastRead;
    }
    for (LineState& l : lines) {
        // A new line needs its zeroed counters here, since FinishCycle limits its search to the
        // size of this vector and would count nothing in an empty one.
        l.buckets.assign(kCycleBuckets.size(), 0);
        for (const LineState& o : m_lines) {
            if (o.name != l.name) continue;
            // The totals continue across a reload, as Prometheus takes a falling counter for a
            // restart.
            l.cycles = o.cycles;
            l.buckets = o.buckets;
            l.cycleSum = o.cycleSum;
            l.lastCycleSeconds = o.lastCycleSeconds;
            l.lastCycleEnd = o.lastCycleEnd;
            l.up = o.up;
            l.lastCycle = o.lastCycle;
        }
    }
    m_points = std::move(points);
    m_lines = std::move(lines);
    // The index holds positions in m_points and has to be rebuilt with it. emplace keeps the first
    // of two equal keys, so Record updates the first such point.
    m_index.clear();
    for (size_t i = 0; i < m_points.size(); ++i)
        m_index.emplace(KeyOf(m_points[i]), i);
}

// Stores one read's outcome; a point that is not in the current configuration is ignored, as can
// happen when a read ends after a reload. The stamp in when must come from the same clock as the
// one given to FinishCycle, which compares them.
void Store::Record(int equip, bool analog, int number, int status, double value, double when,
                   double mono) {
    const std::lock_guard<std::mutex> hold(m_lock);
    const auto it = m_index.find(PointKey{equip, analog, number});
    if (it == m_index.end() || it->second >= m_points.size()) return;
    PointState& p = m_points[it->second];
    p.read = true;
    p.status = status;
    p.lastRead = when;
    // After a failed read the value and lastValid stay those of the last good one, while status
    // and lastRead move on.
    if (status == 1) {
        p.value = value;
        p.lastValid = when;
        // A valid answer of a trigger point is reported to its UPS's clock, with the steady time
        // if given; a negative mono means it was not, and the wall time stands in.
        if (p.trigger && p.upsSlot >= 0 && static_cast<size_t>(p.upsSlot) < m_ups.size())
            m_ups[static_cast<size_t>(p.upsSlot)].clock.Answered(mono < 0 ? when : mono);
    }
}

void Store::FinishEquipment(int equip, double start, double end) {
    const std::lock_guard<std::mutex> hold(m_lock);
    for (UpsEntry& u : m_ups)
        if (u.equip == equip) u.clock.CycleDone(start, end);
}

// Closes a cycle of the named line and returns whether its up state is news to report; upNow gets
// the state itself. An unknown line gives false for both and changes nothing.
bool Store::FinishCycle(const std::string& line, double seconds, std::vector<CycleBar> bars,
                        double when, bool& upNow) {
    const std::lock_guard<std::mutex> hold(m_lock);
    for (LineState& l : m_lines) {
        if (l.name != line) continue;
        ++l.cycles;
        l.cycleSum += seconds;
        // Each cycle raises one bucket at most: 0.3 s misses 0.25 and counts under 0.5. A cycle
        // over 300 s raises none and shows only in the cycle count.
        for (size_t b = 0; b < kCycleBuckets.size() && b < l.buckets.size(); ++b) {
            if (seconds <= kCycleBuckets[b]) {
                ++l.buckets[b];
                break;
            }
        }
        l.lastCycleSeconds = seconds;
        l.lastCycleEnd = when;
        // Up when any read of the line's equipments gave a value this cycle.
        bool up = false;
        // when - seconds is the start of the cycle, so a valid value left from an earlier one does
        // not count. With when 1000 and seconds 4, a read must be stamped 996 or later.
        for (const PointState& p : m_points)
            if (p.status == 1 && p.lastRead >= when - seconds &&
                std::find(l.equips.begin(), l.equips.end(), p.equip) != l.equips.end())
                up = true;
        // cycles is already raised, so 1 means the first cycle, which always counts as a change
        // because l.up held no measured state before it.
        const bool changed = l.cycles == 1 || up != l.up;
        l.up = up;
        upNow = up;
        l.lastCycle = std::move(bars);
        return changed;
    }
    upNow = false;
    return false;
}

// The lock covers just the copying. The version is not filled in here, though the metrics and the
// page print it, so the caller has to set it. Both clocks are read, as the snapshot carries stamps
// of either kind.
Snapshot Store::Copy() const {
    Snapshot s;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        s.points = m_points;
        s.lines = m_lines;
        s.ups = m_ups;
    }
    s.now = UnixNow();
    s.mono = MonoNow();
    return s;
}

// Works byte by byte on UTF-8, because the bytes of a multi-byte character never equal these ASCII
// signs. Both quotes are replaced too, so the result also fits inside an attribute value.
std::string HtmlText(const std::string& utf8) {
    std::string out;
    for (char c : utf8) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string RenderMetrics(const Snapshot& s, const std::string& driverFile) {
    std::string out;
    // A rough guess at the size to spare reallocations; the string still grows if it is exceeded.
    out.reserve(256 + s.points.size() * 300);
    AppendMetricFamily(out, "zorwex_agent_build_info", "gauge", "The agent's version; always 1.");
    out += "zorwex_agent_build_info{version=\"" + MetricLabelValue(s.version) + "\"} 1\n";

    // Series of a point's value only while its last read gave one: a value
    // kept from before a failure would look current to a query.
    AppendMetricFamily(
        out, "zorwex_agent_point_value", "gauge",
        "The point's value as the driver read it (raw count for YC, 0 or 1 for YX); present "
        "only while the point's last read had status 1.");
    for (const PointState& p : s.points)
        if (p.status == 1)
            out += "zorwex_agent_point_value{" + PointLabels(p) + "} " + Number(p.value) + "\n";
    AppendMetricFamily(out, "zorwex_agent_point_status", "gauge",
                       "Status of the point's last read: 1 valid, 0 no value, 2 exchange failed.");
    // A point that was never read gives no series, so a missing status differs from status 0, a
    // read without a value.
    for (const PointState& p : s.points)
        if (p.read)
            out += "zorwex_agent_point_status{" + PointLabels(p) + "} " + std::to_string(p.status) +
                   "\n";
    AppendMetricFamily(out, "zorwex_agent_point_last_valid_timestamp_seconds", "gauge",
                       "Unix time of the point's last read with status 1.");
    // Unlike the value, this series stays after a failure, so a query can tell how old the last
    // good reading is. Zero means there was none.
    for (const PointState& p : s.points)
        if (p.lastValid > 0)
            out += "zorwex_agent_point_last_valid_timestamp_seconds{" + PointLabels(p) + "} " +
                   Seconds(p.lastValid) + "\n";

    AppendMetricFamily(out, "zorwex_agent_line_up", "gauge",
                       "1 when a read on the line gave a value in its last cycle.");
    // Before its first finished cycle a line has no state to give, and a 0 would read as a line
    // that is down.
    for (const LineState& l : s.lines)
        if (l.cycles > 0)
            out += "zorwex_agent_line_up{line=\"" + MetricLabelValue(l.name) + "\"} " +
                   (l.up ? "1" : "0") + "\n";
    AppendMetricFamily(out, "zorwex_agent_cycle_duration_seconds", "histogram",
                       "Duration of one polling cycle of a line over all its equipments.");
    for (const LineState& l : s.lines) {
        const std::string line = "line=\"" + MetricLabelValue(l.name) + "\"";
        // The store counts each cycle in one bucket, whereas Prometheus wants each bucket to
        // include the smaller ones: stored counts 2, 0, 3 come out as 2, 2, 5. The +Inf bucket
        // uses l.cycles and so takes in the cycles beyond the last bound; it must equal the count
        // below.
        uint64_t cumulative = 0;
        for (size_t b = 0; b < kCycleBuckets.size() && b < l.buckets.size(); ++b) {
            cumulative += l.buckets[b];
            out += "zorwex_agent_cycle_duration_seconds_bucket{" + line + ",le=\"" +
                   Number(kCycleBuckets[b]) + "\"} " + std::to_string(cumulative) + "\n";
        }
        out += "zorwex_agent_cycle_duration_seconds_bucket{" + line + ",le=\"+Inf\"} " +
               std::to_string(l.cycles) + "\n";
        out += "zorwex_agent_cycle_duration_seconds_sum{" + line + "} " + Number(l.cycleSum) + "\n";
        out += "zorwex_agent_cycle_duration_seconds_count{" + line + "} " +
               std::to_string(l.cycles) + "\n";
    }
    RenderUpsMetrics(ViewUps(s), out);
    // Ready metrics text, appended unchanged. The format wants the last line ended, so a missing
    // newline is added.
    if (!driverFile.empty()) {
        out += driverFile;
        if (out.back() != '\n') out += '\n';
    }
    return out;
}

// Gives analog values as raw counts, not scaled. What is not known is null rather than 0, so a
// reader cannot take it for a measurement.
std::string RenderJson(const Snapshot& s) {
    std::string out = "{\"time\":" + Seconds(s.now) + ",\"points\":[";
    bool first = true;
    for (const PointState& p : s.points) {
        if (!first) out += ',';
        first = false;
        out += "{\"equipment\":" + std::to_string(p.equip) + ",\"kind\":\"" +
               (p.analog ? "yc" : "yx") + "\",\"point\":" + std::to_string(p.number) +
               ",\"name\":" + JsonString(p.name) + ",\"command\":" + JsonString(p.command);
        if (!p.unit.empty()) out += ",\"unit\":" + JsonString(p.unit);
        out += ",\"status\":" + (p.read ? std::to_string(p.status) : std::string("null"));
        // Tied to the status, not to the read flag: after a failure the kept value is hidden,
        // while last_valid still tells when it was good.
        out +=
            ",\"value\":" + (p.status == 1 ? tool_json::JsonNumber(p.value) : std::string("null"));
        out += ",\"last_valid\":" + (p.lastValid > 0 ? Seconds(p.lastValid) : std::string("null"));
        out += ",\"last_read\":" + (p.read ? Seconds(p.lastRead) : std::string("null")) + "}";
    }
    out += "],\"lines\":[";
    first = true;
    for (const LineState& l : s.lines) {
        if (!first) out += ',';
        first = false;
        out += "{\"line\":" + JsonString(l.name) + ",\"up\":" + (l.up ? "true" : "false") +
               ",\"cycles\":" + std::to_string(l.cycles) +
               ",\"last_cycle_seconds\":" + Seconds(l.lastCycleSeconds) + ",\"equipments\":[";
        for (size_t i = 0; i < l.equips.size(); ++i)
            out += (i ? "," : "") + std::to_string(l.equips[i]);
        out += "]}";
    }
    return out + "]}\n";
}

namespace {

// A line's last cycle: one bar per "#" read, its length the call's time, cut
// into the line's pacing before the request, the end-of-frame silence after
// the answer (both fixed by the exchange settings) and the rest, which is
// the device's and the line's time as far as the call's duration tells.
std::string CycleSvg(const LineState& l) {
    // Sizes in pixels: labels on the left, bars in the middle, 160 more on the right for the
    // duration text, 900 in all. Three bars make a height of 24 + 66 + 26 = 116.
    const double rowHeight = 22, labelWidth = 260, barWidth = 480, top = 24;
    double longest = 0;
    for (const CycleBar& b : l.lastCycle)
        longest = std::max(longest, b.seconds);
    // Keeps the scale below from dividing by zero when no bar has a duration.
    if (longest <= 0) longest = 1;
    const double height = top + rowHeight * static_cast<double>(l.lastCycle.size()) + 26;
    std::string svg = "<svg class=\"cycle\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      Number(labelWidth + barWidth + 160) + "\" height=\"" + Number(height) +
                      "\" role=\"img\" aria-label=\"last cycle of line " + HtmlText(l.name) +
                      "\"><text x=\"0\" y=\"14\" font-size=\"12\">last cycle " +
                      Seconds(l.lastCycleSeconds) +
                      " s; grey: pacing and end-of-frame silence "
                      "(settings), colour: device and line (estimate from the call's "
                      "duration)</text>";
    double y = top;
    for (const CycleBar& b : l.lastCycle) {
        const double scale = barWidth / longest;
        // Quiet time already passed on the line counts towards the pacing: with pacing 0.1 s and
        // 0.04 s of quiet, 0.06 s is left to wait, and after 0.3 s of quiet nothing is. A negative
        // quietBefore means unknown, and the full pacing is assumed.
        const double wait =
            b.quietBefore < 0 ? l.pacingSeconds : std::max(0.0, l.pacingSeconds - b.quietBefore);
        // Each part is capped by what the call has left, so that the three add up to its duration.
        // A valid call of 0.5 s with 0.06 s of pacing and 0.02 s of silence leaves 0.42 s for the
        // device.
        const double pacing = std::min(wait, b.seconds);
        // The end-of-frame silence follows an answer, so a call without a valid one gets none and
        // its remainder goes to the device part.
        const double silence = b.status == 1 ? std::min(l.silenceSeconds, b.seconds - pacing) : 0;
        const double device = std::max(0.0, b.seconds - pacing - silence);
        double x = labelWidth;
        svg += "<g><title>" + HtmlText(b.label) + ": " + Seconds(b.seconds) + " s, " +
               StatusWord(b.status) + "; pacing " + Seconds(pacing) + " s, silence " +
               Seconds(silence) + " s, device (estimate) " + Seconds(device) + " s</title>";
        svg += "<text x=\"0\" y=\"" + Number(y + 14) + "\" font-size=\"12\">equipment " +
               std::to_string(b.equip) + " " + HtmlText(b.label) + "</text>";
        // Moves x on as it draws, so the calls must follow the order in time. A tiny part is drawn
        // at least one pixel wide to stay visible, yet x advances by its true width, which keeps
        // the later parts in scale.
        const auto rect = [&](double seconds, const char* colour, const char* part) {
            if (seconds <= 0) return;
            svg += "<rect class=\"" + std::string(part) + "\" x=\"" + Number(x) + "\" y=\"" +
                   Number(y + 3) + "\" width=\"" + Number(std::max(1.0, seconds * scale)) +
                   "\" height=\"" + Number(rowHeight - 6) + "\" fill=\"" + colour + "\"/>";
            x += seconds * scale;
        };
        rect(pacing, "#b0bec5", "pacing");
        rect(device, StatusColour(b.status), "device");
        rect(silence, "#cfd8dc", "silence");
        svg += "<text x=\"" + Number(labelWidth + barWidth + 6) + "\" y=\"" + Number(y + 14) +
               "\" font-size=\"12\">" + Seconds(b.seconds) + " s " + StatusWord(b.status) +
               "</text></g>";
        y += rowHeight;
    }
    if (l.lastCycle.empty())
        svg += "<text x=\"0\" y=\"" + Number(top + 14) +
               "\" font-size=\"12\">no exchange in the last cycle</text>";
    return svg + "</svg>";
}

// Switches units so the number stays short: 90 s, then 600 s as 10 min, then 9000 s as 2.5 h. A
// stamp of zero or less means it never happened, and one ahead of now, as after a clock change,
// counts as age 0.
std::string Age(double now, double then) {
    if (then <= 0) return "never";
    const double age = std::max(0.0, now - then);
    char text[32];
    if (age < 120)
        std::snprintf(text, sizeof text, "%.0f s", age);
    else if (age < 7200)
        std::snprintf(text, sizeof text, "%.0f min", age / 60);
    else
        std::snprintf(text, sizeof text, "%.1f h", age / 3600);
    return text;
}

} // namespace

namespace {

// A point's value as the table shows it: an analog point's engineering value
// with its unit beside the count, a digital point's state text.
std::string PointValue(const PointState& p) {
    if (p.status != 1) return "-";
    if (!p.analog) {
        const std::string& text = p.value != 0 ? p.status1 : p.status0;
        return Number(p.value) +
               (text.empty() ? "" : " <span class=\"text\">" + HtmlText(text) + "</span>");
    }
    // Scaling needs a count range of nonzero width. When physical and count limits are equal, say
    // 0 to 100 for both, the count already is the engineering value and showing it twice would add
    // nothing.
    const bool scaled = p.hasRange && p.countMax != p.countMin &&
                        !(p.physicalMin == p.countMin && p.physicalMax == p.countMax);
    std::string out = scaled ? Number(EngineeringValue(p)) : Number(p.value);
    if (!p.unit.empty()) out += " " + HtmlText(p.unit);
    if (scaled) out += " <span class=\"count\">(count " + Number(p.value) + ")</span>";
    return out;
}

// What the model makes of the point, with the variable's value in its unit.
std::string Meaning(const PointState& p,
                    const std::map<std::tuple<int, bool, int>, const ups_model::Variable*>& vars) {
    std::string out = HtmlText(p.meaning);
    // The key must keep the order equipment, kind, number that the map uses. A point without a
    // variable, or whose variable has no value or name now, shows its meaning alone.
    const auto v = vars.find(std::make_tuple(p.equip, p.analog, p.number));
    if (v != vars.end() && v->second->hasValue && !v->second->name.empty())
        out += " = " + ShownValue(*v->second);
    return out;
}

// A negative alarmWhen means the point has no alarm state. The status check keeps a value left
// from before a failure from marking the row.
bool InAlarm(const PointState& p) {
    return !p.analog && p.status == 1 && p.alarmWhen >= 0 && p.value == p.alarmWhen;
}

} // namespace

// Builds the whole page from one snapshot, so the UPS cards, the cycle bars and the tables agree.
// The browser reloads it every refreshSeconds.
std::string RenderPage(const Snapshot& s, int refreshSeconds) {
    // The map below holds pointers to variables, so the views are kept in a local that lives as
    // long as the map is used.
    const std::vector<UpsView> views = ViewUps(s);
    const auto variables = PointVariables(views);
    std::string html =
        "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta http-equiv=\"refresh\" content=\"" +
        std::to_string(refreshSeconds) +
        "\"><title>zorwex-agent</title><style>"
        "body{font-family:sans-serif;margin:1em}table{border-collapse:collapse;margin-bottom:1em}"
        "td,th{border:1px solid #ccc;padding:2px 8px;text-align:left}"
        ".st{color:#fff;font-weight:bold}.down{color:#c62828}.up{color:#2e7d32}"
        ".count{color:#757575;font-size:smaller}" +
        std::string(kUpsStyles) + "</style></head><body><h1>zorwex-agent " + HtmlText(s.version) +
        "</h1>" + RenderUpsCards(views);
    for (const LineState& l : s.lines) {
        // The literal closes the class attribute and supplies the visible word in one go, so class
        // and text cannot differ.
        html += "<section class=\"line\"><h2>line " + HtmlText(l.name) + " <span class=\"" +
                (l.up ? "up\">up" : "down\">down") + "</span></h2><p>" + std::to_string(l.cycles) +
                " cycles, last " + Seconds(l.lastCycleSeconds) + " s, " +
                Age(s.now, l.lastCycleEnd) + " ago</p>" + CycleSvg(l);
        for (int equip : l.equips) {
            html += "<h3>equipment " + std::to_string(equip) +
                    "</h3><table><tr><th>kind</th><th>point</th><th>name</th><th>value</th>"
                    "<th>meaning</th><th>status</th><th>last valid</th></tr>";
            // Rows keep the snapshot's order of points. The tables follow the lines' equipment
            // lists, so a point whose equipment is on no line has no row.
            for (const PointState& p : s.points) {
                if (p.equip != equip) continue;
                const bool alarm = InAlarm(p);
                html += std::string("<tr") + (alarm ? " class=\"alarm-state\"" : "") + "><td>" +
                        (p.analog ? "YC" : "YX") + "</td><td>" + std::to_string(p.number) +
                        "</td><td class=\"name\">" + HtmlText(p.name) +
                        "</td><td class=\"value\">" + PointValue(p) +
                        "</td><td class=\"meaning\">" + Meaning(p, variables) +
                        "</td><td class=\"st\" style=\"background:" + StatusColour(p.status) +
                        "\">" + (p.read ? std::to_string(p.status) + " " : "") +
                        StatusWord(p.status) + "</td><td>" + Age(s.now, p.lastValid) + "</td></tr>";
            }
            html += "</table>";
        }
        html += "</section>";
    }
    return html + "</body></html>\n";
}

} // namespace agent
