#include "odbc.h"
#include "point_generator.h"
#include "tests/fixtures/point_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char* const kDsn = "MODULE MDB";
const std::string kFixtures = std::string(ZORWEX_TEST_BINARY_DIR) + "/fixtures";

// One generated point, analog or digital, reduced to the columns that both target tables share in
// meaning. Equality covers all four fields, so comparing two vectors of rows checks the numbering
// as well as the texts.
struct Row {
    int no;
    std::string name, command, cmdParam;
    bool operator==(const Row& o) const {
        return no == o.no && name == o.name && command == o.command && cmdParam == o.cmdParam;
    }
};

// GoogleTest finds this operator through the argument type and uses it to print rows when a
// comparison fails.
std::ostream& operator<<(std::ostream& out, const Row& r) {
    return out << r.no << " " << r.name << " " << r.command << " " << r.cmdParam;
}

class GeneratorTest : public ::testing::Test {
  protected:
    // The template tables must be without rows after this, since the tests count on exactly the
    // templates they add themselves.
    void SetUp() override {
        m_db.Open("DSN=MODULE MDB");
        point_fixture::LoadPointTables(m_db, kFixtures, false);
    }

    // The arguments are pasted into the SQL text, so a quote in name or command has to be doubled
    // by the caller. The string numbers is a piece of SQL with four values, in the order
    // PhysicalMin, YcMin, PhysicalMax, YcMax; it may hold NULL or quoted texts.
    void AnalogTemplate(const std::string& name, const std::string& command,
                        const std::string& numbers = "0, 0, 500, 5000") {
        m_db.Execute("INSERT INTO UPS_ZORWEX_ANALOG_OPT VALUES ('" + name + "', '" + command +
                     "', '6_0_16', " + numbers + ")");
    }
    void DigitalTemplate(const std::string& name, const std::string& command) {
        m_db.Execute("INSERT INTO UPS_ZORWEX_DIGIT_OPT VALUES ('" + name + "', '" + command +
                     "', '17_0_1', '正常', '告警')");
    }

    // The example of the numbering rule: 3 system, 2 module and 1 PDU
    // analog rows; digital rows of every code, of which 01, 02 and 05 count.
    void SmallTemplates() {
        AnalogTemplate("甲", "01#");
        AnalogTemplate("乙", "01");
        AnalogTemplate("丙", "04");
        AnalogTemplate("压", "02#");
        AnalogTemplate("流", "02");
        AnalogTemplate("支", "05#");
        // Code 03 belongs to none of the system (01, 04), module (02) and PDU (05) passes, so this
        // row must not show up in the output.
        AnalogTemplate("外", "03");
        DigitalTemplate("告", "01");
        // The digital passes take the plain codes alone: neither a "#" row nor code 04 is copied,
        // although the analog system pass takes both.
        DigitalTemplate("不抄", "01#");
        DigitalTemplate("也不抄", "04");
        DigitalTemplate("模", "02");
        DigitalTemplate("开关", "05");
    }

    // The two tables name their number and name columns differently (YcNo, YxNo), hence two
    // queries that yield the same four columns. Sorting by number makes the position in the result
    // comparable with an expected list. A NULL text arrives here as an empty string, so a test
    // that must tell the two apart needs GetText with a target.
    std::vector<Row> Rows(bool analog, int assistNo) {
        odbc::Statement st(m_db);
        st.ExecDirect(analog ? "SELECT YcNo, YcName, Command, CmdParam FROM "
                               "UPS_ZORWEX_UPS_ANALOG_OPT WHERE AssistNo = " +
                                   std::to_string(assistNo) + " ORDER BY YcNo"
                             : "SELECT YxNo, YxName, Command, CmdParam FROM "
                               "UPS_ZORWEX_UPS_DIGIT_OPT WHERE AssistNo = " +
                                   std::to_string(assistNo) + " ORDER BY YxNo");
        std::vector<Row> rows;
        while (st.Fetch())
            rows.push_back({st.GetInt(1), st.GetText(2), st.GetText(3), st.GetText(4)});
        return rows;
    }

