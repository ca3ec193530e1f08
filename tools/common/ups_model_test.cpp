/*
 * Checks the UPS model end to end: SQL template rows are parsed, multiplied into one site's rows
 * with two module copies and one PDU copy, bound to the example model and evaluated from made-up
 * reads. The fixture repeats load, generate and bind for each test that uses it, and the read
 * vectors it builds follow the row order that was bound, since a bound point finds its read by row
 * index. Other tests skip the fixture and use hand-made rows, inline JSON or plain second counts
 * to pin down scaling, binding, load errors, unit names and the staleness rule. Expected numbers
 * mostly come from one count, 2200, so a changed range or factor shows directly in a value.
 */
#include "point_scale.h"
#include "point_text.h"
#include "ups_model.h"

#include "gbk_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using tool_points::PointRow;
using namespace ups_model;

std::string SourceFile(const std::string& relative) {
    return std::string(ZORWEX_TEST_SOURCE_DIR) + "/../" + relative;
}

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string rather
// than an error, so a missing template fixture first shows up as empty row lists.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The example templates as rows (GBK, as the tables hold them).
struct Templates {
    std::vector<PointRow> analog, digital;
};

// The values of one "INSERT INTO table VALUES (...);" line: quoted texts
// without their quotes, numbers as written.
bool InsertValues(const std::string& line, const std::string& table,
                  std::vector<std::string>& values) {
    // The head must match from the first character, spacing included. A line that fails this
    // leaves values untouched, which lets the caller try a second table name on the same line.
    const std::string head = "INSERT INTO " + table + " VALUES (";
    if (line.compare(0, head.size(), head) != 0) return false;
    values.clear();
    std::string v;
    bool quoted = false;
    for (size_t i = head.size(); i < line.size(); ++i) {
        const char c = line[i];
        // Quotes only switch the mode and are not stored. Inside them commas, brackets and spaces
        // are ordinary text, so ('A, B', 5) gives the two values "A, B" and "5".
        if (c == '\'') {
            quoted = !quoted;
        } else if (!quoted && (c == ',' || c == ')')) {
            values.push_back(v);
            v.clear();
            // The first unquoted bracket ends the list, so the semicolon and any line ending after
            // it are not read.
            if (c == ')') break;
        } else if (quoted || c != ' ') {
            v += c;
        }
    }
    // True says only that the head matched. A list cut off before its bracket lacks its last
    // value, which is why callers also check the number of values.
    return true;
}

// Builds rows from the two option tables, keeping the order of the lines within each kind. Lines
// of other tables, and rows with an unexpected number of values, are skipped without a message.
Templates ReadTemplates() {
    Templates t;
    std::istringstream in(Slurp(SourceFile("tests/fixtures/templates.sql")));
    std::string line;
    std::vector<std::string> v;
    while (std::getline(in, line)) {
        PointRow p;
        // InsertValues has to run before the size test because it fills v. The first three columns
        // mean the same in both tables and are copied after the branches; only the columns from
        // index 3 on differ.
        if (InsertValues(line, "UPS_ZORWEX_ANALOG_OPT", v) && v.size() == 7) {
            p.analog = true;
            p.hasRange = true;
            // The columns come as a minimum pair and then a maximum pair, physical value before
            // count in each. Swapping the middle two would still parse but would scale every
            // reading wrongly.
            p.physicalMin = std::stod(v[3]);
            p.countMin = std::stod(v[4]);
            p.physicalMax = std::stod(v[5]);
            p.countMax = std::stod(v[6]);
        } else if (InsertValues(line, "UPS_ZORWEX_DIGIT_OPT", v) && v.size() == 5) {
            p.analog = false;
            // The fixture text is converted from UTF-8 here because Bind expects GBK rows and
            // converts the names it keeps back to UTF-8.
            p.status0 = Utf8ToGbk(v[3]);
            p.status1 = Utf8ToGbk(v[4]);
        } else {
            continue;
        }
        p.name = Utf8ToGbk(v[0]);
        p.command = v[1];
        p.cmdParam = v[2];
        (p.analog ? t.analog : t.digital).push_back(p);
    }
    return t;
}

