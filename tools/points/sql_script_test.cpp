// The statements that zorwex-points --load refuses: by the words a
// statement starts with, in any letter case, after the comments the split
// leaves out.
#include "tools/points/sql_script.h"

#include <gtest/gtest.h>

namespace {

using points::RefusedStatement;
using points::ScriptRefusal;

// The texts go straight to RefusedStatement, without SplitSqlScript, so no row holds a comment or
// a closing ";". The SET rows follow its scope loop: "set @@session.autocommit = 1" gives the
// words SET, @@SESSION.AUTOCOMMIT and 1, and the second loses "@@" and then "SESSION." to become
// AUTOCOMMIT. In "SET SESSION autocommit=1" the scope is a word of its own, and the loop goes on
// to the third.
TEST(ScriptStatements, TransactionControlAndOtherDatabasesAreRefused) {
    // The None rows pass for different reasons: in "UPDATE t SET autocommit = 1" the first word is
    // not SET, so the name is not looked at, and 'COMMIT' begins with a quote, not with a word.
    const struct {
        const char* text;
        ScriptRefusal refusal;
    } cases[] = {
        {"COMMIT", ScriptRefusal::Transaction},
        {"\n  commit work", ScriptRefusal::Transaction},
        {"End", ScriptRefusal::Transaction},
        {"END TRANSACTION", ScriptRefusal::Transaction},
        {"ROLLBACK TO SAVEPOINT a", ScriptRefusal::Transaction},
        {"BEGIN IMMEDIATE", ScriptRefusal::Transaction},
        {"SAVEPOINT a", ScriptRefusal::Transaction},
        {"RELEASE a", ScriptRefusal::Transaction},
        {"ABORT", ScriptRefusal::Transaction},
        {"START TRANSACTION", ScriptRefusal::Transaction},
        {"PREPARE TRANSACTION 'x'", ScriptRefusal::Transaction},
        {"XA START 'x'", ScriptRefusal::Transaction},
        {"SET autocommit = 1", ScriptRefusal::Transaction},
        {"SET SESSION autocommit=1", ScriptRefusal::Transaction},
        {"set @@session.autocommit = 1", ScriptRefusal::Transaction},
        {"ATTACH DATABASE 'x.db' AS x", ScriptRefusal::Outside},
        {"detach x", ScriptRefusal::Outside},
        {"PRAGMA foreign_keys = OFF", ScriptRefusal::Outside},
        // What a template script holds, and words that only begin alike.
        {"INSERT INTO t VALUES ('COMMIT')", ScriptRefusal::None},
        {"CREATE TABLE commits (x INTEGER)", ScriptRefusal::None},
        {"DELETE FROM ends", ScriptRefusal::None},
        {"ENDPOINT", ScriptRefusal::None},
        {"BEGINNING", ScriptRefusal::None},
        {"START SLAVE", ScriptRefusal::None},
        {"SET client_encoding TO 'GBK'", ScriptRefusal::None},
        {"UPDATE t SET autocommit = 1", ScriptRefusal::None},
        {"'COMMIT'", ScriptRefusal::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RefusedStatement(c.text), c.refusal) << c.text;
}

} // namespace