    // Every row of both target tables, every column, as text.
    std::string Dump() { return Dump(m_db); }
    // Taking the connection as an argument lets a test read the tables through a data source with
    // other lock settings than m_db has.
    static std::string Dump(odbc::Connection& db) {
        std::string out;
        for (const char* table : {"UPS_ZORWEX_UPS_ANALOG_OPT", "UPS_ZORWEX_UPS_DIGIT_OPT"}) {
            odbc::Statement st(db);
            // Without a fixed order two dumps of the same rows could differ; sorting by the first
            // two columns makes them comparable as text.
            st.ExecDirect(std::string("SELECT * FROM ") + table + " ORDER BY 1, 2");
            const int columns = st.ColumnCount();
            while (st.Fetch()) {
                for (int c = 1; c <= columns; ++c) {
                    std::string v;
                    // NULL gets a mark of its own, so that a column changing between NULL and
                    // empty text makes the dumps differ.
                    out += st.GetText(c, v) ? v : "<null>";
                    out += '|';
                }
                out += '\n';
            }
        }
        return out;
    }

    // The report is optional: with nullptr the generator runs the same way and hands back the
    // outcome alone.
    GeneratorOutcome Run(const GeneratorSettings& settings, GeneratorReport* report = nullptr) {
        return RunPointGenerator(kDsn, settings, report);
    }

    odbc::Connection m_db;
};

// Takes the entries in the order of the dialog: module count and address, then PDU count and
// address. The addresses stay raw text, so tests can pass short, empty or odd ones.
GeneratorSettings Settings(const char* equipNo, int modules, const char* moduleAddr, int pdus,
                           const char* pduAddr) {
    GeneratorSettings s;
    s.equipNo = equipNo;
    s.moduleCount = modules;
    s.moduleAddr = moduleAddr;
    s.pduCount = pdus;
    s.pduAddr = pduAddr;
    return s;
}

TEST_F(GeneratorTest, NumbersRunOnAcrossSystemModuleAndPduPasses) {
    SmallTemplates();
    GeneratorReport report{};
    ASSERT_EQ(Run(Settings("007", 2, "00", 1, "B0"), &report), GeneratorOutcome::Written);
    // The first three counts are analog (system, module, PDU), the last three digital. Two modules
    // at two analog templates each give 4, so the analog points run from 1 to 3 + 4 + 1 = 8 and
    // the digital ones from 1 to 1 + 2 + 1 = 4.
    EXPECT_EQ(report, (GeneratorReport{3, 4, 1, 1, 2, 1}));
    // All templates of one module are copied before the next address begins, so points 4 and 5
    // belong to module 00 and points 6 and 7 to module 01. The address goes in front of the name
    // and behind the command code, but before a "#".
    const std::vector<Row> analog = {
        {1, "甲", "01#", "6_0_16"},
        {2, "乙", "01", "6_0_16"},
        {3, "丙", "04", "6_0_16"},
        {4, "00号模组压", "02_00#", "6_0_16"},
        {5, "00号模组流", "02_00", "6_0_16"},
        {6, "01号模组压", "02_01#", "6_0_16"},
        {7, "01号模组流", "02_01", "6_0_16"},
        {8, "B0号PDU支", "05_B0#", "6_0_16"},
    };
    EXPECT_EQ(Rows(true, 7), analog);
    const std::vector<Row> digital = {
        {1, "告", "01", "17_0_1"},
        {2, "00号模组模", "02_00", "17_0_1"},
        {3, "01号模组模", "02_01", "17_0_1"},
        {4, "B0号PDU开关", "05_B0", "17_0_1"},
    };
    EXPECT_EQ(Rows(false, 7), digital);

    // The fixed columns and the numbers copied unchanged.
    odbc::Statement st(m_db);
    st.ExecDirect("SELECT PhysicalMin, YcMin, PhysicalMax, YcMax, ErrorLevel, ValueMin, "
                  "ValMedMin, ValMedMax, ValueMax, [Value], MaxDifValue, IgnoreStatus FROM "
                  "UPS_ZORWEX_UPS_ANALOG_OPT WHERE AssistNo = 7 AND YcNo = 4");
    ASSERT_TRUE(st.Fetch());
    // The first four values come from the template's "0, 0, 500, 5000"; of the fixed columns,
    // ErrorLevel and MaxDifValue are 1 and the rest 0.
    const double expected[] = {0, 0, 500, 5000, 1, 0, 0, 0, 0, 0, 1, 0};
    for (int c = 1; c <= 12; ++c)
        EXPECT_EQ(st.GetDouble(c), expected[c - 1]) << c;
    odbc::Statement dst(m_db);
    dst.ExecDirect("SELECT RtnAsCString, [Value], Status0, Status1, ErrorLevel, IgnoreStatus "
                   "FROM UPS_ZORWEX_UPS_DIGIT_OPT WHERE AssistNo = 7 AND YxNo = 2");
    ASSERT_TRUE(dst.Fetch());
    EXPECT_EQ(dst.GetInt(1), 0);
    EXPECT_EQ(dst.GetInt(2), 0);
    EXPECT_EQ(dst.GetText(3), "正常");
    EXPECT_EQ(dst.GetText(4), "告警");
    EXPECT_EQ(dst.GetInt(5), 1);
    EXPECT_EQ(dst.GetInt(6), 0);
}