// One equipment as the point generator writes it: the cabinet's rows, then a
// copy of the 02 rows per module and of the 05 rows per PDU.
Templates Generate(const std::vector<std::string>& modules, const std::vector<std::string>& pdus) {
    const Templates t = ReadTemplates();
    Templates e;
    int number = 0;
    for (int kind = 0; kind < 2; ++kind) {
        const std::vector<PointRow>& rows = kind == 0 ? t.analog : t.digital;
        std::vector<PointRow>& out = kind == 0 ? e.analog : e.digital;
        // Numbers restart at 1 for each kind, so an analog and a digital row can share a number.
        // Within a kind the count runs on from the cabinet rows into the copies.
        number = 0;
        for (const PointRow& r : rows)
            if (r.command.compare(0, 2, "02") != 0 && r.command.compare(0, 2, "05") != 0) {
                out.push_back(r);
                out.back().number = ++number;
            }
        // The address loop encloses the row loop, so all rows of one copy stand together. For
        // modules 01 and 0E and PDU B3 the order is cabinet, all of 01, all of 0E, then all of B3.
        for (const auto& copy :
             {std::make_pair(std::string("02"), modules), std::make_pair(std::string("05"), pdus)})
            for (const std::string& address : copy.second)
                for (const PointRow& r : rows) {
                    if (r.command.compare(0, 2, copy.first) != 0) continue;
                    // The template row is reused for the next address, so it is copied before its
                    // command, name and number change. The range and state texts carry over
                    // unchanged.
                    PointRow c = r;
                    c.command = CopyCommand(r.command, address);
                    c.name = CopyName(copy.first == "02" ? CopyKind::Module : CopyKind::Pdu,
                                      address, r.name);
                    c.number = ++number;
                    out.push_back(c);
                }
    }
    return e;
}

TEST(PointScale, TemplateRowsAndCounts) {
    // The wanted values follow a straight line through the two range ends. For counts 4000..20000
    // over 0..100, a count of 12000 lies halfway and gives 50; for 0..5000 over 0..500, a count of
    // -100 gives -10 because nothing is clamped.
    struct Case {
        const char* what;
        bool hasRange;
        double pMin, cMin, pMax, cMax, count, want;
    } cases[] = {
        {"0.1 V: 输入电压A", true, 0, 0, 500, 5000, 2200, 220},
        {"0.01 Hz: 输入频率", true, 0, 0, 100, 10000, 5000, 50},
        {"identity with an offset: 电池温度", true, -40, -40, 100, 100, -12, -12},
        {"count range with an offset", true, 0, 4000, 100, 20000, 12000, 50},
        {"count below the range extrapolates", true, 0, 0, 500, 5000, -100, -10},
        {"YcMax == YcMin: the count, no division", true, 0, 100, 500, 100, 77, 77},
        {"no range columns: the count", false, 0, 0, 500, 5000, 2200, 2200},
    };
    for (const Case& c : cases) {
        PointRow p;
        p.hasRange = c.hasRange;
        p.physicalMin = c.pMin;
        p.countMin = c.cMin;
        p.physicalMax = c.pMax;
        p.countMax = c.cMax;
        EXPECT_DOUBLE_EQ(tool_points::EngineeringValue(p, c.count), c.want) << c.what;
    }
}

// Holds the example model bound to a generated site. The binding refers to rows by index, so site
// must keep its order and size after SetUp.
class ShippedModel : public ::testing::Test {
  protected:
    void SetUp() override {
        model = LoadModel(SourceFile("docs/examples/ups-model.json"));
        // Address 0E is there to exercise a hexadecimal letter: its text stays "0E" while its
        // number is 14.
        site = Generate({"01", "0E"}, {"B3"});
        binding = Bind(model, site.analog, site.digital);
    }

    // Every point read valid with its template "normal" value, then the
    // digital points named changed.
    UpsState With(const std::map<std::string, int>& digitalByName, bool stale = false) {
        // Sized and ordered like the bound rows, as Evaluate pairs reads with rows by position
        // alone.
        std::vector<PointRead> a(site.analog.size()), d(site.digital.size());
        for (size_t i = 0; i < a.size(); ++i)
            a[i] = {1, 2200, 1.5};
        // Matched against the end of a row name, so the running point of each copy is set to 1 as
        // well as any cabinet point with that ending. Other digital points start at 0.
        const std::map<std::string, int> normal = {{"市电状态", 0}, {"运行状态", 1}};
        for (size_t i = 0; i < d.size(); ++i) {
            const std::string& name = site.digital[i].name; // GBK, as the literals here
            int v = 0;
            for (const auto& n : normal)
                if (name.size() >= n.first.size() &&
                    name.compare(name.size() - n.first.size(), n.first.size(), n.first) == 0)
                    v = n.second;
            // A change needs the full row name, copy prefix included, and wins over the normal
            // value. A name that fits no row is ignored silently, so a misspelt key leaves the
            // healthy state in place.
            const auto changed = digitalByName.find(name);
            if (changed != digitalByName.end()) v = changed->second;
            d[i] = {1, double(v), 1.5};
        }
        return Evaluate(binding, a, d, stale);
    }

