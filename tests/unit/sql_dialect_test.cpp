// Statement texts for servers that reject bracketed names, and the texts
// that must stay exactly as written for those that take them.
#include "equip_recordset.h"
#include "odbc.h"
#include "sql_dialect.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using odbc::AdaptStatement;
using odbc::DialectFor;
using odbc::SqlDialect;

// GBK characters whose second byte is '[', ']' or '\\'.
#define GBK_OPEN "\xB0\x5B"
#define GBK_CLOSE "\xB0\x5D"
#define GBK_BACKSLASH "\xB0\x5C"

const char* const kLoaderSelect =
    "SELECT [sta_n],[equip_no],[equip_nm],[equip_id],[drv],[acq_time],[error_pic],[proc_msg],"
    "[syserr_msg],[syserr_evt],[event_wav],[com_adr],[baud],[parity],[data_bit],[stop_bit],"
    "[time_out],[tabname],[yc_tab],[yx_tab] FROM [equip] WHERE drv = ?";

TEST(SqlDialect, ChosenByTheServerTheDriverNames) {
    struct Case {
        const char* dbms;
        const char* quote;
        int identifierCase;
        bool rewrite;
        const char* expectedQuote;
        SqlDialect::Fold fold;
        bool backslash;
    } const cases[] = {
        {"PostgreSQL", "\"", 2, true, "\"", SqlDialect::Fold::Lower, false},
        {"MariaDB", "`", 4, true, "`", SqlDialect::Fold::Keep, true},
        {"MySQL", "`", 3, true, "`", SqlDialect::Fold::Keep, true},
        {"mysql", "`", 1, true, "`", SqlDialect::Fold::Upper, true},
        {"PostgreSQL", " ", 2, true, "", SqlDialect::Fold::Lower, false},
        {"SQLite", "\"", 4, false, "", SqlDialect::Fold::Keep, false},
        {"ACCESS", "`", 4, false, "", SqlDialect::Fold::Keep, false},
        {"Microsoft SQL Server", "\"", 4, false, "", SqlDialect::Fold::Keep, false},
        {"", "", 0, false, "", SqlDialect::Fold::Keep, false},
    };
    for (const Case& c : cases) {
        const SqlDialect d = DialectFor(c.dbms, c.quote, c.identifierCase);
        EXPECT_EQ(d.rewriteBrackets, c.rewrite) << c.dbms;
        if (!c.rewrite) continue;
        EXPECT_EQ(d.quote, c.expectedQuote) << c.dbms;
        EXPECT_EQ(d.fold, c.fold) << c.dbms;
        EXPECT_EQ(d.backslashEscapes, c.backslash) << c.dbms;
    }
}

TEST(SqlDialect, BracketedNamesTakeTheServersQuoteAndCase) {
    const SqlDialect postgres = DialectFor("PostgreSQL", "\"", 2);
    const SqlDialect mariadb = DialectFor("MariaDB", "`", 4);
    const SqlDialect bare = DialectFor("PostgreSQL", " ", 2);
    struct Case {
        const SqlDialect& dialect;
        std::string in, out;
    } const cases[] = {
        {postgres, "SELECT * FROM [UPS_ZORWEX_UPS_ANALOG_OPT] WHERE [AssistNo] = ? ORDER BY [YcNo]",
         "SELECT * FROM \"ups_zorwex_ups_analog_opt\" WHERE \"assistno\" = ? ORDER BY \"ycno\""},
        {mariadb, "SELECT * FROM [UPS_ZORWEX_UPS_ANALOG_OPT] WHERE [AssistNo] = ?",
         "SELECT * FROM `UPS_ZORWEX_UPS_ANALOG_OPT` WHERE `AssistNo` = ?"},
        // Bare names stay bare; texts and quoted names stay as written.
        {postgres, "INSERT INTO T (AssistNo, [Value]) VALUES ('[x]', 'it''s [y]', \"[Z]\")",
         "INSERT INTO T (AssistNo, \"value\") VALUES ('[x]', 'it''s [y]', \"[Z]\")"},
        {mariadb, "SELECT `[a]`, [b]", "SELECT `[a]`, `b`"},
        // MySQL texts escape with a backslash; PostgreSQL's do not.
        {mariadb, "SELECT 'a\\'[b]', \"c\\\"[d]\", [e]", "SELECT 'a\\'[b]', \"c\\\"[d]\", `e`"},
        {postgres, "SELECT 'a\\', [B]", "SELECT 'a\\', \"b\""},
        // The quote inside a name is doubled; "]]" is one "]".
        {postgres, "SELECT [a\"b], [c]]d]", "SELECT \"a\"\"b\", \"c]d\""},
        {mariadb, "SELECT [a`b]", "SELECT `a``b`"},
        // GBK: a second byte never opens or closes anything, and is never
        // folded even where it is an ASCII capital.
        {postgres, "SELECT 名" GBK_OPEN " FROM [t]", "SELECT 名" GBK_OPEN " FROM \"t\""},
        {postgres, "SELECT [A" GBK_CLOSE "B]", "SELECT \"a" GBK_CLOSE "b\""},
        {postgres, "SELECT [\xB0\x41]", "SELECT \"\xB0\x41\""},
        {mariadb, "SELECT '" GBK_BACKSLASH "', [v]", "SELECT '" GBK_BACKSLASH "', `v`"},
        // Never closed: left for the server to report.
        {postgres, "SELECT [a, b FROM x", "SELECT [a, b FROM x"},
        {postgres, "SELECT [a, [b] FROM x", "SELECT \"a, [b\" FROM x"},
        {postgres, "SELECT [b] FROM '[c]", "SELECT \"b\" FROM '[c]"},
        {bare, "SELECT [Value] FROM [T]", "SELECT value FROM t"},
        {postgres, "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AdaptStatement(c.in, c.dialect), c.out) << c.in;
}

TEST(SqlDialect, DataSourcesThatTakeBracketsGetTheTextAsWritten) {
    const char* const texts[] = {
        kLoaderSelect,
        "INSERT INTO UPS_ZORWEX_UPS_DIGIT_OPT (AssistNo, [Value]) VALUES (?, 0)",
        "SELECT [a\"b], [c]]d], '[x]', [unclosed",
        "SELECT [A" GBK_CLOSE "B], '" GBK_BACKSLASH "'",
    };
    for (const char* dbms : {"SQLite", "ACCESS", "Microsoft SQL Server", "Oracle"}) {
        const SqlDialect dialect = DialectFor(dbms, "\"", 4);
        for (const char* text : texts)
            EXPECT_EQ(AdaptStatement(text, dialect), text) << dbms;
    }

    // The test run's own data source, asked as the driver does it.
    odbc::Connection db;
    db.Open("DSN=MODULE MDB;");
    EXPECT_FALSE(db.Dialect().rewriteBrackets);
    CSetEquip set("");
    set.m_strFilter = "drv = ?";
    EXPECT_EQ(set.BuildSelect(), kLoaderSelect);
    EXPECT_EQ(db.Adapt(set.BuildSelect()), kLoaderSelect);
    odbc::Statement statement(db);
    statement.ExecDirect("SELECT 1 AS [one]");
    ASSERT_TRUE(statement.Fetch());
    EXPECT_EQ(statement.GetInt(1), 1);
}

} // namespace
