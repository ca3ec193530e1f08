// The ODBC layer and the database helpers against a running server: the
// statement texts, GBK texts, what errors are called, and the MySQL
// connection text.
#include "ado.h"
#include "odbc.h"
#include "tests/servers/server_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using server_env::TheServer;

// Namespace-scope initialization registers the environment before main runs the tests, which
// googletest needs, and googletest then owns and deletes the object.
const auto* const kRequireServer =
    ::testing::AddGlobalTestEnvironment(new server_env::RequireServer);

// Both the twice-run prepared statement and the rows lambda use this text, so the same bracketed
// names are tried under each quoting mode.
const char* const kHostSelect =
    "SELECT * FROM [UPS_ZORWEX_UPS_ANALOG_OPT] WHERE [AssistNo] = ? ORDER BY [YcNo]";

// GBK texts worth a round trip: second bytes that are '[', ']', '\\' and
// '`', a quote, full-width letters, and an empty text.
const std::vector<std::string> kGbkTexts = {
    "输入电压A", "\xB0\x5B\xB0\x5D\xB0\x5C\xB0\x60", "it's 名", "ＡＢＣ１２３", "",
};

class ServerOdbc : public ::testing::Test {
  protected:
    void SetUp() override { db.Open("DSN=MODULE MDB;"); }

    // The table outlives a test, so it is dropped first. The primary key and the 255-character
    // limit are what the duplicate and overlong inserts of the error test run into. Only MariaDB
    // takes a character set clause here.
    void ProbeTable() {
        db.Execute("DROP TABLE IF EXISTS gbk_probe");
        db.Execute(std::string("CREATE TABLE gbk_probe (n INTEGER PRIMARY KEY, t VARCHAR(255))") +
                   (TheServer().MariaDb() ? " DEFAULT CHARSET=gbk" : ""));
    }

    // Reads the row back through a new statement, independent of the one that wrote it.
    // EXPECT_TRUE is used because the ASSERT macros need a function that returns void.
    std::string TextOf(int n) {
        odbc::Statement st(db);
        st.Prepare("SELECT [t] FROM [gbk_probe] WHERE [n] = ?");
        st.BindInt(1, n);
        st.Execute();
        EXPECT_TRUE(st.Fetch()) << "row " << n;
        return st.GetText(1);
    }

    odbc::Connection db;
};

TEST_F(ServerOdbc, BracketedNamesReachTheServerInItsOwnQuotes) {
    const odbc::SqlDialect& dialect = db.Dialect();
    ASSERT_TRUE(dialect.rewriteBrackets);
    EXPECT_EQ(dialect.quote, TheServer().MariaDb() ? "`" : "\"");
    // PostgreSQL folds unquoted names to lower case when a table is created, so a bracketed
    // upper-case name must be folded too before it is quoted, or it would not match.
    EXPECT_EQ(dialect.fold,
              TheServer().MariaDb() ? odbc::SqlDialect::Fold::Keep : odbc::SqlDialect::Fold::Lower);

    server_env::LoadPointTables(db, false);
    // YcNo 2 goes in before YcNo 1, so the expected order "a", "b" can only be relied on through
    // the ORDER BY.
    db.Execute("INSERT INTO UPS_ZORWEX_UPS_ANALOG_OPT (AssistNo, YcNo, YcName, [Value]) "
               "VALUES (3, 2, 'b', 0), (3, 1, 'a', 0)");
    // One prepared text, run twice.
    odbc::Statement st(db);
    st.Prepare(kHostSelect);
    // The second pass binds and executes again without a new Prepare, after the first pass has
    // fetched its result to the end.
    for (int run = 0; run < 2; ++run) {
        st.BindInt(1, 3);
        st.Execute();
        // Column numbers start at 1, so a result above 0 means the column was found; the row
        // vector starts at 0, hence name - 1 below.
        const int name = st.FindColumn("YcName");
        ASSERT_GT(name, 0);
        std::vector<std::string> names;
        while (st.Fetch()) {
            std::vector<std::string> row;
            // Columns are read from left to right although only YcName is compared; ODBC drivers
            // need not allow unbound columns to be read in another order.
            for (int c = 1; c <= st.ColumnCount(); ++c)
                row.push_back(st.GetText(c));
            names.push_back(row[static_cast<size_t>(name - 1)]);
        }
        EXPECT_EQ(names, (std::vector<std::string>{"a", "b"})) << "run " << run;
    }

    // The rest depends on sql_mode, a session setting that PostgreSQL does not have.
    if (!TheServer().MariaDb()) return;
    // The server's quote works whatever mode the session is in, also in
    // the mode that would take the brackets themselves.
    const auto rows = [](odbc::Connection& connection) {
        // A new statement is prepared on each call, so the server parses the text under the mode
        // then in force, not under that of an earlier call.
        odbc::Statement again(connection);
        again.Prepare(kHostSelect);
        again.BindInt(1, 3);
        again.Execute();
        int count = 0;
        while (again.Fetch())
            ++count;
        return count;
    };
    for (const char* mode : {"MSSQL", "ANSI_QUOTES", "ANSI"}) {
        // Setting sql_mode replaces the whole list, so each mode is tried without the one before
        // it. The connection was opened earlier and found the backtick as its quote.
        db.Execute(std::string("SET SESSION sql_mode = '") + mode + "'");
        EXPECT_EQ(rows(db), 2) << mode;
    }
    // A data source that starts its sessions in that mode: the driver then
    // reports the double quote, which the mode takes for names.
    odbc::Connection mssql;
    mssql.Open("DSN=MODULE MDB;InitStmt=SET SESSION sql_mode='MSSQL'");
    EXPECT_EQ(mssql.Dialect().quote, "\"");
    EXPECT_EQ(rows(mssql), 2);
}