    // Both name and index must agree, since each copy has a variable of the same name; an empty
    // index finds cabinet variables and constants. The pointer leads into s.variables and is valid
    // only while that state lives.
    const Variable* Find(const UpsState& s, const std::string& name,
                         const std::string& index = "") {
        for (const Variable& v : s.variables)
            if (v.name == name && v.index == index) return &v;
        return nullptr;
    }

    Model model;
    Templates site;
    Binding binding;
};

TEST_F(ShippedModel, MapsEveryTemplatePointAndEveryCopy) {
    EXPECT_TRUE(binding.unmappedAnalog.empty());
    EXPECT_TRUE(binding.unmappedDigital.empty());
    EXPECT_TRUE(binding.unusedEntries.empty());
    EXPECT_EQ(binding.points.size(), site.analog.size() + site.digital.size());
    // The templates themselves fit; a site whose load point sits elsewhere does not.
    const Templates t = ReadTemplates();
    // UnmatchedEntries takes both kinds in one list and separates them by each row's analog flag,
    // unlike Bind, which takes two lists.
    std::vector<PointRow> rows = t.analog;
    rows.insert(rows.end(), t.digital.begin(), t.digital.end());
    EXPECT_TRUE(UnmatchedEntries(model, rows).empty());
    for (PointRow& r : rows)
        if (r.analog && r.cmdParam == "28_0_16") r.cmdParam = "29_0_16";
    const std::vector<size_t> unmatched = UnmatchedEntries(model, rows);
    // Moving one CmdParam must leave exactly one entry over. The assertion stops the test before
    // unmatched[0] is read from an empty list.
    ASSERT_EQ(unmatched.size(), 1u);
    EXPECT_EQ(model.points[unmatched[0]].variable, "ups.load");

    const UpsState s = With({});
    const Variable* in = Find(s, "input.L1-N.voltage");
    ASSERT_NE(in, nullptr);
    // The row's range is applied before the model's factor: 2200 of 5000 counts over 0..500 gives
    // 220, and the factor here leaves it at that.
    EXPECT_DOUBLE_EQ(in->value, 220);
    EXPECT_EQ(in->unit, "V");
    EXPECT_EQ(in->pointName, GbkToUtf8("输入电压A")); // literals are GBK
    const Variable* runtime = Find(s, "battery.runtime");
    ASSERT_NE(runtime, nullptr);
    EXPECT_DOUBLE_EQ(runtime->value, 2200 * 60.0); // minutes to seconds
    EXPECT_EQ(runtime->unit, "s");
    const Variable* power = Find(s, "outlet.realpower", "B3");
    ASSERT_NE(power, nullptr);
    // Both steps show here: the count 2200 becomes 220 by the row's range, then the model's factor
    // of 1000 makes it 220000 W.
    EXPECT_DOUBLE_EQ(power->value, 220 * 1000.0); // kW to W
    const Variable* module = Find(s, "experimental.module.output.current", "0E");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->group, Group::Module);
    EXPECT_EQ(module->indexNumber, 14);
    EXPECT_EQ(module->pointName, GbkToUtf8("0E号模组输出电流"));
    const Variable* outlet = Find(s, "outlet.2.status", "B3");
    ASSERT_NE(outlet, nullptr);
    // The outlet point reads 0 in the healthy state, so the text is the one for state 0.
    EXPECT_EQ(outlet->text, "off");
    const Variable* phases = Find(s, "input.phases");
    ASSERT_NE(phases, nullptr);
    EXPECT_TRUE(phases->constant);
    EXPECT_DOUBLE_EQ(phases->value, 3);
    // Cabinet first, then modules by address, then the PDU.
    EXPECT_EQ(s.variables.front().group, Group::Cabinet);
    ASSERT_EQ(s.copies.size(), 3u);
    EXPECT_EQ(s.copies[0].index, "01");
    EXPECT_EQ(s.copies[1].index, "0E");
    EXPECT_EQ(s.copies[2].group, Group::Pdu);
}

