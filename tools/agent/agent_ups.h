// The agent's UPS view: each equipment that the UPS model binds becomes a
// UPS with a name, named values in units, flags, alarms and its power
// modules and PDUs, as /metrics, /api/v1/ups and the status page give it.
// The store keeps the bindings and answer clocks; the view is made from a
// snapshot at each request, so a poll pays only for its answer clock.
#pragma once

#include "ups_model.h"

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace agent {

struct Snapshot;

// One equipment the model applies to, as the store keeps it.
struct UpsEntry {
    int equip = 0;
    std::string ups;  // the label: [A-Za-z0-9_-]+, unique in the site
    std::string name; // equip_nm, UTF-8 ("" when the equip row has none)
    std::string line; // UTF-8
    std::shared_ptr<const ups_model::Binding> binding;
    // The point numbers of the rows given to Bind, in their order: the reads
    // for Evaluate are looked up by them.
    std::vector<int> analogNumbers, digitalNumbers;
    ups_model::AnswerClock clock;
};

// The names of a site's UPS: an equipment's name in the model file, else its
// equip_nm made an identifier (each run of other characters one '_', none at
// either end), else or when taken ups<equip_no>. names: equipment -> equip_nm
// (UTF-8), in the order the names are given out.
std::map<int, std::string> UpsNames(const std::vector<std::pair<int, std::string>>& names,
                                    const std::map<int, std::string>& fromModel);

// What a state word means on the page, in the API and in the colour.
enum class UpsCondition { OnLine, OnBattery, BatteryLow, Bypass, Alarm, Stale, NoAnswer, Unknown };
const char* ConditionWords(UpsCondition c); // "on line", "battery low", ...
const char* ConditionId(UpsCondition c);    // "online", "lowbattery", ...

// One UPS as it is now.
struct UpsView {
    const UpsEntry* entry = nullptr;
    bool lineUp = false;
    bool polled = false; // its line finished a cycle
    ups_model::UpsState state;
    UpsCondition condition = UpsCondition::Unknown;
    // The flags and cabinet alarms the model can give for this UPS, for
    // series that are 0 as well as 1.
    std::vector<std::string> knownFlags, knownAlarms;
};

// The views point into s: it must outlive them.
std::vector<UpsView> ViewUps(const Snapshot& s);

// The named series, appended to /metrics.
void RenderUpsMetrics(const std::vector<UpsView>& views, std::string& out);
// /api/v1/ups.
std::string RenderUpsJson(const Snapshot& s);
// The page's cards, one per UPS with its cabinet grid.
std::string RenderUpsCards(const std::vector<UpsView>& views);
// A variable's value as the page shows it: with its unit, a runtime in
// minutes, a state's text; "-" when it has none now.
std::string ShownValue(const ups_model::Variable& v);
// (equipment, analog, point number) -> the variable the model makes of the
// point, for the point table.
std::map<std::tuple<int, bool, int>, const ups_model::Variable*>
PointVariables(const std::vector<UpsView>& views);
// The page's styles for the cards.
extern const char* const kUpsStyles;

// The Prometheus family of a variable and its labels beyond ups: the dotted
// name's parts joined by '_', a phase part (L1-N, L2, L1-L2) and a number
// part (outlet.2) as labels, the unit as the base unit's suffix. scale takes
// the value to that base unit (percent to ratio, kW to W). False for a
// variable that has no series (a text).
struct SeriesName {
    std::string family;
    std::string labels; // ",phase=\"L1\"" ...
    double scale = 1;
    std::string pattern; // the dotted name with its labelled parts as <phase>, <outlet>
};
bool VariableSeries(const ups_model::Variable& v, SeriesName& out);

} // namespace agent
