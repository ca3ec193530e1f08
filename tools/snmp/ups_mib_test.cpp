/*
 * Checks the OID table, the alarm tracker and the values built for SNMP against a made-up
 * three-phase UPS, without a network or an agent. Cabinet holds the view, and the tests change its
 * flags, alarms or staleness; AlarmTracker::Update then compares it with what it saw before, and
 * Build turns view and tracker into a table that is read with Get. Times are plain seconds passed
 * in by the test, so nothing waits on a clock. A tracker has to see the view before Build if its
 * alarms are to be in the table.
 */
#include "tools/snmp/ups_mib.h"

#include <gtest/gtest.h>

namespace {

using namespace snmp_mib;
using ups_model::Group;

// A three-phase cabinet as the example model gives it, with one power
// module and one PDU.
struct Cabinet {
    // view.entry points at this member, so a copied Cabinet would still refer to the entry of the
    // one it was copied from, and a copied view is good only while its Cabinet lives.
    agent::UpsEntry entry;
    agent::UpsView view;

    Cabinet() {
        entry.equip = 7;
        entry.ups = "ups_a";
        entry.name = "A hall";
        view.entry = &entry;
        view.polled = true;
        view.condition = agent::UpsCondition::OnLine;
        const auto put = [&](const char* name, double value, bool constant = false) {
            ups_model::Variable v;
            v.name = name;
            v.value = value;
            v.hasValue = v.everRead = true;
            v.constant = constant;
            view.state.variables.push_back(v);
        };
        // The readings have fractions so that rounding shows: 229.6 V becomes 230, 432.15 V
        // becomes 4322 tenths, and the current of -3.25 A becomes -33 tenths, away from zero.
        put("input.L1-N.voltage", 229.6);
        put("input.L2-N.voltage", 230.4);
        put("input.L3-N.voltage", 231);
        put("input.frequency", 49.96);
        put("output.L1-N.voltage", 220.2);
        put("output.L2-N.voltage", 219.8);
        put("output.L3-N.voltage", 220);
        put("output.L1.current", 12.34);
        put("output.L2.current", 0.06);
        put("output.L3.current", 10);
        put("output.frequency", 50.02);
        put("battery.charge", 87.6);
        put("battery.runtime", 1799);
        put("battery.voltage", 432.15);
        put("battery.current", -3.25);
        put("battery.temperature", 24.6);
        put("input.bypass.L1-N.voltage", 228);
        put("input.bypass.L2-N.voltage", 229);
        view.state.variables.back().hasValue = false; // mapped, not read validly
        put("input.bypass.frequency", 50);
        put("ups.load", 41.5);
        put("input.phases", 3, true);
        put("output.phases", 3, true);
        view.state.status = {"OL"};
        view.state.copies = {{Group::Module, "0E", 14, ups_model::Copy::State::Running},
                             {Group::Pdu, "01", 1, ups_model::Copy::State::Fault}};
    }
    void OnBattery() {
        view.state.status = {"OB"};
        view.condition = agent::UpsCondition::OnBattery;
    }
    // Every variable loses hasValue but keeps its value, everRead and constant. The constant
    // input.phases is still expected to answer 3 afterwards, the measured voltages nothing.
    void Stale() {
        view.state.stale = true;
        view.state.status.clear();
        view.state.alarms.clear();
        for (auto& v : view.state.variables)
            v.hasValue = false;
        view.condition = agent::UpsCondition::Stale;
    }
};

Oid Std(std::initializer_list<uint32_t> rest) {
    return Join(kUpsMib, rest);
}

// Serves the cabinet as the standard UPS, index 0. Options not set here keep their defaults, which
// is where the low-battery time of 5 minutes and the enterprise 32473 in the tests come from.
Table Make(const Cabinet& c, const AlarmTracker& t, double now = 100) {
    Options o;
    o.version = "9.9";
    return Build({c.view}, 0, t, o, now);
}

// As text, 1.3.10 would sort before 1.3.9; as numbers, 9 comes first. The rows go in out of order,
// so Seal has to run before the look-ups.
TEST(SnmpTable, GetAndNextFollowOidOrderNotTextOrder) {
    Table t;
    t.Put({1, 3, 10}, Integer(10));
    t.Put({1, 3, 9}, Integer(9));
    t.Put({1, 3, 9, 1}, Integer(91));
    t.Put({1, 3, 9}, Integer(99)); // put again: the later wins
    t.Seal();
    ASSERT_EQ(t.Size(), 3u);
    EXPECT_EQ(t.Get({1, 3, 9})->second, Integer(99));
    EXPECT_EQ(t.Get({1, 3}), nullptr);
    EXPECT_EQ(t.Next({1, 3})->first, (Oid{1, 3, 9}));
    EXPECT_EQ(t.Next({1, 3, 9})->first, (Oid{1, 3, 9, 1}));
    EXPECT_EQ(t.Next({1, 3, 9, 1})->first, (Oid{1, 3, 10}));
    EXPECT_EQ(t.Next({1, 3, 9, 5, 5})->first, (Oid{1, 3, 10}));
    EXPECT_EQ(t.Next({1, 3, 10}), nullptr);
}

TEST(UpsMib, ValuesInTheMibsUnits) {
    Cabinet c;
    AlarmTracker tracker;
    tracker.Update(&c.view, 50);
    const Table t = Make(c, tracker);
    // Readings are rounded to the nearest unit, 87.6 % to 88 and 0.06 A to 1 tenth. The remaining
    // minutes are cut instead: 1799 s is 29.98 minutes and gives 29.
    const std::vector<std::pair<Oid, Value>> want = {
        {Std({1, 1, 1, 0}), Octets("ZORWEX")},
        {Std({1, 1, 2, 0}), Octets("UPS on equipment 7")},
        {Std({1, 1, 4, 0}), Octets("zorwex-agent 9.9")},
        {Std({1, 1, 5, 0}), Octets("ups_a")},
        {Std({1, 2, 1, 0}), Integer(2)},  // batteryNormal
        {Std({1, 2, 2, 0}), Integer(0)},  // not on battery
        {Std({1, 2, 3, 0}), Integer(29)}, // 1799 s, whole minutes
        {Std({1, 2, 4, 0}), Integer(88)},
        {Std({1, 2, 5, 0}), Integer(4322)}, // 0.1 V DC
        {Std({1, 2, 6, 0}), Integer(-33)},  // 0.1 A DC, discharging
        {Std({1, 2, 7, 0}), Integer(25)},
        {Std({1, 3, 1, 0}), Counter(0)},
        {Std({1, 3, 2, 0}), Integer(3)},
        {Std({1, 3, 3, 1, 2, 1}), Integer(500)}, // 0.1 Hz
        {Std({1, 3, 3, 1, 3, 2}), Integer(230)}, // whole volts
        {Std({1, 4, 1, 0}), Integer(3)},         // normal
        {Std({1, 4, 2, 0}), Integer(500)},
        {Std({1, 4, 4, 1, 2, 3}), Integer(220)},
        {Std({1, 4, 4, 1, 3, 1}), Integer(123)}, // 0.1 A
        {Std({1, 4, 4, 1, 3, 2}), Integer(1)},
        {Std({1, 5, 1, 0}), Integer(500)},
        {Std({1, 5, 2, 0}), Integer(2)},
        {Std({1, 5, 3, 1, 2, 1}), Integer(228)},
        {Std({1, 6, 1, 0}), Gauge(0)},
        {Std({1, 9, 7, 0}), Integer(5)},
    };
    for (const auto& [oid, value] : want) {
        const auto* row = t.Get(oid);
        ASSERT_NE(row, nullptr) << OidText(oid);
        EXPECT_EQ(row->second, value) << OidText(oid);
    }
    // What the templates cannot give is not served: input current, output
    // power and load per phase; the bypass phases without a reading; the
    // index columns, which the MIB makes not-accessible.
    for (const Oid& absent :
         {Std({1, 3, 3, 1, 4, 1}), Std({1, 4, 4, 1, 4, 1}), Std({1, 4, 4, 1, 5, 1}),
          Std({1, 5, 3, 1, 2, 2}), Std({1, 3, 3, 1, 1, 1})})
        EXPECT_EQ(t.Get(absent), nullptr) << OidText(absent);
}

TEST(UpsMib, BatteryStatusAndOutputSourceFollowTheFlags) {
    struct Case {
        std::vector<std::string> flags;
        double charge;
        int battery, source;
    } cases[] = {
        {{"OL"}, 90, 2, 3},
        {{"OB"}, 40, 2, 5},
        {{"OB", "LB"}, 5, 3, 5},
        {{"OB"}, 0, 4, 5},
        {{"OL", "BYPASS"}, 90, 2, 4},
        {{"OL", "LB"}, 0, 3, 3}, // charging from empty: low, not depleted
    };
    // The condition stays OnLine in every case, so the expected numbers have to follow from the
    // flags and the charge alone. Charge 0 means depleted (4) for OB alone, but low (3) for OL
    // with LB.
    for (const Case& k : cases) {
        Cabinet c;
        c.view.state.status = k.flags;
        for (auto& v : c.view.state.variables)
            if (v.name == "battery.charge") v.value = k.charge;
        const Table t = Make(c, AlarmTracker());
        EXPECT_EQ(t.Get(Std({1, 2, 1, 0}))->second, Integer(k.battery)) << k.flags[0] << k.charge;
        EXPECT_EQ(t.Get(Std({1, 4, 1, 0}))->second, Integer(k.source)) << k.flags[0];
    }
}

TEST(UpsMib, StaleAnswersUnknownAndNoReadings) {
    Cabinet c;
    AlarmTracker tracker;
    // This first look on mains is needed: alarms already there at a tracker's first polled view
    // are not reported as events, so the loss of communication has to come second.
    tracker.Update(&c.view, 10);
    c.Stale();
    const auto changes = tracker.Update(&c.view, 20);
    ASSERT_EQ(changes.events.size(), 1u);
    EXPECT_EQ(changes.events[0].row.descr, WellKnown::CommunicationsLost);
    const Table t = Make(c, tracker);
    EXPECT_EQ(t.Get(Std({1, 2, 1, 0}))->second, Integer(1)); // unknown
    for (const Oid& absent :
         {Std({1, 2, 2, 0}), Std({1, 2, 4, 0}), Std({1, 3, 3, 1, 3, 1}), Std({1, 4, 1, 0})})
        EXPECT_EQ(t.Get(absent), nullptr) << OidText(absent);
    EXPECT_EQ(t.Get(Std({1, 3, 2, 0}))->second, Integer(3)); // the lines stay
    EXPECT_EQ(t.Get(Std({1, 6, 1, 0}))->second, Gauge(1));
    const uint32_t id = changes.events[0].row.id;
    EXPECT_EQ(t.Get(Std({1, 6, 2, 1, 2, id}))->second, ObjectId(Join(kWellKnownAlarms, {20})));
    const Oid root = EnterpriseRoot(32473);
    EXPECT_EQ(t.Get(Join(root, {1, 1, 1, 5, 1}))->second, Integer(1)); // stale: true
    EXPECT_EQ(t.Get(Join(root, {1, 1, 1, 4, 1}))->second, Octets("stale"));
}

TEST(UpsMib, MainsFailingAndComingBack) {
    Cabinet c;
    AlarmTracker tracker;
    tracker.SetStart(0);
    auto ch = tracker.Update(&c.view, 5);
    EXPECT_TRUE(ch.events.empty());
    EXPECT_FALSE(ch.onBatteryTrap);

    c.OnBattery();
    ch = tracker.Update(&c.view, 10);
    EXPECT_TRUE(ch.onBatteryTrap);
    // upsAlarmOnBattery's row has no trap of its own: only input bad's.
    ASSERT_EQ(ch.events.size(), 1u);
    EXPECT_TRUE(ch.events[0].added);
    EXPECT_EQ(ch.events[0].row.descr, WellKnown::InputBad);
    ASSERT_EQ(tracker.Rows().size(), 2u);
    EXPECT_EQ(tracker.Rows()[0].ticks, 1000);
    EXPECT_EQ(tracker.LineBads(), 1u);

    // Again every 60 s while it stays on battery, and not between.
    EXPECT_FALSE(tracker.Update(&c.view, 69).onBatteryTrap);
    // The first trap went at 10 s, so the next is due at 70: 69 is too early and 70.5 is not. At
    // 100 s less than 60 s have passed since that one.
    EXPECT_TRUE(tracker.Update(&c.view, 70.5).onBatteryTrap);
    EXPECT_FALSE(tracker.Update(&c.view, 100).onBatteryTrap);
    EXPECT_EQ(tracker.SecondsOnBattery(100), 90);
    const Table t = Make(c, tracker, 100);
    EXPECT_EQ(t.Get(Std({1, 2, 2, 0}))->second, Integer(90));
    EXPECT_EQ(t.Get(Std({1, 6, 1, 0}))->second, Gauge(2));

    // A copy, because Rows() returns a reference to the list that the next Update changes.
    const std::vector<AlarmRow> rows = tracker.Rows();
    // Only the flags go back to mains; the condition still says OnBattery, and the battery time is
    // expected to end all the same.
    c.view.state.status = {"OL"};
    ch = tracker.Update(&c.view, 130);
    EXPECT_FALSE(ch.onBatteryTrap);
    // The on-battery row is announced when it goes, although its coming was not: upsTrapOnBattery
    // told of that.
    ASSERT_EQ(ch.events.size(), 2u); // both rows, with the ids they had
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_FALSE(ch.events[i].added);
        EXPECT_EQ(ch.events[i].row.id, rows[i].id);
    }
    EXPECT_EQ(tracker.SecondsOnBattery(130), 0);
    EXPECT_TRUE(tracker.Rows().empty());
}