// Each case starts from the healthy reads and changes only the points named. OL comes from the
// mains point reading 0, so losing mains without a battery point set leaves no flag at all. In the
// mode-only case mains still reads 0, and it is OB that removes OL. ALARM follows named alarms
// only: low battery and overload set their own flags without it.
TEST_F(ShippedModel, StatusFlagsAndAlarmsFromDigitalStates) {
    struct Case {
        const char* what;
        std::map<std::string, int> digital;
        const char* status;
        const char* alarms;
    } cases[] = {
        {"healthy", {}, "OL", ""},
        {"on battery: OB, not OL", {{"市电状态", 1}, {"电池供电", 1}}, "OB", ""},
        {"on battery by mode alone, mains reading normal", {{"电池模式运行", 1}}, "OB", ""},
        {"battery low on battery",
         {{"市电状态", 1}, {"电池供电", 1}, {"电池电压低", 1}},
         "OB LB",
         ""},
        {"mains lost, not yet on battery", {{"市电状态", 1}}, "", ""},
        {"bypass and overload", {{"旁路供电", 1}, {"输出过载", 1}}, "OL BYPASS OVER", ""},
        {"cabinet alarms",
         {{"风扇故障", 1}, {"紧急关机", 1}},
         "OL ALARM",
         "Fan fault; Emergency stop"},
        {"a module's alarm", {{"0E号模组整流器故障", 1}}, "OL ALARM", "module 0E: Rectifier fault"},
    };
    for (const Case& c : cases) {
        const UpsState s = With(c.digital);
        EXPECT_EQ(StatusText(s), c.status) << c.what;
        EXPECT_EQ(AlarmText(s), c.alarms) << c.what;
    }
}

TEST_F(ShippedModel, CopyStates) {
    // Module 0E still reads as running while its inverter fault is set, so the expected Fault
    // shows that a fault outranks running. Module 01 has no fault and its running point at 0 makes
    // it Stopped.
    UpsState s = With({{"0E号模组逆变器故障", 1}, {"01号模组运行状态", 0}});
    EXPECT_EQ(s.copies[0].state, Copy::State::Stopped);
    EXPECT_EQ(s.copies[1].state, Copy::State::Fault);
    EXPECT_EQ(s.copies[2].state, Copy::State::Running);

    // A copy none of whose reads is valid is silent; the rest keep values.
    std::vector<PointRead> a(site.analog.size(), PointRead{1, 100, 0});
    // Setting every digital point to 1 also raises the fault points, so only the PDU's state is
    // checked after this evaluation.
    std::vector<PointRead> d(site.digital.size(), PointRead{1, 1, 0});
    for (const BoundPoint& bp : binding.points)
        if (bp.index == "B3") (bp.analog ? a : d)[bp.row].status = 2;
    s = Evaluate(binding, a, d, false);
    EXPECT_EQ(s.copies[2].state, Copy::State::Silent);
    const Variable* branch = Find(s, "outlet.1.current", "B3");
    ASSERT_NE(branch, nullptr);
    EXPECT_FALSE(branch->hasValue);
    // Invalid reads of one copy must not take values away from the cabinet.
    EXPECT_TRUE(Find(s, "battery.voltage")->hasValue);
}

// The reads passed in are all valid with status 1, so it is the stale argument alone that empties
// flags and alarms, clears hasValue and makes the copies Silent.
TEST_F(ShippedModel, StaleShowsNoStateAsCurrent) {
    const UpsState s = With({{"电池供电", 1}, {"风扇故障", 1}}, true);
    EXPECT_TRUE(s.stale);
    EXPECT_TRUE(s.status.empty());
    EXPECT_TRUE(s.alarms.empty());
    const Variable* v = Find(s, "input.L1-N.voltage");
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(v->hasValue);
    EXPECT_TRUE(v->everRead); // the last value stays for a greyed display
    for (const Copy& c : s.copies)
        EXPECT_EQ(c.state, Copy::State::Silent);
    // Fewer reads than rows: the rest were never read.
    const UpsState empty = Evaluate(binding, {}, {}, false);
    // A missing read counts as status 0 with value 0. Since 0 is also the healthy mains value, the
    // status has to be checked before the value, or an unread UPS would show OL.
    EXPECT_FALSE(Find(empty, "battery.charge")->everRead);
    EXPECT_EQ(StatusText(empty), "");
}