TEST_F(GeneratorTest, CopiesFollowTheCountsAndAddresses) {
    SmallTemplates();
    struct Case {
        int modules;
        const char* moduleAddr;
        int pdus;
        const char* pduAddr;
        std::vector<std::string> moduleCommands; // analog "#" rows of the module copies
        std::vector<std::string> firstNames;     // their names
        std::vector<std::string> pduCommands;
        int firstPduNo;
    };
    // The first PDU number follows from 3 system rows and 2 rows per module: no module gives 4,
    // one gives 6, two give 8, and 0 means no PDU row at all. A negative count acts like 0.
    // Addresses wrap from FF to 00, and a lower-case b is not read as a hex digit, so b0 is
    // followed by F1. Names carry the whole address text, commands its first two characters.
    const Case cases[] = {
        {0, "00", 1, "B0", {}, {}, {"05_B0#"}, 4},
        {-2, "00", 0, "B0", {}, {}, {}, 0},
        {2, "FF", 1, "C1", {"02_FF#", "02_00#"}, {"FF号模组压", "00号模组压"}, {"05_C1#"}, 8},
        {2, "b0", 1, "B0", {"02_b0#", "02_F1#"}, {"b0号模组压", "F1号模组压"}, {"05_B0#"}, 8},
        {2, "B0x", 1, "B0", {"02_B0#", "02_B1#"}, {"B0x号模组压", "B1x号模组压"}, {"05_B0#"}, 8},
        {1, "5", 2, "", {"02_05#"}, {"05号模组压"}, {"05_00#", "05_01#"}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("modules ") + std::to_string(c.modules) + " at " + c.moduleAddr);
        // Every case writes to equipment 3, so each run must first clear the rows of the case
        // before, or the lists below would hold old copies.
        ASSERT_EQ(Run(Settings("3", c.modules, c.moduleAddr, c.pdus, c.pduAddr)),
                  GeneratorOutcome::Written);
        std::vector<std::string> moduleCommands, names, pduCommands;
        int firstPduNo = 0;
        for (const Row& r : Rows(true, 3)) {
            // SmallTemplates has a single "02#" row, so this picks exactly one row per module
            // copy.
            if (r.command.rfind("02_", 0) == 0 && r.command.back() == '#') {
                moduleCommands.push_back(r.command);
                names.push_back(r.name);
            }
            if (r.command.rfind("05_", 0) == 0) {
                // The rows come sorted by number and numbering starts at 1, so the first match is
                // the lowest and 0 can stand for "none yet".
                if (!firstPduNo) firstPduNo = r.no;
                pduCommands.push_back(r.command);
            }
        }
        EXPECT_EQ(moduleCommands, c.moduleCommands);
        EXPECT_EQ(names, c.firstNames);
        EXPECT_EQ(pduCommands, c.pduCommands);
        EXPECT_EQ(firstPduNo, c.firstPduNo);
    }
}

