// [ZORWEX METRICS]: off unless a folder is set, the interval within its
// bounds, a refused interval one line and the default.
#include "metrics.h"

#include "tests/support/module_ini_posix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using MetricsSettingsFile = TempModuleIni;

// Writes one settings file per table row, reads it with ReadMetricsSettings, and compares the
// folder, the interval and whether the system log reports a refusal.
TEST_F(MetricsSettingsFile, IntervalWithinItsBoundsElseTheDefault) {
    const std::string log = m_path + ".log";
    setenv("ZORWEX_SYSTEM_LOG", log.c_str(), 1);
    struct Case {
        const char* body; // the section's lines
        const char* folder;
        uint32_t interval;
        bool refused;
    };
    // The bounds are inclusive: 1 and 3600 are kept, while 0 and 3601 give 10 and a log line. An
    // absent Interval also gives 10, but silently, and a refused one leaves the folder as set.
    const Case cases[] = {
        {"", "", 10, false},
        {"Folder=\n", "", 10, false},
        {"Folder=/var/lib/prom ; the collector's folder\n", "/var/lib/prom", 10, false},
        {"Folder=/m\nInterval=1\n", "/m", 1, false},
        {"Folder=/m\nInterval=3600\n", "/m", 3600, false},
        {"Folder=/m\nInterval= 30 ; half a minute\n", "/m", 30, false},
        {"Folder=/m\nInterval=0\n", "/m", 10, true},
        {"Folder=/m\nInterval=3601\n", "/m", 10, true},
        {"Folder=/m\nInterval=5s\n", "/m", 10, true},
        {"Folder=/m\nInterval=-1\n", "/m", 10, true},
    };
    for (const Case& c : cases) {
        // Emptied for each row, so that an earlier refusal cannot count for this one.
        std::ofstream(log, std::ios::trunc).close();
        // The trailing [METRICS] section must not be read: with an empty body the folder stays "",
        // not /not/ours.
        Write(std::string("[ZORWEX METRICS]\n") + c.body + "[METRICS]\nFolder=/not/ours\n");
        const MetricsSettings s = ReadMetricsSettings();
        EXPECT_EQ(s.folder, c.folder) << c.body;
        EXPECT_EQ(s.intervalS, c.interval) << c.body;
        std::ifstream in(log);
        std::stringstream said;
        said << in.rdbuf();
        EXPECT_EQ(said.str().find("[ZORWEX METRICS] Interval=") != std::string::npos, c.refused)
            << c.body << said.str();
    }
    unsetenv("ZORWEX_SYSTEM_LOG");
    std::remove(log.c_str());
}
