// The generator's database helpers: a connection with a re-entrant lock of
// its own, a scoped hold on that lock, and a recordset that runs statements
// and hands out field values as 8-bit text. They stand on the ODBC layer and
// report failures as CAdoError, an HRESULT with a description.
#pragma once

#include "sync.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace odbc {
class Connection;
class OdbcError;
class Statement;
} // namespace odbc

using HRESULT_T = uint32_t;

constexpr HRESULT_T kHrUnspecified = 0x80004005;      // E_FAIL
constexpr HRESULT_T kHrInvalidPointer = 0x80004003;   // E_POINTER
constexpr HRESULT_T kHrInvalidArgument = 0x80070057;  // E_INVALIDARG
constexpr HRESULT_T kHrErrorsOccurred = 0x80040E21;   // a multiple-step operation failed
constexpr HRESULT_T kHrConnectionClosed = 0x800A0E7D; // closed or unusable connection
constexpr HRESULT_T kHrItemNotFound = 0x800A0CC1;     // no field of that name
constexpr HRESULT_T kHrNoCurrentRow = 0x800A0BCD;     // before the first or past the last row
constexpr HRESULT_T kHrObjectClosed = 0x800A0E78;     // the recordset holds no result
constexpr HRESULT_T kHrTypeMismatch = 0x80020005;     // a value is not of the needed type
constexpr HRESULT_T kHrNoTable = 0x80040E37;          // no such table
constexpr HRESULT_T kHrSyntax = 0x80040E14;           // the statement has an error
constexpr HRESULT_T kHrIntegrity = 0x80040E2F;        // a constraint was violated
constexpr HRESULT_T kHrDataValue = 0x80040E07;        // a value the column cannot take

class CAdoError : public std::runtime_error {
  public:
    CAdoError(HRESULT_T hr, const std::string& description)
        : std::runtime_error(description), m_hr(hr) {}
    HRESULT_T Error() const { return m_hr; }
    std::string Description() const { return what(); }

  private:
    HRESULT_T m_hr;
};

// The HRESULT for an ODBC failure; the ODBC text is the description. Only a
// lost link (SQL state class 08, or the driver reporting the connection
// dead) gives the connection-lost code; SQL state classes 42 (statement,
// table, column), 22 (data) and 23 (constraint) give their own codes, and
// any other failure of a statement is a failed command. A failed open is
// unspecified, as the ODBC provider reports it.
enum class AdoStep { Statement, Open };
CAdoError AdoErrorFrom(const odbc::OdbcError& error, AdoStep step = AdoStep::Statement);

// True for the three codes after which the connection counts as lost.
bool IsConnectionLostCode(HRESULT_T hr);

// The ODBC connection string a connection text stands for:
// "Provider=...;Data Source = X" is the data source X; a text naming a
// "Driver={...}" is an ODBC connection string as it stands.
std::string OdbcConnectionString(const std::string& connectionText);

// The text OpenDsn opens a data source with: the provider's text naming the
// data source alone, no user id or password. Raises CAdoError for a name
// that contains ';', '{' or '}'.
std::string DsnConnectionText(const std::string& dataSource);

// A value for a statement parameter.
struct AdoParam {
    enum class Kind { Text, Number, Null } kind = Kind::Null;
    std::string_view text;
    double number = 0;

    static AdoParam Text(std::string_view value) { return {Kind::Text, value, 0}; }
    static AdoParam Number(double value) { return {Kind::Number, {}, value}; }
    static AdoParam Null() { return {}; }
};

// What a statement run through CAdoConnection::Execute returned: its result
// rows, if any, readable through the statement.
class CAdoResult {
  public:
    CAdoResult(std::shared_ptr<odbc::Connection> connection);
    ~CAdoResult();
    odbc::Statement& Statement() { return *m_statement; }

  private:
    std::shared_ptr<odbc::Connection> m_connection; // outlives the statement
    std::unique_ptr<odbc::Statement> m_statement;
};

class CAdoConnection {
  public:
    CAdoConnection();
    virtual ~CAdoConnection();
    CAdoConnection(const CAdoConnection&) = delete;
    CAdoConnection& operator=(const CAdoConnection&) = delete;

