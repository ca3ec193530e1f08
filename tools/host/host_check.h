// zorwex-host --check: reads what the driver will read (Module.ini, the data
// source and its tables, this driver's equip rows, the point tables, the
// ports, the trace folder) through the driver's own rules and prints one
// line per mistake with what to do, then a summary.
#pragma once

#include <string>
#include <vector>

namespace host {

struct CheckOptions {
    std::string dsn = "MODULE MDB";
    std::string projectPath; // where the driver writes its trace (BINR)
    std::string driverName;  // as the equip rows must name it: ZORWEX.DLL
    std::vector<int> equips; // empty: every equipment of this driver
    bool ports = true;       // false: a copy of a site without its devices
    bool probe = false;      // one 01 exchange per equipment
    uint32_t probeReplyMs = 500;
    // The UPS model to check against the point tables; empty: none. A model
    // that was not asked for (the installed one) that does not fit the site
    // gives a note, not errors: a site with its own templates need not use it.
    std::string model;
    bool modelGiven = false;
};

// Exit status: 0 nothing found, 3 warnings only, 1 errors.
int RunCheck(const CheckOptions& options);

} // namespace host
