/*
 * Recognises the agent's SNMP command line options and stores their values in an AgentOptions.
 * IsAgentOption tells the caller that an option takes a value; TakeAgentOption then checks and
 * stores that value and supplies the wording for an error. An option added to one of them must be
 * added to the other and to kAgentHelp.
 */
#include "tools/snmp/snmp_options.h"

#include "cli.h"

namespace snmp_mib {

bool IsAgentOption(const std::string& option) {
    return option == "--snmp-agentx" || option == "--snmp-ups" || option == "--snmp-enterprise" ||
           option == "--snmp-low-battery-minutes";
}

// The value may be stored even when ok comes out false, so the caller must test ok before it uses
// out.
bool TakeAgentOption(const std::string& option, const std::string& value, AgentOptions& out,
                     bool& ok, const char*& want) {
    if (option == "--snmp-agentx") {
        out.socket = value;
        ok = !value.empty() && value.find_first_of("\r\n") == std::string::npos;
        want = "the master agent's AgentX socket: a path, or tcp:HOST:PORT";
    } else if (option == "--snmp-ups") {
        out.ups = value;
        ok = !value.empty();
        want = "the name of a UPS (as /api/v1/ups gives it)";
    } else if (option == "--snmp-enterprise") {
        int n = 0;
        // 2147483647 is the largest int, so n holds the whole range and the cast to unsigned
        // leaves a good value unchanged.
        ok = cli::ParseInt(value, 1, 2147483647, n);
        out.enterprise = static_cast<unsigned>(n);
        want = "an enterprise number from 1 to 2147483647";
    } else if (option == "--snmp-low-battery-minutes") {
        ok = cli::ParseInt(value, 0, 1440, out.lowBattMinutes);
        want = "minutes from 0 to 1440";
    } else {
        // ok and want are left as the caller set them.
        return false;
    }
    return true;
}

const char* const kAgentHelp =
    "  --snmp-agentx SOCKET  serve the UPS-MIB (RFC 1628) and the private UPS table as an\n"
    "                        AgentX subagent of snmpd at SOCKET (a path such as\n"
    "                        /var/agentx/master, or tcp:HOST:PORT; default: off), with\n"
    "                        its traps sent through snmpd's trap sinks\n"
    "  --snmp-ups NAME       the UPS of the UPS-MIB's subtree (default: the first)\n"
    "  --snmp-enterprise N   the enterprise number of the private table's subtree\n"
    "                        1.3.6.1.4.1.N (default: 32473, for documentation only: set\n"
    "                        your own)\n"
    "  --snmp-low-battery-minutes N  upsConfigLowBattTime, the minutes left at which\n"
    "                        the UPS declares a low battery, as the traps carry it\n"
    "                        (default: 5)\n";

} // namespace snmp_mib
