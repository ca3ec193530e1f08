// The agent's SNMP: an AgentX subagent of the machine's snmpd that serves
// the UPS-MIB and the private table from the store and sends the UPS-MIB's
// traps through it. Every net-snmp call is made on the subagent's own
// thread (the library is not thread-safe); the polling threads only lend
// the store a copy once a second.
#pragma once

#include "tools/agent/agent_state.h"
#include "tools/snmp/ups_mib.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace snmp_agent {

struct Options {
    std::string socket;  // the master's AgentX socket: a path, or tcp:HOST:PORT
    std::string ups;     // the UPS of the standard subtree; "" the first
    int pingSeconds = 5; // how soon a lost master is noticed and tried again
    snmp_mib::Options mib;
};

class Subagent {
  public:
    using Log = std::function<void(const std::string&)>;
    Subagent(const agent::Store& store, Options options, Log log);
    ~Subagent();
    Subagent(const Subagent&) = delete;
    Subagent& operator=(const Subagent&) = delete;

    // Starts the thread; false with why when the wake pipe cannot be made.
    // Connecting to the master is the thread's, and is tried again until it
    // succeeds: an absent snmpd is not an error.
    bool Start(std::string& why);
    void Stop();

  private:
    void Run();

    const agent::Store& m_store;
    Options m_options;
    Log m_log;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    int m_wake[2] = {-1, -1};
};

} // namespace snmp_agent