TEST_F(GeneratorTest, TextsAreStoredUnchangedAndEmptyNumbersAsNull) {
    // The doubled quote is SQL escaping and is stored as one. Of the four numbers, NULL and the
    // empty text must both end up as NULL, and the blanks around 5000 must not stop it from being
    // read.
    AnalogTemplate("O''Neil\"s 电压", "01#", "NULL, '', 500, ' 5000 '");
    m_db.Execute("INSERT INTO UPS_ZORWEX_DIGIT_OPT VALUES ('a''b', '01', NULL, 'x''); DROP "
                 "TABLE equip; --', NULL)");
    ASSERT_EQ(Run(Settings("4", 1, "00", 1, "B0")), GeneratorOutcome::Written);
    odbc::Statement st(m_db);
    st.ExecDirect("SELECT YcName, PhysicalMin, YcMin, PhysicalMax, YcMax FROM "
                  "UPS_ZORWEX_UPS_ANALOG_OPT WHERE AssistNo = 4");
    ASSERT_TRUE(st.Fetch());
    std::string text;
    EXPECT_EQ(st.GetText(1), "O'Neil\"s 电压");
    // False from GetText means NULL; GetDouble could not show this, as it reads NULL as 0.
    EXPECT_FALSE(st.GetText(2, text));
    EXPECT_FALSE(st.GetText(3, text));
    EXPECT_EQ(st.GetDouble(4), 500);
    EXPECT_EQ(st.GetDouble(5), 5000);
    // The NULL here is the template's CmdParam, which Rows shows as empty text.
    const std::vector<Row> digital = {{1, "a'b", "01", ""}};
    EXPECT_EQ(Rows(false, 4), digital);
    odbc::Statement dst(m_db);
    dst.ExecDirect("SELECT Status0, Status1 FROM UPS_ZORWEX_UPS_DIGIT_OPT WHERE AssistNo = 4");
    ASSERT_TRUE(dst.Fetch());
    EXPECT_EQ(dst.GetText(1), "x'); DROP TABLE equip; --");
    EXPECT_EQ(dst.GetText(2), ""); // a NULL template text is written as empty text
}

TEST_F(GeneratorTest, RerunReplacesOnlyThisEquipmentsRows) {
    point_fixture::RunScript(m_db, kFixtures + "/templates.gbk.sql");
    ASSERT_EQ(Run(Settings("9", 1, "00", 1, "B0")), GeneratorOutcome::Written);
    // Holds the tables before equipment 2 has any rows, the state to which the end of the test
    // returns.
    const std::string other = Dump();
    GeneratorReport report{};
    ASSERT_EQ(Run(Settings("2", 3, "00", 2, "C0"), &report), GeneratorOutcome::Written);
    // Three modules with 5 templates each give 15 and two PDUs with 5 each give 10, so the analog
    // total is 21 + 15 + 10 = 46. The digital total is 9 + 3 * 5 + 2 * 4 = 32.
    EXPECT_EQ(report, (GeneratorReport{21, 15, 10, 9, 15, 8}));
    // The same settings again: the totals below stay at 46 and 32 because the run replaces the
    // rows instead of adding to them.
    ASSERT_EQ(Run(Settings("2", 3, "00", 2, "C0"), &report), GeneratorOutcome::Written);
    EXPECT_EQ(Rows(true, 2).size(), 46u);
    EXPECT_EQ(Rows(false, 2).size(), 32u);
    EXPECT_EQ(Rows(true, 2).back(), (Row{46, "C1号PDU总有功功率", "05_C1", "15_0_16"}));
    // Equipment 9 keeps its rows exactly.
    ASSERT_EQ(Run(Settings("2", 0, "00", 0, "C0")), GeneratorOutcome::Written);
    // With no modules and no PDUs just the 21 system rows remain, so a smaller run also removes
    // the surplus of a larger one.
    EXPECT_EQ(Rows(true, 2).size(), 21u);
    // Once equipment 2 is gone from both tables, the dump can be compared with the one taken
    // before its first run.
    m_db.Execute("DELETE FROM UPS_ZORWEX_UPS_ANALOG_OPT WHERE AssistNo = 2");
    m_db.Execute("DELETE FROM UPS_ZORWEX_UPS_DIGIT_OPT WHERE AssistNo = 2");
    EXPECT_EQ(Dump(), other);
}

