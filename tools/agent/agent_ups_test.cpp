/*
 * Checks the text the agent renders from its reads: UPS names, the JSON and metrics forms of a
 * value, series names, and one UPS as it goes from unpolled to answering to stale. The first three
 * tests feed hand-built values straight to the functions. The fixture's tests go through a Store
 * instead: SetUp binds a small model and loads its points, Cycle records one poll's reads, and the
 * renderers work on a copy of the store. Old answers come from backdated times, not from waiting.
 * Most checks search for exact substrings, so key order and spacing in the output count.
 */
#include "tools/agent/agent_state.h"
#include "tools/agent/agent_ups.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using agent::PointState;
using agent::UpsEntry;

TEST(AgentUpsNames, FromEquipNameModelOrNumber) {
    const std::vector<std::pair<int, std::string>> names = {
        {1, u8"1号 UPS"},  // runs of other characters: one '_'
        {2, u8"1号　UPS"}, // the same identifier: the number
        {3, u8"机房"},     // nothing left: the number
        {4, "  a-b_c  "},  // none at either end
        {5, "Main"},       // renamed by the model
        {6, "ups3"},       // taken by a derived name already? no: first come
        {7, "x"},          // the model's name for 5 wins over a derived "x"
    };
    // A fallback name counts as taken too: 3 has already become ups3, so 6 cannot keep its own
    // "ups3" and becomes ups6. Reordering the rows above changes the expected names.
    const auto out = agent::UpsNames(names, {{5, "x"}});
    const std::map<int, std::string> want = {{1, "1_UPS"}, {2, "ups2"}, {3, "ups3"}, {4, "a-b_c"},
                                             {5, "x"},     {6, "ups6"}, {7, "ups7"}};
    EXPECT_EQ(out, want);
}

// A float register can hold NaN or an infinity: the scrape keeps them, as
// the metrics format has words for them, while the API's JSON says null,
// which every JSON reader takes.
TEST(AgentPointsJson, NonFiniteReadsAreNullInJsonAndKeptInMetrics) {
    agent::Snapshot s;
    // In point order p1 to p4. The last is finite, to show that ordinary values still come out as
    // numbers.
    const double values[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 230.5};
    for (int i = 0; i < 4; ++i) {
        PointState p;
        p.equip = 1;
        p.number = i + 1;
        p.name = "p" + std::to_string(i + 1);
        p.read = true;
        p.status = 1;
        p.value = values[i];
        s.points.push_back(p);
    }
    const std::string json = agent::RenderJson(s);
    size_t nulls = 0;
    for (size_t at = json.find("\"value\":null"); at != std::string::npos;
         at = json.find("\"value\":null", at + 1))
        ++nulls;
    EXPECT_EQ(nulls, 3u) << json;
    EXPECT_NE(json.find("\"value\":230.5"), std::string::npos) << json;
    // The whole document is searched, not only the values, so a new JSON key or a point name
    // containing "inf" or "nan" would fail here.
    for (const char* word : {"NaN", "nan", "Inf", "inf"})
        EXPECT_EQ(json.find(word), std::string::npos) << word << " in " << json;
    const std::string metrics = agent::RenderMetrics(s, "");
    // The closing brace right after the name requires name to be the last label, and the newline
    // requires the word to be the whole value.
    for (const char* sample : {"name=\"p1\"} NaN\n", "name=\"p2\"} +Inf\n", "name=\"p3\"} -Inf\n"})
        EXPECT_NE(metrics.find(sample), std::string::npos) << sample << "\n" << metrics;
}

