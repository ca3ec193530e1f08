// Our statement texts name tables and columns in brackets ([equip],
// [Value]), which the host's file databases and SQL Server take as quoted
// names. Servers of other kinds reject brackets; for them each bracketed name
// is given in the server's own identifier quote instead. Pure code on byte
// strings: the connection asks the driver once what it talks to.
#pragma once

#include <string>
#include <string_view>

namespace odbc {

struct SqlDialect {
    // Case that unquoted names are folded to, as the driver reports it; a
    // quoted name takes the same case so that it still finds the table or
    // column created without quotes.
    enum class Fold { Keep, Upper, Lower };

    // False: every text goes out exactly as written.
    bool rewriteBrackets = false;
    // The server's identifier quote; empty when it has none, and the name
    // then goes out bare.
    std::string quote;
    Fold fold = Fold::Keep;
    // A backslash inside a quoted text escapes the next byte (the default
    // of MySQL and MariaDB; PostgreSQL's standard texts take it literally).
    bool backslashEscapes = false;
};

// The dialect for what the driver reports: SQL_DBMS_NAME,
// SQL_IDENTIFIER_QUOTE_CHAR and SQL_IDENTIFIER_CASE (SQL_IC_UPPER 1,
// SQL_IC_LOWER 2, SQL_IC_SENSITIVE 3, SQL_IC_MIXED 4). Brackets are
// rewritten for PostgreSQL, MySQL and MariaDB only; every other data source
// gets the statements as they are written.
SqlDialect DialectFor(std::string_view dbmsName, std::string_view quoteChar, int identifierCase);

// The statement as this dialect needs it. Outside quoted texts and quoted
// names, "[name]" becomes the quoted, case-folded name ("]]" inside stands
// for one "]"); bare names, string literals, names already in double quotes
// or backticks, and both bytes of every GBK character stay as they are. A
// bracket that is never closed leaves the rest of the text unchanged, for
// the server to report.
std::string AdaptStatement(std::string_view sql, const SqlDialect& dialect);

} // namespace odbc