TEST_F(ServerOdbc, GbkTextsComeBackByteForByte) {
    ProbeTable();
    int n = 0;
    // Each text takes two rows, an odd number for the bound insert and an even one for the
    // literal: the five texts fill rows 1 to 10, which leaves 99 free for the refused value.
    for (const std::string& text : kGbkTexts) {
        // Bound as a parameter ...
        odbc::Statement insert(db);
        insert.Prepare("INSERT INTO [gbk_probe] ([n], [t]) VALUES (?, ?)");
        insert.BindInt(1, ++n);
        insert.BindText(2, text);
        insert.Execute();
        EXPECT_EQ(TextOf(n), text) << "bound, row " << n;
        // ... and written into the statement as a literal.
        std::string literal;
        // Only the quote is doubled, so "it's" becomes "it''s". Going byte by byte cannot split a
        // character, since a GBK second byte is never as low as 0x27. A second byte 0x5C stays as
        // it is, so the server must read the statement as GBK and not take that byte for an
        // escape.
        for (char c : text)
            literal += c == '\'' ? std::string("''") : std::string(1, c);
        db.Execute("INSERT INTO [gbk_probe] ([n], [t]) VALUES (" + std::to_string(++n) + ", '" +
                   literal + "')");
        EXPECT_EQ(TextOf(n), text) << "literal, row " << n;
    }

    // 0x80 is no GBK character: both servers refuse it as data.
    odbc::Statement insert(db);
    insert.Prepare("INSERT INTO [gbk_probe] ([n], [t]) VALUES (?, ?)");
    insert.BindInt(1, 99);
    insert.BindText(2, "A\x80");
    try {
        insert.Execute();
        FAIL() << "byte 0x80 was stored";
    } catch (const odbc::OdbcError& e) {
        // Class 22 is the SQLSTATE class for data exceptions; comparing two characters leaves the
        // servers free to differ in the subclass.
        EXPECT_EQ(e.SqlState().substr(0, 2), "22") << e.what();
        EXPECT_FALSE(e.LinkLost());
        // The conversion must give the same code that the error test below expects from
        // CAdoConnection for this byte.
        EXPECT_EQ(AdoErrorFrom(e).Error(), kHrDataValue);
    }
}

// Remembers every connection-lost call.
class WatchedConnection : public CAdoConnection {
  public:
    int lost = 0;
    // Counts first and then runs the base class handling, so watching does not replace what a lost
    // connection normally sets off.
    void OnConnectionLost() override {
        ++lost;
        CAdoConnection::OnConnectionLost();
    }
};

TEST_F(ServerOdbc, ErrorsAreCalledWhatTheyAre) {
    ProbeTable();
    // Row 1 is the one that the last case inserts again; the other inserts use 2 and 3, so they
    // cannot fail on the key instead.
    db.Execute("INSERT INTO gbk_probe (n, t) VALUES (1, 'x')");
    WatchedConnection conn;
    ASSERT_EQ(conn.OpenDsn("MODULE MDB", -1), 1);
    struct Case {
        const char* sql;
        HRESULT_T expected;
    } const cases[] = {
        {"SELECT * FROM no_such_table", kHrNoTable},
        {"SELEC 1", kHrSyntax},
        {"SELECT no_such_column FROM gbk_probe", kHrSyntax},
        {"INSERT INTO gbk_probe (n, t) VALUES (2, 'A\x80')", kHrDataValue},
        {"INSERT INTO gbk_probe (n, t) VALUES (3, REPEAT('x', 300))", kHrDataValue},
        {"INSERT INTO gbk_probe (n, t) VALUES (1, 'again')", kHrIntegrity},
    };
    // A statement that runs is recorded with ADD_FAILURE, which does not return, so the remaining
    // cases are still tried on the same connection.
    for (const Case& c : cases) {
        try {
            conn.Execute(c.sql, nullptr, 0);
            ADD_FAILURE() << c.sql << " ran";
        } catch (const CAdoError& e) {
            EXPECT_EQ(e.Error(), c.expected) << c.sql << ": " << e.Description();
        }
    }
    // Six failed statements must neither report a loss nor close the connection.
    EXPECT_EQ(conn.lost, 0);
    EXPECT_EQ(conn.IsOpen(), 1);

    // The server ends the session: only now is the connection lost.
    server_env::KillOwnSession(*conn.GetConnection());
    try {
        conn.Execute("SELECT 1", nullptr, 0);
        FAIL() << "a statement ran on an ended session";
    } catch (const CAdoError& e) {
        EXPECT_EQ(e.Error(), kHrConnectionClosed) << e.Description();
    }
    // At least one report is required; the test does not fix how often the loss is announced.
    EXPECT_GE(conn.lost, 1);
}