TEST(UpsModelBind, SiteNamesAndUnknownCopiesDoNotMatter) {
    // The two entries share command and CmdParam and differ only in kind, so a match that ignored
    // the kind would bind the wrong one.
    const Model m = ParseModel(R"({"format": 1, "copies": {"02": "module"}, "points": [
        {"kind": "YC", "command": "02", "cmdParam": "7_0_16", "variable": "experimental.module.input.voltage", "unit": "V"},
        {"kind": "YX", "command": "02", "cmdParam": "7_0_16", "flag": "OVER", "when": 1}]})",
                               "m.json");
    std::vector<PointRow> analog(3), digital(1);
    analog[0].command = "02_0A#";
    analog[0].cmdParam = "7_0_16";
    analog[0].name = "whatever the site calls it";
    analog[1].command = "07_0A"; // a copy of a command the model does not copy
    analog[1].cmdParam = "7_0_16";
    analog[2].command = "02_0B";
    analog[2].cmdParam = "9_0_16";
    digital[0].command = "02_0A";
    digital[0].cmdParam = "7_0_16"; // same CmdParam text, other kind
    const Binding b = Bind(m, analog, digital);
    ASSERT_EQ(b.points.size(), 2u);
    EXPECT_EQ(b.points[0].index, "0A");
    EXPECT_TRUE(b.points[0].trigger);
    EXPECT_EQ(b.points[1].entry, 1u);
    // Row 1 fails because command 07 is not among the model's copies, row 2 because no entry has
    // its CmdParam. Both are listed by row index and neither stops the binding.
    EXPECT_EQ(b.unmappedAnalog, (std::vector<size_t>{1, 2}));
}

TEST(UpsModelLoad, BadFilesNameTheLine) {
    struct Case {
        const char* what;
        const char* text;
        int line;
        const char* says;
    } cases[] = {
        {"syntax", "{\"format\": 1,\n \"points\": [\n  {\"kind\": \"YC\",,}\n]}", 3,
         "not valid JSON"},
        {"not an object", "[1]", 1, "one JSON object"},
        {"a number beyond a double", "{\"format\": 1,\n \"points\": [1e999]}", 2, "too large"},
        {"no format", "{\"points\": []}", 1, "\"format\" is missing"},
        {"unknown key", "{\"format\": 1,\n \"pionts\": []}", 2, "unknown key \"pionts\""},
        {"repeated key",
         "{\"format\": 1, \"points\": [\n {\"kind\": \"YC\",\n  \"kind\": \"YX\", \"command\": "
         "\"01\", \"cmdParam\": \"1\", \"flag\": \"OB\", \"when\": 1}]}",
         3, "given twice"},
        {"bad kind",
         "{\"format\": 1, \"points\": [\n{\"kind\": \"AI\", \"command\": \"01\", "
         "\"cmdParam\": \"6_0_16\", \"variable\": \"ups.load\", \"unit\": \"%\"}]}",
         2, "YC for an analog point"},
        {"command with a copy address",
         "{\"format\": 1, \"points\": [\n{\"kind\": \"YC\", \"command\": \"02_01#\", "
         "\"cmdParam\": \"7_0_16\", \"variable\": \"ups.load\", \"unit\": \"%\"}]}",
         2, "without '#'"},
        {"unit the name does not allow",
         "{\"format\": 1, \"points\": [\n{\"kind\": \"YC\", \"command\": \"04\", \"cmdParam\": "
         "\"12_0_16\",\n \"variable\": \"battery.runtime\", \"unit\": \"min\"}]}",
         3, "which is in \"s\""},
        {"analog without a unit",
         "{\"format\": 1, \"points\": [\n{\"kind\": \"YC\", \"command\": \"01\", \"cmdParam\": "
         "\"6_0_16\", \"variable\": \"input.L1-N.voltage\"}]}",
         2, "\"unit\" is missing"},
        {"digital flag without a state",
         "{\"format\": 1, \"points\": [\n{\"kind\": \"YX\", \"command\": \"01\", \"cmdParam\": "
         "\"30_2_1\", \"flag\": \"OB\"}]}",
         2, "has no state"},
        {"unknown flag",
         "{\"format\": 1, \"points\": [\n{\"kind\": \"YX\", \"command\": \"01\", \"cmdParam\": "
         "\"30_2_1\",\n \"flag\": \"ONBATT\", \"when\": 1}]}",
         3, "not a status flag"},
        {"variable mapped twice",
         "{\"format\": 1, \"points\": [\n{\"kind\": \"YC\", \"command\": \"01\", \"cmdParam\": "
         "\"6_0_16\", \"variable\": \"ups.load\", \"unit\": \"%\"},\n{\"kind\": \"YC\", "
         "\"command\": \"01\", \"cmdParam\": \"8_0_16\", \"variable\": \"ups.load\", \"unit\": "
         "\"%\"}]}",
         3, "mapped twice (first at line 2)"},
        {"point mapped twice",
         "{\"format\": 1, \"points\": [\n{\"kind\": \"YX\", \"command\": \"01\", \"cmdParam\": "
         "\"30_2_1\", \"flag\": \"OB\", \"when\": 1},\n{\"kind\": \"YX\", \"command\": \"01\", "
         "\"cmdParam\": \"30_2_1\", \"alarm\": \"x\", \"when\": 1}]}",
         3, "merge the two entries"},
        {"state not 0 or 1",
         "{\"format\": 1, \"points\": [\n{\"kind\": \"YX\", \"command\": \"01\", \"cmdParam\": "
         "\"30_2_1\", \"flag\": \"OB\",\n \"when\": 2}]}",
         3, "state 0 or 1"},
        {"bad ups name", "{\"format\": 1, \"ups\": {\n\"1\": \"cab a\"}, \"points\": []}", 2,
         "letters, digits"},
    };
    for (const Case& c : cases) {
        try {
            ParseModel(c.text, "bad.json");
            ADD_FAILURE() << c.what << ": loaded";
        } catch (const ModelError& e) {
            // One text may give several problems, so the first whose wording fits is taken. The
            // pointer leads into the exception's own list and is used only inside this handler.
            const Problem* found = nullptr;
            for (const Problem& p : e.problems())
                if (!found && p.text.find(c.says) != std::string::npos) found = &p;
            ASSERT_NE(found, nullptr) << c.what << ": " << e.what();
            EXPECT_EQ(found->line, c.line) << c.what << ": " << e.what();
            // Searching backwards from position 0 can match only at the start, so this tests that
            // the line begins with file and line number.
            EXPECT_EQ(found->Line().rfind("bad.json:" + std::to_string(c.line) + ": ", 0), 0u)
                << c.what;
        }
    }
    try {
        LoadModel("/nonexistent/ups-model.json");
        ADD_FAILURE() << "a missing file loaded";
    } catch (const ModelError& e) {
        // An unreadable file has no line to name, so the message goes straight from the path to
        // the text with no number between.
        EXPECT_NE(std::string(e.what()).find("/nonexistent/ups-model.json: cannot read"),
                  std::string::npos);
    }
}

