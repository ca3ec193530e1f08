// The ODBC layer against the test run's SQLite data source.
#include "odbc.h"
#include "tests/fixtures/equip_db.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each test gets a new fixture object, so the constructor's drop and create give it an empty table
// whatever the test before left behind.
class Odbc : public ::testing::Test {
  protected:
    Odbc() {
        db.Open("DSN=MODULE MDB;");
        db.Execute("DROP TABLE IF EXISTS odbc_probe");
        db.Execute("CREATE TABLE odbc_probe (name VARCHAR(255), n INTEGER, x DOUBLE)");
    }
    // COUNT(*) returns one row even for an empty table, so a failed fetch here is an error and not
    // a count of 0.
    long long Count() {
        odbc::Statement s(db);
        s.ExecDirect("SELECT COUNT(*) FROM odbc_probe");
        EXPECT_TRUE(s.Fetch());
        return s.GetInt(1);
    }
    odbc::Connection db;
};

TEST_F(Odbc, BoundTextsComeBackByteForByte) {
    // GBK, a quote that would end a pasted literal, a long text that needs
    // several reads, and an empty text.
    std::string longText;
    // The 700 characters exceed the declared VARCHAR(255), a length that SQLite does not enforce.
    for (int i = 0; i < 700; ++i)
        longText += "电";
    const std::string texts[] = {"模组一 (B0)", "O'Brien'); DROP TABLE odbc_probe; --", longText,
                                 ""};
    odbc::Statement insert(db);
    insert.Prepare("INSERT INTO odbc_probe (name, n, x) VALUES (?, ?, ?)");
    int n = 0;
    for (const std::string& text : texts) {
        insert.BindText(1, text);
        // The increment must come before BindDouble, which uses the new n: the first row gets n =
        // 1 and x = 0.5.
        insert.BindInt(2, ++n);
        insert.BindDouble(3, n * 0.5);
        insert.Execute();
        EXPECT_EQ(insert.RowCount(), 1);
    }
    odbc::Statement select(db);
    // ORDER BY n brings the rows back in insertion order, which lets row i be compared with
    // texts[i].
    select.Prepare("SELECT name, n, x FROM odbc_probe WHERE n >= ? ORDER BY n");
    select.BindInt(1, 1);
    select.Execute();
    EXPECT_EQ(select.ColumnCount(), 3);
    // Positions start at 1 and the name matches whatever its case, which leaves 0 free to mean
    // that there is no such column.
    EXPECT_EQ(select.FindColumn("X"), 3);
    EXPECT_EQ(select.FindColumn("missing"), 0);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(select.Fetch());
        std::string text;
        EXPECT_TRUE(select.GetText(1, text));
        EXPECT_EQ(text, texts[i]) << i;
        EXPECT_EQ(select.GetInt(2), i + 1);
        EXPECT_DOUBLE_EQ(select.GetDouble(3), (i + 1) * 0.5);
    }
    EXPECT_FALSE(select.Fetch());
}

TEST_F(Odbc, NullReadsAsEmptyTextAndZero) {
    odbc::Statement insert(db);
    insert.Prepare("INSERT INTO odbc_probe (name, n, x) VALUES (?, ?, NULL)");
    insert.BindNull(1);
    insert.BindNull(2);
    insert.Execute();
    odbc::Statement select(db);
    // Selecting n twice gives GetInt and GetByte a column of their own to read.
    select.ExecDirect("SELECT name, n, x, n FROM odbc_probe");
    ASSERT_TRUE(select.Fetch());
    // The old content shows that GetText clears its target on NULL besides returning false.
    std::string text = "stale";
    EXPECT_FALSE(select.GetText(1, text));
    EXPECT_EQ(text, "");
    EXPECT_EQ(select.GetInt(2), 0);
    EXPECT_EQ(select.GetDouble(3), 0.0);
    EXPECT_EQ(select.GetByte(4), 0);
}

