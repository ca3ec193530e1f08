/*
 * Checks the ADO-style connection and recordset classes against a live ODBC data source, and the
 * mapping of ODBC failures to HRESULT codes by itself. Connection text is turned into an ODBC
 * string, the opened connection runs statements directly or through a recordset, and failures
 * surface as CAdoError. When the code means a lost link, the connection's hook runs before the
 * error reaches the caller. Tests on AdoTest share one small table, rebuilt before each of them,
 * so their row counts depend on its two starting rows. The last test covers the per-connection
 * lock that recordsets hold for their whole lifetime.
 */
#include "ado.h"
#include "odbc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

// This data source must be configured on the machine; without it the fixture's fatal assertion in
// SetUp keeps the test bodies from running.
const char* const kDsn = "MODULE MDB";

class AdoTest : public ::testing::Test {
  protected:
    // Nothing drops the table afterwards, so each run starts by removing what an earlier test
    // left; otherwise CREATE TABLE would meet an existing table.
    void SetUp() override {
        ASSERT_EQ(m_conn.OpenDsn(kDsn, -1), 1);
        m_conn.Execute("DROP TABLE IF EXISTS ado_probe", nullptr, 0);
        m_conn.Execute("CREATE TABLE ado_probe (name VARCHAR(50), note VARCHAR(50), amount REAL, "
                       "count INTEGER)",
                       nullptr, 0);
        // The two rows differ where reading is delicate: this one has a NULL note and count 7, the
        // next an empty but non-NULL name, a negative amount and a NULL count. Changing either row
        // changes the expected counts and texts below.
        m_conn.Execute("INSERT INTO ado_probe VALUES ('甲', NULL, 2.5, 7)", nullptr, 0);
        m_conn.Execute("INSERT INTO ado_probe VALUES ('', '注', -40, NULL)", nullptr, 0);
    }
    // Recordsets in the tests keep working through this connection; as locals of the test body
    // they are gone before the fixture destroys it.
    CAdoConnection m_conn;
};

// Remembers every connection-lost call.
class WatchedConnection : public CAdoConnection {
  public:
    int lost = 0;
    // Counts first, then forwards to the base, whose real handling (closing the link and waking a
    // worker) is part of what the tests check.
    void OnConnectionLost() override {
        ++lost;
        CAdoConnection::OnConnectionLost();
    }
};

// Provider and security settings are dropped, blanks around "=" are trimmed and the credential
// keys are renamed, so "User ID=u" becomes "UID=u". Text that already names a driver must pass
// through byte for byte, including its final semicolon.
TEST(AdoConnectionText, DataSourceAndDriverTexts) {
    EXPECT_EQ(OdbcConnectionString(
                  "Provider=MSDASQL.1;Persist Security Info=False;Data Source = MODULE MDB"),
              "DSN=MODULE MDB");
    EXPECT_EQ(OdbcConnectionString("Provider=MSDASQL.1;Data Source=X;User ID=u;Password=p"),
              "DSN=X;UID=u;PWD=p");
    const std::string driverText = "Driver={SQL Server};Server=s;Uid=u;Pwd=p;Database=d;";
    EXPECT_EQ(OdbcConnectionString(driverText), driverText);
}

TEST(AdoConnection, OpenDsnFormatsTheProviderText) {
    CAdoConnection conn;
    EXPECT_EQ(conn.IsOpen(), 0);
    ASSERT_EQ(conn.OpenDsn(kDsn, -1), 1);
    // ConnectionText gives the provider form as built, not the converted "DSN=MODULE MDB" string.
    EXPECT_EQ(conn.ConnectionText(),
              "Provider=MSDASQL.1;Persist Security Info=False;Data Source = MODULE MDB");
    EXPECT_EQ(conn.IsOpen(), 1);
    // A second open replaces the first connection.
    ASSERT_EQ(conn.OpenDsn(kDsn, -1), 1);
    EXPECT_EQ(conn.IsOpen(), 1);
    // Close also drops the underlying object, so GetConnection is null afterwards, and a second
    // Close does nothing.
    conn.Close();
    EXPECT_EQ(conn.IsOpen(), 0);
    conn.Close();
    EXPECT_EQ(conn.GetConnection(), nullptr);
}