TEST(UpsMib, AlarmIdsStayAndTestInProgressIsNeverTrapped) {
    Cabinet c;
    AlarmTracker tracker;
    tracker.Update(&c.view, 1);
    c.view.state.alarms = {{"Fan fault", Group::Cabinet, "", 10}};
    auto ch = tracker.Update(&c.view, 2);
    ASSERT_EQ(ch.events.size(), 1u);
    EXPECT_EQ(ch.events[0].row.descr, WellKnown::FanFailure);
    const uint32_t fan = ch.events[0].row.id;

    // CAL adds a row for the test in progress but no event, so four rows stand against two new
    // events.
    c.view.state.status = {"OL", "CAL"};
    c.view.state.alarms.push_back({"Rectifier fault", Group::Module, "0E", 20});
    c.view.state.alarms.push_back({"Over temperature", Group::Module, "0E", 21});
    ch = tracker.Update(&c.view, 3);
    ASSERT_EQ(ch.events.size(), 2u);
    // A rectifier fault has no well-known alarm of its own here and falls to GeneralFault; the
    // source text keeps the module and the alarm's name.
    EXPECT_EQ(ch.events[0].row.descr, WellKnown::GeneralFault);
    EXPECT_EQ(ch.events[0].row.source, "module 0E: Rectifier fault");
    EXPECT_EQ(ch.events[1].row.descr, WellKnown::TempBad);
    EXPECT_EQ(tracker.Rows().size(), 4u); // with the test in progress
    EXPECT_EQ(tracker.Rows()[0].id, fan);

    // Two rows end here, the fan's and the test's, but one event is expected: the test in progress
    // is left out when it goes, too.
    c.view.state.status = {"OL"};
    c.view.state.alarms.erase(c.view.state.alarms.begin());
    ch = tracker.Update(&c.view, 4);
    ASSERT_EQ(ch.events.size(), 1u);
    EXPECT_EQ(ch.events[0].row.id, fan);
}