TEST_F(GeneratorTest, FailureHalfwayLeavesTheTablesAsTheyWere) {
    SmallTemplates();
    ASSERT_EQ(Run(Settings("5", 1, "00", 1, "B0")), GeneratorOutcome::Written);
    ASSERT_EQ(Run(Settings("6", 1, "00", 1, "B0")), GeneratorOutcome::Written);
    const std::string before = Dump();
    // Two empty dumps would compare equal and prove nothing.
    ASSERT_FALSE(before.empty());

    // The database refuses the fifth analog row of equipment 5.
    m_db.Execute("CREATE TRIGGER refuse_fifth BEFORE INSERT ON UPS_ZORWEX_UPS_ANALOG_OPT "
                 "WHEN NEW.AssistNo = 5 AND NEW.YcNo = 5 "
                 "BEGIN SELECT RAISE(ABORT, 'disk quota exceeded'); END");
    // RAISE(ABORT) undoes just the refused INSERT and leaves the transaction open, so the rows
    // written before it vanish only if the run itself rolls back. Equipment 5 already has points
    // from the earlier run, which must be back as well.
    try {
        Run(Settings("5", 3, "00", 1, "B0"));
        FAIL() << "the refused row went unnoticed";
    } catch (const CAdoError& e) {
        EXPECT_NE(e.Description().find("disk quota exceeded"), std::string::npos)
            << e.Description();
    }
    EXPECT_EQ(Dump(), before);
    m_db.Execute("DROP TRIGGER refuse_fifth");

    // A template number that is not a number stops the run the same way.
    AnalogTemplate("坏", "02", "'abc', 0, 1, 1");
    try {
        Run(Settings("6", 2, "00", 1, "B0"));
        FAIL() << "a non-numeric template value was written";
    } catch (const CAdoError& e) {
        // The error has to name the offending text, so that the user can find the template row.
        EXPECT_EQ(e.Error(), kHrTypeMismatch);
        EXPECT_NE(e.Description().find("abc"), std::string::npos) << e.Description();
    }
    EXPECT_EQ(Dump(), before);
}