TEST(AdoConnection, FailedOpensRaiseWithoutTheCredential) {
    CAdoConnection conn;
    try {
        conn.OpenDsn("NO SUCH DSN", -1);
        FAIL() << "opened a missing data source";
    } catch (const CAdoError& e) {
        EXPECT_EQ(e.Error(), kHrUnspecified);
        EXPECT_NE(e.Description().find("IM002"), std::string::npos) << e.Description();
    }
    EXPECT_EQ(conn.IsOpen(), 0);
    // A data source name carrying its own semicolon and driver setting must be refused, not read
    // as extra connection settings.
    EXPECT_THROW(conn.OpenDsn("A;Driver={x}", -1), CAdoError);

    try {
        // The semicolon in the password would end the Pwd value early, so the value is wrapped in
        // braces: "Pwd={se;cret}". ConnectionText still holds the password, while the error text
        // must not, since descriptions may be shown or logged.
        conn.OpenSqlServer("db1", "plant", "sa", "se;cret");
        FAIL() << "opened without a SQL Server driver";
    } catch (const CAdoError& e) {
        EXPECT_EQ(conn.ConnectionText(),
                  "Driver={SQL Server};Server=db1;Uid=sa;Pwd={se;cret};Database=plant;");
        EXPECT_EQ(e.Description().find("se;cret"), std::string::npos) << e.Description();
    }
    // A value without special characters stays bare, as in "Pwd=pw". The open fails, yet the text
    // built for it can still be read.
    EXPECT_THROW(conn.OpenMySql("db1", "plant", "root", "pw"), CAdoError);
    EXPECT_EQ(conn.ConnectionText(),
              "Driver={MySQL ODBC 3.51 Driver};Server=db1;Port=3306;Option=121072;Stmt=;"
              "Database=plant;Uid=root;Pwd=pw;CHARSET=gbk");
}

TEST(AdoConnection, WithoutAConnectionNothingRaises) {
    // A connection that was never opened answers with null or 0, unlike a failing statement on an
    // open one, which raises. Callers therefore have to check the result as well as catch errors.
    CAdoConnection conn;
    EXPECT_EQ(conn.Execute("SELECT 1", nullptr, 0), nullptr);
    EXPECT_EQ(conn.BeginTrans(), 0);
    EXPECT_EQ(conn.CommitTrans(), 0);
    EXPECT_EQ(conn.RollbackTrans(), 0);
    CAdoRecordset rs(&conn);
    EXPECT_EQ(rs.Open("SELECT 1", kAdCmdText, kAdOpenStatic, kAdLockOptimistic), 0);
}

TEST_F(AdoTest, ExecuteReportsRowsAndFailures) {
    // The starting value of -5 cannot be a row count, so the 2 read later must have been written
    // by Execute.
    long long affected = -5;
    ASSERT_NE(m_conn.Execute("UPDATE ado_probe SET count = 1", &affected, 0x80), nullptr);
    EXPECT_EQ(affected, 2);
    try {
        m_conn.Execute("SELECT * FROM no_such_table", nullptr, 0);
        FAIL();
    } catch (const CAdoError& e) {
        EXPECT_NE(e.Description().find("no_such_table"), std::string::npos) << e.Description();
    }
}

TEST_F(AdoTest, TransactionsCommitAndRollBack) {
    // Results differ by call: BeginTrans gives 1 on success, while CommitTrans and RollbackTrans
    // give 0. Without a transaction, commit raises but rollback only returns 1.
    EXPECT_THROW(m_conn.CommitTrans(), CAdoError); // nothing to commit
    EXPECT_EQ(m_conn.RollbackTrans(), 1);          // nothing to roll back: swallowed
    EXPECT_EQ(m_conn.BeginTrans(), 1);
    m_conn.Execute("DELETE FROM ado_probe", nullptr, 0);
    EXPECT_EQ(m_conn.RollbackTrans(), 0);
    long long rows = 0;
    // An update without a condition counts the rows left: 2 shows that the rollback restored both,
    // and 1 further down shows that the committed delete of the empty-named row stayed.
    m_conn.Execute("UPDATE ado_probe SET count = 0", &rows, 0);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(m_conn.BeginTrans(), 1);
    m_conn.Execute("DELETE FROM ado_probe WHERE name = ''", nullptr, 0);
    EXPECT_EQ(m_conn.CommitTrans(), 0);
    m_conn.Execute("UPDATE ado_probe SET count = 0", &rows, 0);
    EXPECT_EQ(rows, 1);
}

