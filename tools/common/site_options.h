// The options that name a site's driver, project folder, data source and
// equipments, and the pause between polling cycles: the tools that take one
// of them (zorwex-host, zorwex-agent, zorwex-points, zorwex-scan) check it
// here, so that the same option takes the same values and says the same
// thing about one it does not take.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct SiteOptions {
    explicit SiteOptions(int defaultIntervalMs = 0) : intervalMs(defaultIntervalMs) {}

    std::string library;            // --library: the driver file; empty for the default
    std::string projectPath;        // --project-path: the project folder
    std::string dsn = "MODULE MDB"; // --dsn: the data source of the point tables
    std::vector<int> equips;        // --equip, repeatable, in the order given
    int intervalMs;                 // --interval: the pause between cycles
};

// Whether option is one of them; each takes a value.
bool IsSiteOption(const std::string& option);

// Takes the value of a site option into site, for a tool's walk over its
// command line: true when option is a site option, with status 0, or after
// the message the usage error's status for a value that it does not take.
bool TakeSiteOption(const char* program, const std::string& option, const std::string& value,
                    SiteOptions& site, int& status);

} // namespace cli