// A group's "#" point is polled before the points answered from its
// response, so a "#" row that the database returns after a plain row of its
// group (an index on Command sorts "01" before "01#") moves to just before
// the first such row. Nothing else moves: host screens and alarms are keyed
// by the point numbers, which must survive a regeneration.
TEST_F(GeneratorTest, RowsKeepTheDatabaseOrderButForLateTriggeringRows) {
    struct Template {
        const char* name;
        const char* command;
    };
    struct Case {
        const char* what;
        bool index; // on Command
        std::vector<Template> templates;
        std::vector<std::string> expected; // one module copy at 00
    };
    // In the index case the database returns 乙 and 戊 (01) before 甲 (01#). 甲 therefore moves to
    // just before 乙, and 压 and 丁 move ahead of the plain rows of their groups in the same way. In
    // the third case 甲 already leads group 01, so the later 丙 01# stays where it is. In the last
    // case group 04 has no "#" row and keeps its places, while 甲 still moves before 乙.
    const Case cases[] = {
        {"in order already",
         false,
         {{"甲", "01#"}, {"乙", "01"}, {"丁", "04#"}, {"丙", "04"}, {"戊", "01"}, {"己", "01"}},
         {"甲 01#", "乙 01", "丁 04#", "丙 04", "戊 01", "己 01"}},
        {"an index on Command",
         true,
         {{"乙", "01"},
          {"丙", "04"},
          {"甲", "01#"},
          {"戊", "01"},
          {"丁", "04#"},
          {"流", "02"},
          {"压", "02#"}},
         {"甲 01#", "乙 01", "戊 01", "丁 04#", "丙 04", "00号模组压 02_00#", "00号模组流 02_00"}},
        {"a later # row of a group that is triggered already",
         false,
         {{"甲", "01#"}, {"乙", "01"}, {"丙", "01#"}, {"丁", "01"}},
         {"甲 01#", "乙 01", "丙 01#", "丁 01"}},
        {"a group without a # row",
         false,
         {{"丙", "04"}, {"乙", "01"}, {"甲", "01#"}, {"丁", "04"}},
         {"丙 04", "甲 01#", "乙 01", "丁 04"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_db.Execute("DELETE FROM UPS_ZORWEX_ANALOG_OPT");
        // An index left over from the case before would change the order in which the templates
        // are returned.
        m_db.Execute("DROP INDEX IF EXISTS template_command");
        if (c.index)
            m_db.Execute("CREATE INDEX template_command ON UPS_ZORWEX_ANALOG_OPT (Command)");
        for (const Template& t : c.templates)
            AnalogTemplate(t.name, t.command);
        ASSERT_EQ(Run(Settings("8", 1, "00", 0, "B0")), GeneratorOutcome::Written);
        std::vector<std::string> order;
        for (const Row& r : Rows(true, 8))
            order.push_back(r.name + " " + r.command);
        EXPECT_EQ(order, c.expected);
    }
}

// Template numbers may be stored as text: every decimal that the C
// library's conversion reads in the "C" locale is taken, never its hex,
// infinity and NaN forms, a value out of its range or a text with more
// behind the number.
TEST_F(GeneratorTest, TemplateNumbersAreDecimalsOnly) {
    m_db.Execute("DROP TABLE UPS_ZORWEX_ANALOG_OPT");
    m_db.Execute("CREATE TABLE UPS_ZORWEX_ANALOG_OPT (YcName VARCHAR(255), Command VARCHAR(50), "
                 "CmdParam VARCHAR(50), PhysicalMin VARCHAR(50), YcMin VARCHAR(50), "
                 "PhysicalMax VARCHAR(50), YcMax VARCHAR(50))");
    const struct {
        const char* text;
        bool taken;
        double value;
    } cases[] = {
        {"5", true, 5},          {"-5", true, -5},         {"+2.5", true, 2.5},
        {" 7 ", true, 7},        {"0.1", true, 0.1},       {"-0.25", true, -0.25},
        {"1e2", true, 100},      {"1.0e-05", true, 1e-05}, {"1.0e+15", true, 1e15},
        {"-2.5E3", true, -2500}, {"0x10", false, 0},       {"0x1p3", false, 0},
        {"1,5", false, 0},       {"1,5e2", false, 0},      {"12abc", false, 0},
        {"inf", false, 0},       {"infinity", false, 0},   {"nan", false, 0},
        {".5", true, 0.5},       {"5.", true, 5},          {"-.5", true, -0.5},
        {"1.e5", true, 1e5},     {"\t+.5e1\n", true, 5},   {"-0", true, 0},
        {"-", false, 0},         {".", false, 0},          {"-.e1", false, 0},
        {"1 2", false, 0},       {"1e", false, 0},         {"1e+", false, 0},
        {"e5", false, 0},        {"1e2.5", false, 0},      {"5..", false, 0},
        {"1e999", false, 0},     {"-1e999", false, 0},     {"1e-400", false, 0},
        {"1e-310", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        m_db.Execute("DELETE FROM UPS_ZORWEX_ANALOG_OPT");
        odbc::Statement insert(m_db);
        insert.Prepare(
            "INSERT INTO UPS_ZORWEX_ANALOG_OPT VALUES ('点', '01#', '6_0_16', ?, 0, 1, 1)");
        insert.BindText(1, c.text);
        insert.Execute();
        if (!c.taken) {
            EXPECT_THROW(Run(Settings("9", 0, "00", 0, "B0")), CAdoError);
            continue;
        }
        ASSERT_EQ(Run(Settings("9", 0, "00", 0, "B0")), GeneratorOutcome::Written);
        odbc::Statement st(m_db);
        st.ExecDirect("SELECT PhysicalMin FROM UPS_ZORWEX_UPS_ANALOG_OPT WHERE AssistNo = 9");
        ASSERT_TRUE(st.Fetch());
        EXPECT_EQ(st.GetDouble(1), c.value);
    }
}

// The schema's REAL columns as the SQLite ODBC driver renders them: very
// small and very large numbers come in exponent form ("1.0e-05").
TEST_F(GeneratorTest, RealTemplateNumbersInExponentFormAreCopied) {
    m_db.Execute("INSERT INTO UPS_ZORWEX_ANALOG_OPT VALUES ('点', '01#', '6_0_16', 0.00001, "
                 "-1e15, 1e15, 2.5e-7)");
    ASSERT_EQ(Run(Settings("9", 0, "00", 0, "B0")), GeneratorOutcome::Written);
    odbc::Statement st(m_db);
    st.ExecDirect("SELECT PhysicalMin, YcMin, PhysicalMax, YcMax FROM UPS_ZORWEX_UPS_ANALOG_OPT "
                  "WHERE AssistNo = 9");
    ASSERT_TRUE(st.Fetch());
    // The numbers pass through decimal text on the way, so the comparison allows for the last few
    // bits of rounding.
    EXPECT_DOUBLE_EQ(st.GetDouble(1), 0.00001);
    EXPECT_DOUBLE_EQ(st.GetDouble(2), -1e15);
    EXPECT_DOUBLE_EQ(st.GetDouble(3), 1e15);
    EXPECT_DOUBLE_EQ(st.GetDouble(4), 2.5e-7);
}

TEST_F(GeneratorTest, FailedCommitLeavesNoLockBehind) {
    SmallTemplates();
    ASSERT_EQ(Run(Settings("5", 1, "00", 1, "B0")), GeneratorOutcome::Written);
    // This case's connections give up on a lock after half a second.
    const char* const impatient = "MODULE MDB IMPATIENT";
    // Reading through the impatient source makes a leftover lock show up as a quick error rather
    // than a long wait.
    odbc::Connection db;
    db.Open(std::string("DSN=") + impatient);
    const std::string before = Dump(db);
    {
        // A reader inside a read transaction: the run's statements get their
        // way, its commit cannot.
        odbc::Connection reader;
        // The three locals are destroyed in reverse order: the statement goes first, then the
        // transaction ends, then the connection closes. Nothing of the reader remains after the
        // block, so a lock found later can only come from the failed run.
        reader.Open("DSN=MODULE MDB");
        odbc::Transaction hold(reader);
        odbc::Statement select(reader);
        select.ExecDirect("SELECT * FROM UPS_ZORWEX_UPS_ANALOG_OPT");
        // One fetched row leaves the SELECT unfinished inside its transaction, and this keeps
        // SQLite's shared lock in place while the generator runs.
        ASSERT_TRUE(select.Fetch());
        try {
            RunPointGenerator(impatient, Settings("5", 3, "00", 1, "B0"), nullptr);
            FAIL() << "the commit went through under a reader's lock";
        } catch (const CAdoError& e) {
            EXPECT_NE(e.Description().find("locked"), std::string::npos) << e.Description();
        }
    }
    // The failed run holds nothing: readers and the next run in this process
    // get the database at once.
    EXPECT_EQ(Dump(db), before);
    GeneratorReport report{};
    // The same settings that just failed must now succeed, which shows that the reader was the
    // sole obstacle.
    ASSERT_EQ(RunPointGenerator(impatient, Settings("5", 3, "00", 1, "B0"), &report),
              GeneratorOutcome::Written);
    EXPECT_EQ(report, (GeneratorReport{3, 6, 1, 1, 3, 1}));
}

TEST_F(GeneratorTest, EmptyTemplatesWriteNothingAndMissingTablesRaise) {
    // The ones make sure that the run itself sets each count to 0.
    GeneratorReport report{1, 1, 1, 1, 1, 1};
    ASSERT_EQ(Run(Settings("1", 2, "00", 2, "B0"), &report), GeneratorOutcome::Written);
    EXPECT_EQ(report, (GeneratorReport{0, 0, 0, 0, 0, 0}));
    // The analog templates can still be read, so this also shows that one missing table is enough
    // to fail the run.
    m_db.Execute("DROP TABLE UPS_ZORWEX_DIGIT_OPT");
    EXPECT_THROW(Run(Settings("1", 2, "00", 2, "B0")), CAdoError);
    // A data source that cannot be opened is an error to show, not a quiet stop.
    EXPECT_THROW(RunPointGenerator("NO SUCH DSN", Settings("1", 1, "00", 1, "B0"), nullptr),
                 CAdoError);
}

} // namespace