TEST(AgentUpsSeries, FamilyLabelsAndBaseUnit) {
    struct Case {
        const char* name;
        const char* unit;
        ups_model::Group group;
        const char* family;
        const char* labels;
        double scale;
    };
    using G = ups_model::Group;
    // A phase or outlet number leaves the family and becomes a label: input.bypass.L2-N.voltage
    // gives the family part input_bypass_voltage and phase L2. The prefixes "ups." and
    // "experimental." are dropped, and an empty unit adds no suffix. With scale 0.01, a load of 45
    // % is exported as the ratio 0.45.
    const Case cases[] = {
        {"input.L1-N.voltage", "V", G::Cabinet, "zorwex_ups_input_voltage_volts", ",phase=\"L1\"",
         1},
        {"output.L3.current", "A", G::Cabinet, "zorwex_ups_output_current_amperes", ",phase=\"L3\"",
         1},
        {"input.bypass.L2-N.voltage", "V", G::Cabinet, "zorwex_ups_input_bypass_voltage_volts",
         ",phase=\"L2\"", 1},
        {"ups.load", "%", G::Cabinet, "zorwex_ups_load_ratio", "", 0.01},
        {"battery.charge", "%", G::Cabinet, "zorwex_ups_battery_charge_ratio", "", 0.01},
        {"battery.runtime", "s", G::Cabinet, "zorwex_ups_battery_runtime_seconds", "", 1},
        {"battery.temperature", "degC", G::Cabinet, "zorwex_ups_battery_temperature_celsius", "",
         1},
        {"input.frequency", "Hz", G::Cabinet, "zorwex_ups_input_frequency_hertz", "", 1},
        {"input.phases", "", G::Cabinet, "zorwex_ups_input_phases", "", 1},
        {"experimental.module.load", "%", G::Module, "zorwex_ups_module_load_ratio", "", 0.01},
        {"outlet.2.current", "A", G::Pdu, "zorwex_ups_outlet_current_amperes", ",outlet=\"2\"", 1},
        {"outlet.realpower", "W", G::Pdu, "zorwex_ups_outlet_realpower_watts", "", 1},
        {"outlet.4.status", "", G::Pdu, "zorwex_ups_outlet_status", ",outlet=\"4\"", 1},
    };
    for (const Case& c : cases) {
        ups_model::Variable v;
        v.name = c.name;
        v.unit = c.unit;
        v.group = c.group;
        agent::SeriesName s;
        // Stops the test at the first refused name, since the checks below need a filled s.
        ASSERT_TRUE(agent::VariableSeries(v, s)) << c.name;
        EXPECT_EQ(s.family, c.family) << c.name;
        EXPECT_EQ(s.labels, c.labels) << c.name;
        EXPECT_DOUBLE_EQ(s.scale, c.scale) << c.name;
    }
    ups_model::Variable odd;
    odd.name = "battery.capacity";
    odd.unit = "Ah"; // no base unit in the agent's list: the API has it, /metrics not
    agent::SeriesName s;
    EXPECT_FALSE(agent::VariableSeries(odd, s));
}