TEST(UpsMib, NothingIsKnownBeforeTheFirstCycleAndStartAlarmsAreAtZero) {
    Cabinet c;
    c.OnBattery();
    // The view shows OB but its line has not finished a cycle, so the tracker must take nothing
    // from it, and the first real look is the one at 30 s.
    c.view.polled = false;
    AlarmTracker tracker;
    tracker.SetStart(0);
    EXPECT_FALSE(tracker.Update(&c.view, 1).onBatteryTrap);
    EXPECT_TRUE(tracker.Rows().empty());
    c.view.polled = true;
    const auto ch = tracker.Update(&c.view, 30);
    EXPECT_TRUE(ch.onBatteryTrap);  // the trap is persistent: it is sent
    EXPECT_TRUE(ch.events.empty()); // the alarms were there before the agent
    for (const AlarmRow& r : tracker.Rows())
        EXPECT_EQ(r.ticks, 0);
    EXPECT_EQ(tracker.SecondsOnBattery(30), 30); // since the agent's start
}

TEST(UpsMib, PrivateTablesListEveryUpsAndCopy) {
    Cabinet a, b;
    b.entry.ups = "ups_b";
    b.entry.equip = 8;
    // Leaves ups_b with its module alone, so a copy row 2 for the second UPS must not exist.
    b.view.state.copies.pop_back();
    Options o;
    o.enterprise = 99;
    const Table t =
        Build({a.view, b.view}, StandardUps({a.view, b.view}, "ups_b"), AlarmTracker(), o, 1);
    // Indexes follow the column: {2, 2} is column 2 of UPS 2, and in the copy table {3, 1, 2} is
    // column 3 for UPS 1, copy 2.
    const Oid ups = Join(EnterpriseRoot(99), {1, 1, 1});
    const Oid copy = Join(EnterpriseRoot(99), {1, 2, 1});
    EXPECT_EQ(t.Get(Join(ups, {2, 2}))->second, Octets("ups_b"));
    EXPECT_EQ(t.Get(Join(ups, {3, 1}))->second, Integer(7));
    EXPECT_EQ(t.Get(Join(ups, {4, 1}))->second, Octets("on line"));
    EXPECT_EQ(t.Get(Join(ups, {7, 1}))->second, Integer(88));
    EXPECT_EQ(t.Get(Join(ups, {8, 1}))->second, Integer(1799));
    EXPECT_EQ(t.Get(Join(ups, {9, 1}))->second, Integer(42));
    EXPECT_EQ(t.Get(Join(copy, {3, 1, 2}))->second, Integer(2)); // pdu
    EXPECT_EQ(t.Get(Join(copy, {4, 1, 1}))->second, Octets("0E"));
    EXPECT_EQ(t.Get(Join(copy, {5, 1, 2}))->second, Integer(3)); // fault
    EXPECT_EQ(t.Get(Join(copy, {3, 2, 2})), nullptr);
    // The standard subtree is the UPS asked for.
    EXPECT_EQ(t.Get(Std({1, 1, 5, 0}))->second, Octets("ups_b"));
    EXPECT_EQ(StandardUps({a.view, b.view}, ""), 0);
    EXPECT_EQ(StandardUps({a.view, b.view}, "nope"), -1);
}

} // namespace
