// The UPS as SNMP managers read a UPS card: the standard UPS-MIB (mib-2 33)
// for one UPS and a private table of every UPS and its power modules and
// PDUs under a site's enterprise subtree, as a sorted table of instances
// with their values. Pure code: the net-snmp subagent answers from the table
// and sends the traps the alarm tracker gives.
//
// Values are in the MIB's units: voltages in whole RMS volts, currents and
// frequencies in tenths, battery voltage in 0.1 V DC. An object whose value
// was not read validly, or whose UPS is stale, has no instance (a GET gives
// noSuchInstance): the MIB has no "unknown" for them, and an old reading
// must not look current. upsBatteryStatus says unknown while stale.
#pragma once

#include "tools/agent/agent_ups.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace snmp_mib {

using Oid = std::vector<uint32_t>;

std::string OidText(const Oid& oid); // "1.3.6.1.2.1.33"
Oid Join(const Oid& a, const Oid& b);

// The UPS-MIB's places.
extern const Oid kUpsMib;           // 1.3.6.1.2.1.33
extern const Oid kWellKnownAlarms;  // upsWellKnownAlarms, 1.3.6.1.2.1.33.1.6.3
extern const Oid kTrapOnBattery;    // upsTraps 1
extern const Oid kTrapAlarmAdded;   // upsTraps 3
extern const Oid kTrapAlarmRemoved; // upsTraps 4
extern const Oid kEstimatedMinutesRemaining, kSecondsOnBattery, kConfigLowBattTime; // .0
extern const Oid kAlarmId, kAlarmDescr; // columns, without the row's index

// upsWellKnownAlarms' numbers.
enum class WellKnown : uint32_t {
    BatteryBad = 1,
    OnBattery = 2,
    LowBattery = 3,
    DepletedBattery = 4,
    TempBad = 5,
    InputBad = 6,
    OutputOverload = 8,
    OnBypass = 9,
    FanFailure = 16,
    GeneralFault = 18,
    CommunicationsLost = 20,
    TestInProgress = 24,
};

struct Value {
    enum class Type { Integer, Gauge, Counter, TimeTicks, Octets, ObjectId } type = Type::Integer;
    int64_t number = 0; // Integer32, Gauge32, Counter32, TimeTicks (hundredths of a second)
    std::string text;   // OCTET STRING
    Oid oid;            // OBJECT IDENTIFIER
    bool operator==(const Value& o) const;
};

Value Integer(int64_t n);
Value Gauge(int64_t n);
Value Counter(int64_t n);
Value Ticks(int64_t hundredths);
Value Octets(std::string s);
Value ObjectId(Oid o);

// Instances in OID order.
class Table {
  public:
    void Put(const Oid& oid, Value v); // any order; Seal sorts
    void Seal();
    // The exact instance, or nullptr.
    const std::pair<Oid, Value>* Get(const Oid& oid) const;
    // The first instance after oid (lexicographic), or nullptr.
    const std::pair<Oid, Value>* Next(const Oid& oid) const;
    size_t Size() const { return m_rows.size(); }
    const std::vector<std::pair<Oid, Value>>& Rows() const { return m_rows; }

  private:
    std::vector<std::pair<Oid, Value>> m_rows;
};

// One alarm of the standard UPS's alarm table.
struct AlarmRow {
    uint32_t id = 0;    // upsAlarmId: kept while the alarm stays present
    WellKnown descr{};  // upsAlarmDescr
    std::string source; // what raised it: "OB", "alarm Fan fault", "module 0E: Fan fault"
    int64_t ticks = 0;  // upsAlarmTime: hundredths since the agent's start
};

struct AlarmEvent {
    bool added = true;
    AlarmRow row;
};

// The standard UPS's state that outlives one view: its alarm rows with
// stable ids and their times, how long it is on battery, how often its
// input went bad, and when the next on-battery trap is due.
class AlarmTracker {
  public:
    // The view as it is at `now` (seconds on a monotonic clock; the agent's
    // start is `start`). Returns the traps to send: alarm rows added and
    // removed, and whether upsTrapOnBattery is due (on going on battery and
    // every 60 s while it stays there).
    struct Changes {
        std::vector<AlarmEvent> events; // the RFC's exceptions already left out
        bool onBatteryTrap = false;
    };
    Changes Update(const agent::UpsView* view, double now);
    void SetStart(double start) { m_start = start; }

    const std::vector<AlarmRow>& Rows() const { return m_rows; }
    bool OnBattery() const { return m_onBattery; }
    // upsSecondsOnBattery: since going on battery, or since the agent
    // started when it was on battery then; 0 on mains.
    int64_t SecondsOnBattery(double now) const;
    uint32_t LineBads() const { return m_lineBads; }

  private:
    double m_start = 0;
    std::vector<AlarmRow> m_rows;
    uint32_t m_nextId = 1;
    bool m_seen = false, m_onBattery = false;
    double m_batterySince = 0, m_nextTrap = 0;
    uint32_t m_lineBads = 0;
};

// The alarms a view raises, as (well-known alarm, source), in a fixed order.
std::vector<std::pair<WellKnown, std::string>> ViewAlarms(const agent::UpsView& view);

struct Options {
    uint32_t enterprise = 32473;
    std::string version;    // the agent's, for upsIdentAgentSoftwareVersion
    int lowBattMinutes = 5; // upsConfigLowBattTime
};

// The private subtree: 1.3.6.1.4.1.<enterprise>.
Oid EnterpriseRoot(uint32_t enterprise);

// The UPS the standard subtree serves: the one named, else the first; -1
// when there is none (or the name is not among them).
int StandardUps(const std::vector<agent::UpsView>& views, const std::string& name);

// Every instance: the standard subtree for views[standard] (none when
// standard < 0) with the tracker's alarms and counters, and the private
// tables for all views.
Table Build(const std::vector<agent::UpsView>& views, int standard, const AlarmTracker& tracker,
            const Options& options, double now);

// Whether a view is stale for SNMP: stale, or its line never finished a cycle.
bool Stale(const agent::UpsView& view);

} // namespace snmp_mib