TEST(ServerOpenMySql, OpensWithTheMySqlConnectionTextAndSpeaksGbk) {
    const server_env::Server& server = TheServer();
    if (!server.MariaDb()) GTEST_SKIP() << "the MySQL connection text needs a MariaDB server";
    {
        // This test has no fixture, so it makes its own table, through a connection that lives
        // only in this block.
        odbc::Connection db;
        db.Open("DSN=MODULE MDB;");
        db.Execute("DROP TABLE IF EXISTS gbk_probe");
        db.Execute("CREATE TABLE gbk_probe (n INTEGER, t VARCHAR(255)) DEFAULT CHARSET=gbk");
    }
    CAdoConnection conn;
    ASSERT_EQ(conn.OpenMySql("localhost", server.database, server.user, server.password), 1);
    EXPECT_EQ(conn.IsOpen(), 1);
    // rfind with position 0 can only match at the start, so this is a prefix test; what follows
    // the database name is not compared.
    EXPECT_EQ(conn.ConnectionText().rfind("Driver={MySQL ODBC 3.51 Driver};Server=localhost;"
                                          "Port=3306;Option=121072;Stmt=;Database=module;",
                                          0),
              0u)
        << conn.ConnectionText();
    {
        // The recordset holds a pointer to conn, so the block makes sure it is destroyed first.
        CAdoRecordset rs(&conn);
        int n = 0;
        // The numbers 1 to 5 follow the order of kGbkTexts; ORDER BY n restores it, and the whole
        // vectors can be compared.
        for (const std::string& text : kGbkTexts)
            ASSERT_EQ(rs.Open("INSERT INTO gbk_probe (n, t) VALUES (?, ?)",
                              {AdoParam::Number(++n), AdoParam::Text(text)}, kAdCmdText,
                              kAdOpenStatic, kAdLockOptimistic),
                      1);
        ASSERT_EQ(rs.Open("SELECT t FROM gbk_probe ORDER BY n", kAdCmdText, kAdOpenStatic,
                          kAdLockOptimistic),
                  1);
        std::vector<std::string> back;
        for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext()) {
            // A new string for each row keeps a failed read from repeating the text of the row
            // before.
            std::string text;
            rs.GetFieldText("t", text);
            back.push_back(text);
        }
        EXPECT_EQ(back, kGbkTexts);
    }
}

// The connector reads its option file once per process, so the connection
// that does not speak GBK is opened in a process of its own.
TEST(ServerOpenMySqlDeathTest, ARefusedSetNamesFailsTheOpenWhenTheConnectionIsNotGbk) {
    const server_env::Server& server = TheServer();
    if (!server.MariaDb()) GTEST_SKIP() << "the MySQL connection text needs a MariaDB server";
    // In this style the child starts the test program anew and runs this test from its top, so the
    // connector has read no option file yet. The lines before EXPECT_EXIT therefore run in both
    // processes and must bear repetition, as mkdir -p does.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string home = server.dir + "/latin1";
    ASSERT_EQ(system(("mkdir -p '" + home + "'").c_str()), 0);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the child reads it.
    std::ofstream(home + "/my.cnf") << "[odbc]\nprotocol=socket\nsocket=" << server.socket
                                    << "\ndefault-character-set=latin1\n";
    EXPECT_EXIT(
        {
            setenv("MYSQL_HOME", home.c_str(), 1);
            CAdoConnection conn;
            try {
                // Expected to throw; if it returns, the child exits with 2 and the parent's check
                // for 0 fails.
                conn.OpenMySql("localhost", server.database, server.user, server.password);
                std::fprintf(stderr, "opened a latin1 connection as if it spoke GBK\n");
                std::_Exit(2);
            } catch (const CAdoError& e) {
                // The parent matches "SET NAMES" against the child's stderr, so the description
                // has to be printed before the exit.
                std::fprintf(stderr, "%s\n", e.Description().c_str());
                const bool named = e.Description().find("SET NAMES") != std::string::npos;
                const bool secret = e.Description().find(server.password) != std::string::npos;
                // Exit code 0 needs both a description that names SET NAMES and one without the
                // password; otherwise it is 3. _Exit ends the child at once, without running
                // destructors or exit handlers.
                std::_Exit(named && !secret ? 0 : 3);
            }
        },
        ::testing::ExitedWithCode(0), "SET NAMES");
}

} // namespace
