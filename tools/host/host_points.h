// The equipment point tables as the host reads them: shared by the polling
// run and the configuration check.
#pragma once

#include "odbc.h"

#include <string>
#include <vector>

namespace host {

constexpr const char* kAnalogTable = "UPS_ZORWEX_UPS_ANALOG_OPT";
constexpr const char* kDigitalTable = "UPS_ZORWEX_UPS_DIGIT_OPT";
constexpr const char* kTemplateTables[2] = {"UPS_ZORWEX_ANALOG_OPT", "UPS_ZORWEX_DIGIT_OPT"};

struct Point {
    int number = 0;
    std::string name, command, cmdParam, status0, status1, unit; // GBK
    // Scaling of an analog count to its engineering value, when the table
    // gives a range: physical = pMin + (count - cMin) * (pMax - pMin) / (cMax - cMin).
    bool scaled = false;
    double pMin = 0, cMin = 0, pMax = 0, cMax = 0;
};

// The points of one equipment (AssistNo) in point-number order; throws
// odbc::OdbcError or std::runtime_error naming a missing table or column.
std::vector<Point> ReadPoints(odbc::Connection& conn, bool analog, int equip);

// The exchange key of a Command text: the text without its "#" marks.
std::string CommandGroup(const std::string& command);

// One read of an equipment's cycle: an analog (YC) or digital (YX) point by
// its index in its list.
struct PollStep {
    bool analog;
    size_t index;
};

// The order in which a host reads an equipment's points. GetYX reads the
// response of the latest GetYC on the equipment, so each group of digital
// points comes right after the analog points of the same Command; points keep
// their number order inside a group. Digital points of a Command that no
// analog point shares come last.
std::vector<PollStep> PollOrder(const std::vector<Point>& analog,
                                const std::vector<Point>& digital);

} // namespace host
