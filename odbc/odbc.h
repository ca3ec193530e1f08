// A thin layer over the ANSI ODBC API: owned handles, bound parameters, and
// one exception type carrying the driver manager's diagnostics. Texts pass
// through as 8-bit bytes (GBK), never through a wide-character call.
#pragma once

#include "sql_dialect.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace odbc {

// ODBC keywords and column names compare without regard to ASCII case.
bool EqualsNoCase(std::string_view a, std::string_view b);

// The text with the value of every credential key (PWD=, UID= and their long
// forms PASSWORD=, USER=, USERNAME=) replaced by "***"; the rest of the text
// stays as it is.
std::string MaskCredentials(std::string_view text);

// A data source name that cannot rewrite the rest of a connection text:
// one without ';', '{' or '}'.
bool IsPlainDataSourceName(std::string_view name);

// Every failed ODBC call raises this. what() holds the operation and all
// diagnostic records; the connection's secrets never appear in it.
class OdbcError : public std::runtime_error {
  public:
    // connectionDead: the driver reported the connection dead after the failure.
    OdbcError(const std::string& text, std::string sqlState, int32_t nativeCode,
              bool connectionDead = false)
        : std::runtime_error(text), m_sqlState(std::move(sqlState)), m_nativeCode(nativeCode),
          m_linkLost(connectionDead || m_sqlState.rfind("08", 0) == 0) {}

    // Five-character state of the first diagnostic record ("IM002"), or
    // empty when the driver manager gave none.
    const std::string& SqlState() const { return m_sqlState; }
    int32_t NativeCode() const { return m_nativeCode; }
    // True when the connection is gone: a state of class 08, or the driver
    // reporting the link dead after the failure (how a server that dropped
    // the session shows, whatever state its driver gives).
    bool LinkLost() const { return m_linkLost; }

  private:
    std::string m_sqlState;
    int32_t m_nativeCode;
    bool m_linkLost;
};

// One ODBC handle of a given type, freed with its owner.
class Handle {
  public:
    Handle() = default;
    Handle(short type, void* handle) : m_type(type), m_handle(handle) {}
    ~Handle() { Reset(); }
    Handle(Handle&& other) noexcept;
    Handle& operator=(Handle&& other) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    void* Get() const { return m_handle; }
    short Type() const { return m_type; }
    void Reset() noexcept;

  private:
    short m_type = 0;
    void* m_handle = nullptr;
};

class Statement;

// An environment and one connection on it. Open takes an ODBC connection
// string ("DSN=...;UID=...;PWD=..."); every error text that this connection
// or its statements raise has its credential values masked. Close rolls back
// a transaction that is still open, so that no lock outlives the connection.
// Open also asks the driver which server it talks to; every statement text
// goes through Adapt, once per text (a prepared statement keeps its text).
class Connection {
  public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Time-outs in seconds for the next Open (login) and for the statements
    // made on this connection (query); 0 leaves the driver's own. A driver
    // that cannot take one keeps its own, silently: what each driver does
    // with them differs (a server-side time-out that a stopped server never
    // enforces, or none at all), so no caller may rely on them alone.
    void SetTimeouts(uint32_t loginSeconds, uint32_t querySeconds) {
        m_loginTimeoutS = loginSeconds;
        m_queryTimeoutS = querySeconds;
    }
    uint32_t QueryTimeout() const { return m_queryTimeoutS; }

    void Open(const std::string& connectionString);
    void Close() noexcept;
    bool IsOpen() const { return m_connected; }

    // Runs one statement without parameters or results.
    void Execute(const std::string& sql);

    void SetAutoCommit(bool on);
    void Commit();
    void Rollback();

    // Raises the diagnostics of a failed call on handle as an OdbcError.
    [[noreturn]] void Fail(const char* operation, short handleType, void* handle, short rc) const;

    void* Dbc() const { return m_dbc.Get(); }

    // The statement text as this data source needs it; unchanged for those
    // that take bracketed names.
    std::string Adapt(const std::string& sql) const;
    const SqlDialect& Dialect() const { return m_dialect; }

  private:
    // The diagnostic records of a failed call, masked, as " [state] text;..."
    static std::string Diagnostics(short handleType, void* handle, short rc,
                                   std::string* firstState = nullptr,
                                   int32_t* firstNative = nullptr);
    void LearnDialect() noexcept;

    Handle m_env;
    Handle m_dbc;
    bool m_connected = false;
    bool m_manualCommit = false; // autocommit is off: a transaction may be open
    std::string m_source;        // the data source's name, for messages
    uint32_t m_loginTimeoutS = 0;
    uint32_t m_queryTimeoutS = 0;
    SqlDialect m_dialect;
};

// Ends a transaction on scope exit: rolled back unless Commit ran.
// Autocommit is switched off for its lifetime and back on afterwards.
class Transaction {
  public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void Commit();

  private:
    Connection& m_connection;
    bool m_done = false;
};

// One statement on an open connection; it must not outlive the connection.
// Parameters are numbered from 1 and bound at execution, so their values
// may be set in any order and kept for the next execution. Columns are
// numbered from 1 and read in increasing order per row (ODBC's rule for
// SQLGetData).
class Statement {
  public:
    explicit Statement(Connection& connection);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void Prepare(const std::string& sql);
    void Execute(); // the prepared statement, with the current parameters
    void ExecDirect(const std::string& sql);

    void BindText(int index, std::string_view value);
    void BindInt(int index, int32_t value);
    void BindDouble(int index, double value);
    void BindNull(int index);
    void ClearParams();

    // Moves to the next row; false past the last row, or when the statement
    // returned no rows at all.
    bool Fetch();
    // Ends the current result so that the statement can run again.
    void CloseCursor() noexcept;

    int ColumnCount();
    std::string ColumnName(int column);
    // Column number of a name, compared without regard to ASCII case; 0 when
    // there is no such column.
    int FindColumn(std::string_view name);

    // Output columns bound once to storage of the caller's, which must stay
    // where it is until UnbindColumns or the statement's end: every Fetch
    // then fills them, without a driver call per column. The length slot
    // receives the value's size in bytes, kNullData for NULL, or kNoTotal
    // when the driver cannot tell; a text longer than size - 1 bytes is cut
    // to size - 1 bytes (the driver's cut, not a character boundary) and
    // terminated. Numbers are left as they were when the value is NULL.
    static constexpr intptr_t kNullData = -1;
    static constexpr intptr_t kNoTotal = -4;
    void BindTextColumn(int column, char* buffer, size_t size, intptr_t* length);
    void BindIntColumn(int column, int32_t* value, intptr_t* length);
    void BindByteColumn(int column, uint8_t* value, intptr_t* length);
    void UnbindColumns() noexcept;

    // Readers of the current row. NULL reads as empty text or 0; the text
    // reader returns false for NULL.
    bool GetText(int column, std::string& out);
    std::string GetText(int column);
    int32_t GetInt(int column);
    uint8_t GetByte(int column);
    double GetDouble(int column);

    // Rows changed by the last INSERT, UPDATE or DELETE; -1 when unknown.
    long long RowCount();

  private:
    struct Param;
    void BindAll();
    Param& Slot(int index);
    template <typename T> T GetFixed(int column, short cType);
    void BindColumn(int column, short cType, void* target, size_t size, intptr_t* length);

    Connection& m_connection;
    Handle m_stmt;
    std::vector<Param> m_params;
    bool m_hasCursor = false;
    // Columns of the current result, asked once per result: -1 until then.
    int m_resultColumns = -1;
};

} // namespace odbc
