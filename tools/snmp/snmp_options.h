// The agent's SNMP options, parsed here so that the agent's own option code
// only hands them on.
#pragma once

#include <string>

namespace snmp_mib {

struct AgentOptions {
    std::string socket;          // --snmp-agentx: off while empty
    std::string ups;             // --snmp-ups
    unsigned enterprise = 32473; // --snmp-enterprise (RFC 5612's documentation number)
    int lowBattMinutes = 5;      // --snmp-low-battery-minutes: upsConfigLowBattTime
};

// Whether option is one of ours that takes a value.
bool IsAgentOption(const std::string& option);
// Takes one: false when option is not ours; ok false with want (what the
// value must be) when the value is bad.
bool TakeAgentOption(const std::string& option, const std::string& value, AgentOptions& out,
                     bool& ok, const char*& want);
// The options' lines for --help.
extern const char* const kAgentHelp;

} // namespace snmp_mib
