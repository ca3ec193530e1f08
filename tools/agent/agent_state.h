// What the agent knows of its site between two requests: per point the last
// read, per line its cycles. The polling threads write it, the web server
// reads copies of it; the renderers turn a copy into the served texts.
#pragma once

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
    std::string name, unit; // UTF-8
    std::string command;    // UTF-8, as the point table gives it
    bool read = false;      // read at least once
    int status = -1;        // of the last read
    double value = 0;       // of the last read with status 1
    double lastValid = 0;   // Unix time of the last read with status 1, 0: none yet
    double lastRead = 0;    // Unix time of the last read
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
    double now = 0;
    std::string version;
};

class Store {
  public:
    // A new site (start, reload): the points and lines it has, keeping the
    // last reads of points and lines that stay.
    void Replace(std::vector<PointState> points, std::vector<LineState> lines);

    // The outcome of one read.
    void Record(int equip, bool analog, int number, int status, double value, double when);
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
};

double UnixNow();

// The texts served. driverFile: the driver's own metrics file, passed
// through after the agent's series.
std::string RenderMetrics(const Snapshot& s, const std::string& driverFile);
std::string RenderJson(const Snapshot& s);
std::string RenderPage(const Snapshot& s, int refreshSeconds);

// Label values and JSON strings.
std::string PromLabel(const std::string& utf8);
using tool_json::JsonString;
std::string HtmlText(const std::string& utf8);

} // namespace agent