// A cabinet of one status point, one alarm and one analog value: what the
// series, the API and the page say before it answers, while it answers, on
// battery, and once its answers are older than the stale limit.
class AgentUpsStore : public ::testing::Test {
  protected:
    void SetUp() override {
        const ups_model::Model model = ups_model::ParseModel(R"({
  "format": 1,
  "points": [
    {"kind": "YC", "command": "01", "cmdParam": "6_0_16", "variable": "input.L1-N.voltage", "unit": "V"},
    {"kind": "YX", "command": "01", "cmdParam": "30_2_1", "flag": "OB", "when": 1},
    {"kind": "YX", "command": "01", "cmdParam": "30_0_1", "flag": "OL", "when": 0},
    {"kind": "YX", "command": "01", "cmdParam": "31_2_1", "alarm": "Fan fault", "when": 1}
  ]})",
                                                             "test.json");
        std::vector<tool_points::PointRow> analog(1), digital(3);
        // The row's command carries a '#' that the model's "01" lacks, and the two must still
        // bind: the voltage checks below depend on it.
        analog[0] = Row(true, 1, "01#", "6_0_16");
        analog[0].hasRange = true;
        // 5000 counts stand for 500 V, so the 2300 counts used by the tests read as 2300 * 500 /
        // 5000 = 230 V.
        analog[0].countMax = 5000;
        analog[0].physicalMax = 500;
        digital[0] = Row(false, 1, "01", "30_2_1");
        digital[1] = Row(false, 2, "01", "30_0_1");
        digital[2] = Row(false, 3, "01", "31_2_1");
        UpsEntry u;
        u.equip = 1;
        u.ups = "cab";
        u.name = u8"一号";
        u.line = "/dev/ttyUSB0";
        u.binding = std::make_shared<ups_model::Binding>(ups_model::Bind(model, analog, digital));
        // A row added to analog or digital above needs its number here, at the same position.
        u.analogNumbers = {1};
        u.digitalNumbers = {1, 2, 3};
        std::vector<PointState> points;
        for (const auto* rows : {&analog, &digital})
            for (const tool_points::PointRow& r : *rows) {
                PointState p;
                p.equip = 1;
                p.analog = r.analog;
                p.number = r.number;
                // The '#' in the command is what marks a point as a trigger; here only the analog
                // row has it.
                p.trigger = r.command.find('#') != std::string::npos;
                p.hasRange = r.hasRange;
                p.countMax = r.countMax;
                p.physicalMax = r.physicalMax;
                points.push_back(p);
            }
        agent::LineState line;
        // Must stay equal to the path that Cycle passes to FinishCycle, which names the line by
        // it.
        line.name = u.line;
        line.equips = {1};
        store.Replace(points, {line}, {u});
    }

    static tool_points::PointRow Row(bool analog, int number, const char* command,
                                     const char* param) {
        tool_points::PointRow r;
        r.analog = analog;
        r.number = number;
        r.command = command;
        r.cmdParam = param;
        return r;
    }

    // One cycle's reads at `ago` seconds before now.
    void Cycle(int status, double voltageCount, int onBattery, int fan, double ago) {
        // Both clocks go back by the same amount, so the age of a read and its time of day agree.
        const double mono = agent::MonoNow() - ago, when = agent::UnixNow() - ago;
        store.Record(1, true, 1, status, voltageCount, when, mono);
        store.Record(1, false, 1, status, onBattery, when, mono);
        // Points 1 and 2 get the same value, but the model takes OB from the first at 1 and OL
        // from the second at 0. So one of the two flags is set: 0 gives OL, 1 gives OB.
        store.Record(1, false, 2, status, onBattery, when, mono);
        store.Record(1, false, 3, status, fan, when, mono);
        // Start and end lie one second apart, which makes this a 1 s cycle for the stale limit.
        store.FinishEquipment(1, mono - 1, mono);
        bool up = false;
        store.FinishCycle("/dev/ttyUSB0", 1, {}, when, up);
    }

    std::string Metrics() { return agent::RenderMetrics(store.Copy(), ""); }
    bool HasLine(const std::string& line) {
        // The added newlines make this match a whole line, the first included; without them "} 1"
        // would also be found in "} 10".
        return ("\n" + Metrics()).find("\n" + line + "\n") != std::string::npos;
    }

    agent::Store store;
};

TEST_F(AgentUpsStore, NoAnswerIsStaleWithoutValues) {
    // Before a cycle has finished the series is missing altogether, neither 0 nor 1.
    EXPECT_EQ(Metrics().find("zorwex_ups_stale"), std::string::npos) << "before the first cycle";
    // The reads are fresh but have status 2, so it is the failed status, not age, that makes the
    // UPS stale.
    Cycle(2, 0, 0, 0, 0);
    EXPECT_TRUE(HasLine("zorwex_ups_stale{ups=\"cab\"} 1")) << Metrics();
    // Without an answer the flags are left out, not written as 0, which would read as a flag known
    // to be clear.
    EXPECT_EQ(Metrics().find("zorwex_ups_status{"), std::string::npos) << Metrics();
    EXPECT_EQ(Metrics().find("zorwex_ups_input_voltage_volts"), std::string::npos);
    const std::string json = agent::RenderUpsJson(store.Copy());
    EXPECT_NE(json.find("\"state\":\"no answer\""), std::string::npos) << json;
    EXPECT_NE(agent::RenderPage(store.Copy(), 5).find("data-state=\"noanswer\""),
              std::string::npos);
}