TEST_F(AdoTest, FieldsReadAsText) {
    CAdoRecordset rs(&m_conn);
    // The checks rely on descending order putting count 7 first and the NULL count last.
    ASSERT_EQ(rs.Open("SELECT * FROM ado_probe ORDER BY count DESC", kAdCmdText, kAdOpenStatic,
                      kAdLockOptimistic),
              1);
    ASSERT_EQ(rs.MoveFirst(), 1);
    ASSERT_EQ(rs.IsEOF(), 0);
    std::string text = "junk";
    EXPECT_EQ(rs.GetFieldText("name", text), 1);
    EXPECT_EQ(text, "甲"); // GBK bytes, unchanged
    // Column names match regardless of case. A NULL field returns 0 and clears the output, so the
    // text of the previous field cannot be mistaken for this one's.
    EXPECT_EQ(rs.GetFieldText("NOTE", text), 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(rs.GetFieldText("amount", text), 1);
    // Compared as a number because the driver may write a REAL as text in more than one form.
    EXPECT_DOUBLE_EQ(std::stod(text), 2.5);
    EXPECT_EQ(rs.GetFieldText("count", text), 1);
    EXPECT_EQ(text, "7");
    try {
        rs.GetFieldText("missing", text);
        FAIL();
    } catch (const CAdoError& e) {
        EXPECT_EQ(e.Error(), kHrItemNotFound);
    }
    ASSERT_EQ(rs.MoveNext(), 1);
    EXPECT_EQ(rs.GetFieldText("name", text), 1); // empty text is not NULL
    EXPECT_EQ(text, "");
    EXPECT_EQ(rs.GetFieldText("count", text), 0);
    EXPECT_EQ(rs.GetFieldText("amount", text), 1);
    EXPECT_DOUBLE_EQ(std::stod(text), -40);
    ASSERT_EQ(rs.MoveNext(), 1);
    EXPECT_NE(rs.IsEOF(), 0);
    // Walked again from the first row, as the generator does for every copy.
    ASSERT_EQ(rs.MoveFirst(), 1);
    EXPECT_EQ(rs.IsEOF(), 0);
}

TEST_F(AdoTest, StatementsWithoutRowsAndReopening) {
    CAdoRecordset rs(&m_conn);
    ASSERT_EQ(rs.Open("SELECT name FROM ado_probe", kAdCmdText, kAdOpenStatic, kAdLockOptimistic),
              1);
    // An open result is closed by the next Open; a change leaves no result.
    ASSERT_EQ(rs.Open("DELETE FROM ado_probe WHERE name = ?", {AdoParam::Text("甲")}, kAdCmdText,
                      kAdOpenStatic, kAdLockOptimistic),
              1);
    // The DELETE succeeded but produced no rows to stand on, so asking for the end raises instead
    // of answering "at end".
    EXPECT_THROW(rs.IsEOF(), CAdoError);
    // Values travel as parameters, so the quote in "it's" needs no escaping. The surviving row has
    // a NULL count, which leaves this new row as the sole match for count = 3 below.
    ASSERT_EQ(rs.Open("INSERT INTO ado_probe VALUES (?, ?, ?, ?)",
                      {AdoParam::Text("it's"), AdoParam::Null(), AdoParam::Number(1.25),
                       AdoParam::Number(3)},
                      kAdCmdText, kAdOpenStatic, kAdLockOptimistic),
              1);
    ASSERT_EQ(rs.Open("SELECT * FROM ado_probe WHERE count = 3", kAdCmdText, kAdOpenStatic,
                      kAdLockOptimistic),
              1);
    rs.MoveFirst();
    ASSERT_EQ(rs.IsEOF(), 0);
    std::string text;
    rs.GetFieldText("name", text);
    EXPECT_EQ(text, "it's");
    EXPECT_EQ(rs.GetFieldText("note", text), 0);

    // An empty result has no rows to walk.
    ASSERT_EQ(rs.Open("SELECT * FROM ado_probe WHERE count = 99", kAdCmdText, kAdOpenStatic,
                      kAdLockOptimistic),
              1);
    // MoveFirst reports 1 even with no rows; IsEOF is what tells an empty result apart, so loops
    // must test it before reading a field.
    EXPECT_EQ(rs.MoveFirst(), 1);
    EXPECT_NE(rs.IsEOF(), 0);
}

// Close ends a recordset for good: the moves return 0, while Open and IsEOF raise. This differs
// from a recordset on a connection that was never opened, where Open returns 0.
TEST_F(AdoTest, AfterCloseOpenAndEofRaiseInvalidPointer) {
    CAdoRecordset rs(&m_conn);
    rs.Close();
    rs.Close();
    EXPECT_EQ(rs.MoveFirst(), 0);
    EXPECT_EQ(rs.MoveNext(), 0);
    for (int step = 0; step < 2; ++step) {
        try {
            if (step == 0)
                rs.Open("SELECT 1", kAdCmdText, kAdOpenStatic, kAdLockOptimistic);
            else
                rs.IsEOF();
            FAIL() << step;
        } catch (const CAdoError& e) {
            EXPECT_EQ(e.Error(), kHrInvalidPointer) << step;
        }
    }
}

// The lost-link flag outranks the state: HY000 maps to kHrSyntax alone but to kHrConnectionClosed
// with the flag set. The step matters too, as the failed opens listed give kHrUnspecified, which
// also counts as a lost connection.
TEST(AdoErrorMapping, OnlyALostLinkGivesTheConnectionLostCode) {
    struct Case {
        const char* state;
        bool linkLost;
        AdoStep step;
        HRESULT_T expected;
    } const cases[] = {
        {"08S01", false, AdoStep::Statement, kHrConnectionClosed},
        {"08003", false, AdoStep::Statement, kHrConnectionClosed},
        // A server that dropped the session, whatever state its driver gives.
        {"HY000", true, AdoStep::Statement, kHrConnectionClosed},
        {"57P01", true, AdoStep::Statement, kHrConnectionClosed},
        {"42S02", false, AdoStep::Statement, kHrNoTable},
        {"42P01", false, AdoStep::Statement, kHrNoTable},
        {"42000", false, AdoStep::Statement, kHrSyntax},
        {"42601", false, AdoStep::Statement, kHrSyntax},
        {"42703", false, AdoStep::Statement, kHrSyntax},
        {"37000", false, AdoStep::Statement, kHrSyntax},
        {"22007", false, AdoStep::Statement, kHrDataValue},
        {"22021", false, AdoStep::Statement, kHrDataValue},
        {"22012", false, AdoStep::Statement, kHrDataValue},
        {"07006", false, AdoStep::Statement, kHrDataValue},
        {"23000", false, AdoStep::Statement, kHrIntegrity},
        {"23505", false, AdoStep::Statement, kHrIntegrity},
        {"HY000", false, AdoStep::Statement, kHrSyntax},
        {"", false, AdoStep::Statement, kHrSyntax},
        {"IM002", false, AdoStep::Open, kHrUnspecified},
        {"08001", false, AdoStep::Open, kHrUnspecified},
        {"28P01", false, AdoStep::Open, kHrUnspecified},
    };
    for (const Case& c : cases) {
        const CAdoError error =
            AdoErrorFrom(odbc::OdbcError("text of the failure", c.state, 0, c.linkLost), c.step);
        EXPECT_EQ(error.Error(), c.expected) << c.state << " lost " << c.linkLost;
        EXPECT_EQ(IsConnectionLostCode(error.Error()),
                  c.expected == kHrConnectionClosed || c.expected == kHrUnspecified)
            << c.state;
        EXPECT_EQ(error.Description(), "text of the failure");
    }
}

TEST(AdoConnectionLost, HookRunsForALostLinkOnly) {
    EXPECT_TRUE(IsConnectionLostCode(0x80004005));
    EXPECT_TRUE(IsConnectionLostCode(0x80040E21));
    EXPECT_TRUE(IsConnectionLostCode(0x800A0E7D));
    EXPECT_FALSE(IsConnectionLostCode(kHrInvalidPointer));
    EXPECT_FALSE(IsConnectionLostCode(kHrItemNotFound));

    WatchedConnection conn;
    ASSERT_EQ(conn.OpenDsn(kDsn, -1), 1);
    // A bad statement or a missing table is the statement's fault, not the
    // link's, even where the database calls it a general error.
    for (const char* sql : {"SELEC nonsense", "SELECT * FROM no_such_table"}) {
        try {
            conn.Execute(sql, nullptr, 0);
            FAIL() << sql;
        } catch (const CAdoError& e) {
            EXPECT_FALSE(IsConnectionLostCode(e.Error())) << sql << ": " << e.Description();
        }
    }
    {
        CAdoRecordset rs(&conn);
        EXPECT_THROW(rs.Open("SELEC nonsense", kAdCmdText, kAdOpenStatic, kAdLockOptimistic),
                     CAdoError);
        // Errors of the recordset itself never run the hook.
        rs.Close();
        EXPECT_THROW(rs.Open("SELECT 1", kAdCmdText, kAdOpenStatic, kAdLockOptimistic), CAdoError);
    }
    EXPECT_EQ(conn.lost, 0);

    // The link drops under the helper: the driver manager answers with class 08.
    conn.GetConnection()->Close();
    try {
        conn.Execute("SELECT 1", nullptr, 0);
        FAIL() << "a statement ran on a closed link";
    } catch (const CAdoError& e) {
        EXPECT_EQ(e.Error(), kHrConnectionClosed) << e.Description();
    }
    EXPECT_EQ(conn.lost, 1);
    EXPECT_NE(conn.GetConnection(), nullptr); // no worker attached: the object stays
    {
        CAdoRecordset rs(&conn);
        EXPECT_THROW(rs.Open("SELECT 1", kAdCmdText, kAdOpenStatic, kAdLockOptimistic), CAdoError);
        // A recordset reports a lost link to the connection it was built on, so the count rises
        // from 1 to 2.
        EXPECT_EQ(conn.lost, 2);
    }
    int woken = 0;
    // The hook must drop the connection before calling this; a worker woken earlier could still
    // find the dead link. The counter is read straight after the throw, so the call has to happen
    // before Execute raises.
    conn.m_hReconnectThread = [&] {
        EXPECT_EQ(conn.GetConnection(), nullptr); // closed before the worker runs
        ++woken;
    };
    EXPECT_THROW(conn.Execute("SELECT 1", nullptr, 0), CAdoError);
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(conn.IsOpen(), 0);
}

// The lock is taken in the recordset's constructor and counted per thread: two recordsets and an
// Execute coexist here, while another thread waits until both objects are destroyed.
TEST_F(AdoTest, LockIsSharedByOneThreadAndHeldAgainstAnother) {
    auto reader = std::make_unique<CAdoRecordset>(&m_conn);
    auto writer = std::make_unique<CAdoRecordset>(&m_conn); // the same thread: no wait
    m_conn.Execute("UPDATE ado_probe SET count = 1", nullptr, 0);

    // A recordset without a connection takes no lock.
    std::async(std::launch::async, [] { CAdoRecordset unbound(nullptr); }).get();

    std::promise<void> bound;
    std::future<void> done = bound.get_future();
    // The promise is set after construction, so a future that is not ready means the thread is
    // still waiting inside the constructor.
    std::thread other([&] {
        CAdoRecordset rs(&m_conn);
        bound.set_value();
    });
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // Releases one of two holds, so the other thread must keep waiting.
    reader.reset();
    writer->Close(); // closing keeps the hold: it ends with the object
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    writer.reset();
    // The long limit only bounds a hang. A non-fatal check is needed, because leaving the test
    // before join would destroy a running std::thread and end the process.
    EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    other.join();
}

} // namespace
