// What the agent knows of its site between two requests: per point the last
// read, per line its cycles. The polling threads write it, the web server
// reads copies of it; the renderers turn a copy into the served texts.
#pragma once

#include "tools/agent/agent_ups.h"
#include "tools/common/json_text.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace agent {

struct PointState {
    int equip = 0;
    bool analog = true;
    int number = 0;
    std::string name, unit;       // UTF-8
    std::string command;          // UTF-8, as the point table gives it
    bool read = false;            // read at least once
    int status = -1;              // of the last read
    double value = 0;             // of the last read with status 1
    double lastValid = 0;         // Unix time of the last read with status 1, 0: none yet
    double lastRead = 0;          // Unix time of the last read
    bool trigger = false;         // its command carries '#': its read makes the exchange
    std::string status0, status1; // digital points: the states' texts, UTF-8
    // Analog points: the row's scaling columns, for the engineering value.
    bool hasRange = false;
    double physicalMin = 0, countMin = 0, physicalMax = 0, countMax = 0;
    // What the UPS model makes of the point ("battery.charge", "OB", ...),
    // and for a digital point the value that is an alarm (-1: none).
    std::string meaning;
    int alarmWhen = -1;
    int upsSlot = -1; // its equipment's entry in the store's UPS, -1: none
};

// One "#" read of a line's cycle.
struct CycleBar {
    int equip = 0;
    std::string label; // UTF-8: the point's kind, number and command
    double seconds = 0;
    int status = -1;
    // The line's quiet time since its last exchange when the call began: the
    // pacing waits only for what is missing of it. Negative: unknown (the
    // whole pacing is assumed).
    double quietBefore = -1;
};

struct LineState {
    std::string name; // the equipments' com_adr as UTF-8
    std::vector<int> equips;
    double pacingSeconds = 0;  // the least quiet time of the line before a request
    double silenceSeconds = 0; // the end-of-frame silence after each answer, 0 by length
    uint64_t cycles = 0;
    std::vector<uint64_t> buckets; // per bound of kCycleBuckets, not cumulative
    double cycleSum = 0;
    double lastCycleSeconds = 0;
    double lastCycleEnd = 0; // Unix time, 0: no cycle yet
    bool up = false;         // the last cycle had a read with status 1
    std::vector<CycleBar> lastCycle;
};

// Upper bounds of the cycle-duration histogram, in seconds.
extern const std::vector<double> kCycleBuckets;

struct Snapshot {
    std::vector<PointState> points; // point-table order per equipment
    std::vector<LineState> lines;
    std::vector<UpsEntry> ups; // the equipments the UPS model applies to
    double now = 0;
    double mono = 0; // MonoNow() when copied, for the UPS's answer clocks
    std::string version;
};

class Store {
  public:
    // A new site (start, reload): the points and lines it has, keeping the
    // last reads of points and lines that stay.
    // The UPS the model gives keep their answer clocks.
    void Replace(std::vector<PointState> points, std::vector<LineState> lines,
                 std::vector<UpsEntry> ups = {});

    // The outcome of one read; mono: MonoNow() at its end (default: none
    // given, when is taken).
    void Record(int equip, bool analog, int number, int status, double value, double when,
                double mono = -1);
    // The period in which an equipment's points were read once (its line's
    // pause and cycle), on MonoNow()'s clock: a UPS's stale limit is
    // measured on the periods in which it answered.
    void FinishEquipment(int equip, double start, double end);
    // A line's finished cycle; true when the line's up/down changed.
    bool FinishCycle(const std::string& line, double seconds, std::vector<CycleBar> bars,
                     double when, bool& upNow);

    Snapshot Copy() const;

  private:
    mutable std::mutex m_lock;
    std::vector<PointState> m_points;
    // (equipment, analog, number) -> index in m_points: a read's record costs
    // a lookup, not a walk over the site.
    std::map<std::tuple<int, bool, int>, size_t> m_index;
    std::vector<LineState> m_lines;
    std::vector<UpsEntry> m_ups;
};

double UnixNow();
// Seconds on the monotonic clock: ages that a clock step cannot move.
double MonoNow();
// A point's engineering value by its row's linear rule.
double EngineeringValue(const PointState& p);

// The texts served. driverFile: the driver's own metrics file, passed
// through after the agent's series.
std::string RenderMetrics(const Snapshot& s, const std::string& driverFile);
std::string RenderJson(const Snapshot& s);
std::string RenderPage(const Snapshot& s, int refreshSeconds);

// JSON strings and HTML text.
using tool_json::JsonString;
std::string HtmlText(const std::string& utf8);

} // namespace agent