TEST_F(AgentUpsStore, OnLineThenOnBatteryWithAlarm) {
    Cycle(1, 2300, 0, 0, 0);
    EXPECT_TRUE(HasLine("zorwex_ups_input_voltage_volts{ups=\"cab\",phase=\"L1\"} 230"))
        << Metrics();
    EXPECT_TRUE(HasLine("zorwex_ups_status{ups=\"cab\",flag=\"OL\"} 1")) << Metrics();
    EXPECT_TRUE(HasLine("zorwex_ups_status{ups=\"cab\",flag=\"OB\"} 0"));
    // The model names no ALARM flag; the series is there because the model has an alarm point.
    EXPECT_TRUE(HasLine("zorwex_ups_status{ups=\"cab\",flag=\"ALARM\"} 0"));
    EXPECT_TRUE(HasLine("zorwex_ups_alarm{ups=\"cab\",alarm=\"Fan fault\"} 0"));
    EXPECT_TRUE(HasLine("zorwex_ups_stale{ups=\"cab\"} 0"));
    EXPECT_TRUE(HasLine("zorwex_ups_info{ups=\"cab\",equipment=\"1\",name=\""
                        u8"一号"
                        "\",line=\"/dev/"
                        "ttyUSB0\"} 1"));

    // A second cycle on the same store: the new reads must replace the old ones, so OL falls back
    // to 0.
    Cycle(1, 2300, 1, 1, 0);
    EXPECT_TRUE(HasLine("zorwex_ups_status{ups=\"cab\",flag=\"OL\"} 0")) << Metrics();
    EXPECT_TRUE(HasLine("zorwex_ups_status{ups=\"cab\",flag=\"OB\"} 1"));
    EXPECT_TRUE(HasLine("zorwex_ups_status{ups=\"cab\",flag=\"ALARM\"} 1"));
    EXPECT_TRUE(HasLine("zorwex_ups_alarm{ups=\"cab\",alarm=\"Fan fault\"} 1"));
    const std::string json = agent::RenderUpsJson(store.Copy());
    // Fixes the order as well: OB comes before ALARM, and alarms directly follows status.
    EXPECT_NE(json.find("\"status\":[\"OB\",\"ALARM\"],\"alarms\":[\"Fan fault\"]"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"input.L1-N.voltage\":{\"value\":230,\"unit\":\"V\""), std::string::npos)
        << json;
    const std::string page = agent::RenderPage(store.Copy(), 5);
    EXPECT_NE(page.find("data-state=\"onbattery\""), std::string::npos);
    EXPECT_NE(page.find("<li>Fan fault</li>"), std::string::npos);
    // The page shows one decimal, where the metrics and the API write plain 230.
    EXPECT_NE(page.find("230.0 V"), std::string::npos);
}

TEST_F(AgentUpsStore, OldAnswersAreStale) {
    // Answered 20 s ago with 1 s cycles: past the 15 s floor.
    Cycle(1, 2300, 0, 0, 20);
    // These reads had the good status 1, so age alone makes them stale, and the recorded 230 V
    // must no longer be exported.
    EXPECT_TRUE(HasLine("zorwex_ups_stale{ups=\"cab\"} 1")) << Metrics();
    EXPECT_EQ(Metrics().find("zorwex_ups_input_voltage_volts"), std::string::npos);
    EXPECT_EQ(Metrics().find("zorwex_ups_status{"), std::string::npos);
    const std::string json = agent::RenderUpsJson(store.Copy());
    // An outdated answer is told apart from none: status 2 gives "no answer" instead.
    EXPECT_NE(json.find("\"state\":\"stale\""), std::string::npos) << json;
    // The API keeps the variable with a null value, while the metrics drop its series.
    EXPECT_NE(json.find("\"value\":null"), std::string::npos) << json;
}

} // namespace