TEST_F(Odbc, StatementsWithoutRowsFetchNothing) {
    odbc::Statement s(db);
    s.ExecDirect("DELETE FROM odbc_probe");
    EXPECT_FALSE(s.Fetch());
}

TEST_F(Odbc, ErrorsCarryStateAndText) {
    odbc::Statement s(db);
    try {
        s.ExecDirect("SELECT * FROM no_such_table");
        FAIL() << "no error raised";
    } catch (const odbc::OdbcError& e) {
        EXPECT_EQ(std::string(e.SqlState()).size(), 5u);
        EXPECT_NE(std::string(e.what()).find("no_such_table"), std::string::npos) << e.what();
    }
    odbc::Statement unbound(db);
    unbound.Prepare("SELECT name FROM odbc_probe WHERE n = ?");
    EXPECT_THROW(unbound.Execute(), odbc::OdbcError);
}

TEST(OdbcCredentials, OnlyTheValuesOfCredentialKeysAreMasked) {
    const struct {
        const char* text;
        const char* masked;
    } cases[] = {
        {"DSN=plant;UID=sa;PWD=Sekr1t99;", "DSN=plant;UID=***;PWD=***;"},
        {"uid = OpUser ; pwd=x", "uid =***; pwd=***"},
        {"Password=a b c;User=root\nnext line", "Password=***;User=***\nnext line"},
        {"Pwd={se;cr}}et};Database=plant", "Pwd=***;Database=plant"},
        {"PWD=;UID=", "PWD=;UID="},
        // Words that merely contain a key, and values outside a key, stay.
        {"GUID=1234; the user sa has no password", "GUID=1234; the user sa has no password"},
        {"database is locked (native 5)", "database is locked (native 5)"},
    };
    // A value runs up to the next semicolon or line break, blanks included, while the key keeps
    // its spelling: "uid = OpUser ; " becomes "uid =***; ". Inside braces a semicolon belongs to
    // the value and }} does not close it, so {se;cr}}et} is masked as a whole. An empty value gets
    // no mask.
    for (const auto& c : cases)
        EXPECT_EQ(odbc::MaskCredentials(c.text), c.masked) << c.text;
}

TEST(OdbcConnection, FailedConnectsStayReadableWithShortCredentials) {
    // Values that occur all over the driver manager's text must not eat it.
    odbc::Connection c;
    try {
        c.Open("DSN=NO SUCH SOURCE;PWD=a;UID=e;");
        FAIL() << "connected to a missing data source";
    } catch (const odbc::OdbcError& e) {
        // IM002 is the driver manager's own state for a data source name it cannot find.
        EXPECT_EQ(e.SqlState(), "IM002") << e.what();
        const std::string text = e.what();
        EXPECT_NE(text.find("Data source name not found"), std::string::npos) << text;
        EXPECT_NE(text.find("connecting"), std::string::npos) << text;
    }
    EXPECT_FALSE(c.IsOpen());
}

TEST_F(Odbc, TransactionsCommitOrRollBack) {
    {
        // Count runs on the same connection and would see the uncommitted row, so the block has to
        // end, and the destructor roll back, before it is called.
        odbc::Transaction t(db);
        db.Execute("INSERT INTO odbc_probe (n) VALUES (1)");
    } // rolled back
    EXPECT_EQ(Count(), 0);
    {
        odbc::Transaction t(db);
        db.Execute("INSERT INTO odbc_probe (n) VALUES (2)");
        t.Commit();
    }
    EXPECT_EQ(Count(), 1);
    db.Execute("INSERT INTO odbc_probe (n) VALUES (3)"); // autocommit is back
    // A second connection sees only committed rows, so its count of 2 proves that the insert of 3
    // was committed without a Transaction.
    odbc::Connection other;
    other.Open("DSN=MODULE MDB;");
    odbc::Statement s(other);
    s.ExecDirect("SELECT COUNT(*) FROM odbc_probe");
    ASSERT_TRUE(s.Fetch());
    EXPECT_EQ(s.GetInt(1), 2);
}

} // namespace