    // 1 when opened; 0 when no connection object can be created. A failure
    // of the open itself raises CAdoError.
    virtual int OpenDsn(const std::string& dataSource, int32_t connectOptions);
    virtual int OpenSqlServer(const std::string& server, const std::string& database,
                              const std::string& user, const std::string& password);
    virtual int OpenMySql(const std::string& server, const std::string& database,
                          const std::string& user, const std::string& password);
    virtual void Close() noexcept;
    virtual void OnConnectionLost();
    // Runs a statement; an empty result when no connection object exists.
    // recordsAffected, when given, receives the rows a change touched.
    virtual std::shared_ptr<CAdoResult> Execute(const std::string& sql, long long* recordsAffected,
                                                int32_t options);
    virtual std::shared_ptr<odbc::Connection> GetConnection();
    virtual int32_t BeginTrans();
    virtual int32_t CommitTrans();
    virtual int32_t RollbackTrans() noexcept;

    int IsOpen() const;

    // The reconnect worker that OnConnectionLost wakes after closing; the
    // driver attaches none.
    std::function<void()> m_hReconnectThread;

    // The connection text of the last open, as formatted (tests check it).
    const std::string& ConnectionText() const { return m_strConnectionText; }

  private:
    friend class CAdoLock;
    // Shared with the recordsets' statements, so that closing the connection
    // while a statement still exists cannot leave that statement dangling.
    std::shared_ptr<odbc::Connection> m_pConnection;
    Mutex m_csLock{Mutex::Kind::Recursive};
    std::string m_strConnectionText;
    int32_t m_nTransLevel = 0;

    void DiscardConnection() noexcept;
    // True when the server says that this connection's texts are GBK.
    bool SpeaksGbk() noexcept;
    bool CreateConnection();
    void OpenText(const std::string& text, int loginTimeoutSeconds);
};

// A scoped hold on one connection's lock, bound now or later.
class CAdoLock {
  public:
    CAdoLock() = default;
    explicit CAdoLock(CAdoConnection* connection) { Bind(connection); }
    ~CAdoLock();
    CAdoLock(const CAdoLock&) = delete;
    CAdoLock& operator=(const CAdoLock&) = delete;

    void Bind(CAdoConnection* connection);

  private:
    CAdoConnection* m_pConn = nullptr;
};

// ADO's option, cursor and lock values the generator uses.
constexpr int32_t kAdCmdText = 1;
constexpr int32_t kAdOpenStatic = 3;
constexpr int32_t kAdLockOptimistic = 3;

class CAdoRecordset {
  public:
    explicit CAdoRecordset(CAdoConnection* connection);
    virtual ~CAdoRecordset();
    CAdoRecordset(const CAdoRecordset&) = delete;
    CAdoRecordset& operator=(const CAdoRecordset&) = delete;

    // 1 when the statement ran; 0 with no connection or no connection
    // object. A query's rows are taken as a static snapshot.
    int Open(const std::string& sql, int32_t options, int32_t cursorType, int32_t lockType);
    // The same with parameters bound to the statement's markers, in order.
    int Open(const std::string& sql, const std::vector<AdoParam>& params, int32_t options,
             int32_t cursorType, int32_t lockType);
    int IsEOF() const;
    int MoveFirst();
    int MoveNext();
    // 1 and the value as text; 0 and empty text for NULL.
    int GetFieldText(const std::string& field, std::string& out) const;
    void Close() noexcept;

  private:
    CAdoConnection* m_pAdoConn = nullptr;
    // The recordset object: present from construction until Close.
    struct Rows {
        std::vector<std::string> columns;
        std::vector<std::vector<std::optional<std::string>>> rows;
        size_t position = 0;
        bool open = false;
    };
    std::unique_ptr<Rows> m_pRecordset;
    // The latest statement, kept prepared: the generator runs one INSERT
    // text once per row with other values. The statement keeps its
    // connection object alive until Close, and goes first when both go.
    std::shared_ptr<odbc::Connection> m_pStatementConnection;
    std::unique_ptr<odbc::Statement> m_pStatement;
    std::string m_strStatementSql;
    CAdoLock m_lock;
};