TEST(UpsModelNames, UnitsTheNamesAsk) {
    EXPECT_STREQ(UnitForName("input.L1-N.voltage"), "V");
    // The last part, "low", is a threshold and not a quantity, so the unit comes from the part
    // before it.
    EXPECT_STREQ(UnitForName("battery.runtime.low"), "s");
    EXPECT_STREQ(UnitForName("experimental.module.temperature"), "degC");
    EXPECT_STREQ(UnitForName("outlet.3.status"), "");
    // A null result differs from the empty text above: empty means the name takes no unit, null
    // means that the name sets no rule and any unit is accepted.
    EXPECT_EQ(UnitForName("experimental.module.serial"), nullptr);
}

TEST(AnswerClock, StaleRule) {
    AnswerClock c;
    EXPECT_TRUE(c.IsStale(0)); // never answered
    c.Answered(10);
    // Three times 2 s is only 6 s, so the limit is 15 s, counted from the answer at 10 and not
    // from the cycle's end. Age exactly 15 at time 25 is still fresh; staleness starts beyond it.
    c.CycleDone(9, 11); // 2 s cycle: the 15 s floor applies
    EXPECT_FALSE(c.IsStale(25));
    EXPECT_TRUE(c.IsStale(25.5));
    c.Answered(40);
    // Answered has to come before CycleDone, which looks at the last answer to decide whether the
    // cycle counts. An answer at exactly the end time, 40, is inside the cycle.
    c.CycleDone(30, 40); // 10 s: 30 s limit
    EXPECT_DOUBLE_EQ(c.Limit(), 30);
    // A cycle in which it stayed silent (60 s of time-outs) is not measured.
    c.CycleDone(41, 101);
    // The last answer, at 40, lies before that cycle's start at 41. Had its 60 s been counted, the
    // limit would have grown to 180 s and a silent UPS would have looked current for longer.
    EXPECT_DOUBLE_EQ(c.Limit(), 30);
    EXPECT_FALSE(c.IsStale(70));
    EXPECT_TRUE(c.IsStale(70.5));
}

} // namespace
