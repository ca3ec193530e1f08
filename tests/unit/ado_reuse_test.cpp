// A recordset keeps its latest statement prepared and runs it again when the
// same text comes back: each run must still see its own values and the
// table as it stands, also across a reopened connection.
#include "ado.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Names(CAdoRecordset& rs) {
    std::string names, name;
    for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext()) {
        rs.GetFieldText("name", name);
        names += name + ";";
    }
    return names;
}

TEST(AdoStatementReuse, RepeatedTextsRunWithTheirOwnValues) {
    CAdoConnection conn;
    ASSERT_EQ(conn.OpenDsn("MODULE MDB", -1), 1);
    conn.Execute("DROP TABLE IF EXISTS ado_reuse", nullptr, 0);
    conn.Execute("CREATE TABLE ado_reuse (name VARCHAR(50), n INTEGER)", nullptr, 0);
    {
        CAdoRecordset writer(&conn);
        const std::string insert = "INSERT INTO ado_reuse (name, n) VALUES (?, ?)";
        for (int i = 1; i <= 3; ++i)
            ASSERT_EQ(writer.Open(insert,
                                  {AdoParam::Text("r" + std::to_string(i)), AdoParam::Number(i)},
                                  kAdCmdText, kAdOpenStatic, kAdLockOptimistic),
                      1);

        CAdoRecordset reader(&conn);
        const std::string select = "SELECT name FROM ado_reuse WHERE n >= ? ORDER BY n";
        ASSERT_EQ(reader.Open(select, {AdoParam::Number(2)}, kAdCmdText, kAdOpenStatic,
                              kAdLockOptimistic),
                  1);
        EXPECT_EQ(Names(reader), "r2;r3;");
        ASSERT_EQ(writer.Open(insert, {AdoParam::Text("r4"), AdoParam::Number(4)}, kAdCmdText,
                              kAdOpenStatic, kAdLockOptimistic),
                  1);
        ASSERT_EQ(reader.Open(select, {AdoParam::Number(3)}, kAdCmdText, kAdOpenStatic,
                              kAdLockOptimistic),
                  1);
        EXPECT_EQ(Names(reader), "r3;r4;");

        // The statement of the first connection must not be used on the second.
        ASSERT_EQ(conn.OpenDsn("MODULE MDB", -1), 1);
        ASSERT_EQ(reader.Open(select, {AdoParam::Number(4)}, kAdCmdText, kAdOpenStatic,
                              kAdLockOptimistic),
                  1);
        EXPECT_EQ(Names(reader), "r4;");
    }
    conn.Execute("DROP TABLE ado_reuse", nullptr, 0);
}

} // namespace
