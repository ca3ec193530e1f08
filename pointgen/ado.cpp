/*
 * Runs SQL over ODBC behind an interface shaped like ADO, with ODBC failures turned into CAdoError
 * codes. An Open method of the connection builds the connection text, makes a fresh
 * odbc::Connection and connects. Execute then returns a live result, while a recordset copies its
 * rows into memory and walks the copy. The mutex m_csLock is taken per call by Execute and the
 * connection's Open methods, but for its whole life by a recordset. When a statement finds the
 * link lost and a reconnect handler is set, the connection is closed and the handler called before
 * the error reaches the caller.
 */
#include "ado.h"

#include "odbc.h"

#if defined(_WIN32)
#include <windows.h> // sql.h needs the Windows base types
#endif
#include <sql.h>
#include <sqlext.h>

#include <cctype>
#include <cstdio>

namespace {

using odbc::EqualsNoCase;

bool ContainsNoCase(std::string_view text, std::string_view part) {
    if (part.size() > text.size()) return false;
    for (size_t i = 0; i + part.size() <= text.size(); ++i)
        if (EqualsNoCase(text.substr(i, part.size()), part)) return true;
    return false;
}

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// A value placed into a connection string as one attribute value, whatever
// it holds: braced, with closing braces doubled, when it could otherwise end
// the attribute or start another.
std::string AttributeValue(const std::string& value) {
    // Outer spaces also call for braces, as they could be trimmed away. The value a;b} becomes
    // {a;b}}}: its own brace doubled, then the closing one.
    if (value.find_first_of(";{}") == std::string::npos && Trimmed(value) == value) return value;
    std::string braced = "{";
    for (char c : value) {
        braced += c;
        if (c == '}') braced += '}';
    }
    return braced + "}";
}

// Fills each %s with the next value in turn. Inserted values are not scanned again, so a password
// that contains %s stays as it is; a %s with no value left is copied literally.
std::string Format(const char* pattern, std::initializer_list<std::string> values) {
    std::string out;
    auto next = values.begin();
    for (const char* p = pattern; *p; ++p) {
        if (p[0] == '%' && p[1] == 's' && next != values.end()) {
            out += *next++;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// Runs an ODBC operation and turns its failure into a CAdoError; the
// connection-lost hook runs first when asked for.
template <typename Fn>
auto Translated(CAdoConnection* lostHook, Fn&& fn, AdoStep step = AdoStep::Statement)
    -> decltype(fn()) {
    try {
        return fn();
    } catch (const odbc::OdbcError& e) {
        CAdoError error = AdoErrorFrom(e, step);
        // The hook only prepares for later calls: the failed operation is not repeated, and its
        // error is still thrown.
        if (lostHook && IsConnectionLostCode(error.Error())) lostHook->OnConnectionLost();
        throw error;
    } catch (const CAdoError& e) {
        if (lostHook && IsConnectionLostCode(e.Error())) lostHook->OnConnectionLost();
        throw;
    }
}

} // namespace

CAdoError AdoErrorFrom(const odbc::OdbcError& error, AdoStep step) {
    const std::string& state = error.SqlState();
    // A search from the end that may start only at position 0 is a prefix test: 22001 is in class
    // 22.
    const auto inClass = [&](const char* cls) { return state.rfind(cls, 0) == 0; };
    // A failed open has one code whatever its SQLSTATE, and IsConnectionLostCode counts that code
    // as a lost connection.
    if (step == AdoStep::Open) return CAdoError(kHrUnspecified, error.what());
    HRESULT_T hr = kHrSyntax;
    // The order matters: a lost link wins over the state, and the missing-table states 42S02 and
    // 42P01 must be tested before class 42, which would make them syntax errors. A state that
    // matches nothing keeps kHrSyntax.
    if (error.LinkLost())
        hr = kHrConnectionClosed;
    else if (state == "42S02" || state == "42P01")
        hr = kHrNoTable;
    else if (inClass("42") || state == "37000")
        hr = kHrSyntax;
    else if (inClass("22") || state == "07006")
        hr = kHrDataValue;
    else if (inClass("23"))
        hr = kHrIntegrity;
    return CAdoError(hr, error.what());
}

bool IsConnectionLostCode(HRESULT_T hr) {
    return hr == kHrUnspecified || hr == kHrErrorsOccurred || hr == kHrConnectionClosed;
}

std::string OdbcConnectionString(const std::string& connectionText) {
    // Text that is already ODBC passes unchanged. Splitting it at semicolons would break a braced
    // value that contains one.
    if (ContainsNoCase(connectionText, "Driver={")) return connectionText;
    std::string out;
    size_t pos = 0;
    // Translates one entry at a time: "Provider=MSDASQL.1;Persist Security Info=False;Data Source
    // = plant" loses its first two entries and becomes "DSN=plant".
    while (pos < connectionText.size()) {
        size_t end = connectionText.find(';', pos);
        if (end == std::string::npos) end = connectionText.size();
        const std::string_view entry(connectionText.data() + pos, end - pos);
        // After the last entry this is one past the size, which ends the loop.
        pos = end + 1;
        // Only the first equals sign divides the entry, so a value may contain more of them. An
        // entry without one, such as the empty one between two semicolons, is dropped.
        const size_t eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = Trimmed(entry.substr(0, eq));
        const std::string_view value = Trimmed(entry.substr(eq + 1));
        std::string odbcKey;
        if (EqualsNoCase(key, "Data Source"))
            odbcKey = "DSN";
        else if (EqualsNoCase(key, "User ID"))
            odbcKey = "UID";
        else if (EqualsNoCase(key, "Password"))
            odbcKey = "PWD";
        else if (EqualsNoCase(key, "Provider") || EqualsNoCase(key, "Persist Security Info"))
            continue; // properties of the provider itself, not of the data source
        else
            odbcKey = std::string(key);
        if (!out.empty()) out += ';';
        out += odbcKey + "=" + std::string(value);
    }
    return out;
}

// --- CAdoResult ---

CAdoResult::CAdoResult(std::shared_ptr<odbc::Connection> connection)
    : m_connection(std::move(connection)),
      m_statement(std::make_unique<odbc::Statement>(*m_connection)) {}

CAdoResult::~CAdoResult() = default;

// --- CAdoLock ---

void CAdoLock::Bind(CAdoConnection* connection) {
    // Binds once: a second call or a null connection changes nothing, so the destructor's single
    // Unlock matches the single Lock.
    if (m_pConn || !connection) return;
    connection->m_csLock.Lock();
    m_pConn = connection;
}

CAdoLock::~CAdoLock() {
    if (m_pConn) m_pConn->m_csLock.Unlock();
}

// --- CAdoConnection ---

CAdoConnection::CAdoConnection() = default;

CAdoConnection::~CAdoConnection() {
    CAdoConnection::Close();
}

void CAdoConnection::DiscardConnection() noexcept {
    // A transaction still open (its commit failed, say) must not hold the
    // database's locks after the connection is dropped.
    if (m_nTransLevel > 0) CAdoConnection::RollbackTrans();
    // Drops only this object's share. A result or recordset that still holds the connection keeps
    // it alive until it lets go.
    m_pConnection.reset();
    m_nTransLevel = 0;
}

bool CAdoConnection::CreateConnection() {
    // The old connection goes first, so a failure below leaves none rather than the previous one.
    DiscardConnection();
    try {
        m_pConnection = std::make_shared<odbc::Connection>();
    } catch (const std::exception&) {
        return false; // no driver manager: nothing to open with
    }
    return true;
}

void CAdoConnection::OpenText(const std::string& text, int loginTimeoutSeconds) {
    // Stored before the attempt, so the text remains after a failed open.
    m_strConnectionText = text;
    const std::string odbcText = OdbcConnectionString(text);
    // No hook is passed: a failed open is reported to the caller and does not call the reconnect
    // handler.
    Translated(
        nullptr,
        [&] {
            // ODBC applies the login timeout while connecting, so it must be set before Open. Zero
            // leaves the driver's default.
            if (loginTimeoutSeconds > 0) {
                // Best effort: a driver without the attribute keeps its default.
                SQLSetConnectAttr(
                    m_pConnection->Dbc(), SQL_ATTR_LOGIN_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(loginTimeoutSeconds)),
                    SQL_IS_UINTEGER);
            }
            m_pConnection->Open(odbcText);
        },
        AdoStep::Open);
}

std::string DsnConnectionText(const std::string& dataSource) {
    // A name that could end the attribute would let the caller rewrite the
    // rest of the connection text.
    if (!odbc::IsPlainDataSourceName(dataSource))
        throw CAdoError(kHrInvalidArgument,
                        "the data source name \"" + dataSource +
                            "\" contains ';', '{' or '}'; check the name of the ODBC data source");
    return Format("Provider=MSDASQL.1;Persist Security Info=False;Data Source = %s", {dataSource});
}

int CAdoConnection::OpenDsn(const std::string& dataSource, int32_t /*connectOptions*/) {
    CAdoLock lock(this);
    // Built before CreateConnection, so a refused name throws while the present connection is
    // still in place.
    const std::string text = DsnConnectionText(dataSource);
    // The result 0 means that no connection object could be made; a connection that fails to open
    // throws instead.
    if (!CreateConnection()) return 0;
    OpenText(text, 0);
    return 1;
}

int CAdoConnection::OpenSqlServer(const std::string& server, const std::string& database,
                                  const std::string& user, const std::string& password) {
    CAdoLock lock(this);
    const std::string text = Format("Driver={SQL Server};Server=%s;Uid=%s;Pwd=%s;Database=%s;",
                                    {AttributeValue(server), AttributeValue(user),
                                     AttributeValue(password), AttributeValue(database)});
    if (!CreateConnection()) return 0;
    // Waits at most two seconds for the login, if the driver honours the attribute.
    OpenText(text, 2);
    return 1;
}

int CAdoConnection::OpenMySql(const std::string& server, const std::string& database,
                              const std::string& user, const std::string& password) {
    CAdoLock lock(this);
    // Current connectors take the character set from the connection text
    // and refuse SET NAMES, which would leave their own idea of the
    // character set behind the server's.
    const std::string text = Format(
        "Driver={MySQL ODBC 3.51 Driver};Server=%s;Port=3306;Option=121072;Stmt=;Database=%s;"
        "Uid=%s;Pwd=%s;CHARSET=gbk",
        {AttributeValue(server), AttributeValue(database), AttributeValue(user),
         AttributeValue(password)});
    if (!CreateConnection()) return 0;
    OpenText(text, 0);
    // Execute locks m_csLock again while this method holds it, so the mutex must be recursive.
    try {
        Execute("SET NAMES 'gbk'", nullptr, 0x80);
    } catch (const CAdoError&) {
        // Refused, but harmless when the connection speaks GBK already.
        if (!SpeaksGbk()) throw;
    }
    return 1;
}

// Tells whether the server already uses gbk for the client, connection and result character sets;
// all three must match. An error, a missing result or no row counts as no, so OpenMySql then
// passes on the original refusal.
bool CAdoConnection::SpeaksGbk() noexcept {
    try {
        const std::shared_ptr<CAdoResult> result =
            Execute("SELECT @@character_set_client, @@character_set_connection, "
                    "@@character_set_results",
                    nullptr, 0);
        if (!result || !result->Statement().Fetch()) return false;
        for (int column = 1; column <= 3; ++column)
            if (!EqualsNoCase(result->Statement().GetText(column), "gbk")) return false;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void CAdoConnection::Close() noexcept {
    DiscardConnection();
}

int CAdoConnection::IsOpen() const {
    return m_pConnection && m_pConnection->IsOpen() ? 1 : 0;
}

void CAdoConnection::OnConnectionLost() {
    // Without a handler the connection is left as it is, and the caller sees only the error.
    if (!m_hReconnectThread) return;
    // Closed first, so the handler starts with no connection and no open transaction. Called from
    // Execute or a recordset, it runs with m_csLock held and must not wait for another thread that
    // needs this connection.
    Close();
    m_hReconnectThread();
}

std::shared_ptr<CAdoResult>
CAdoConnection::Execute(const std::string& sql, long long* recordsAffected, int32_t /*options*/) {
    if (!m_pConnection) return nullptr;
    CAdoLock lock(this);
    return Translated(this, [&] {
        // The result shares ownership of the connection, which therefore outlives a Close for as
        // long as the result exists.
        auto result = std::make_shared<CAdoResult>(m_pConnection);
        result->Statement().ExecDirect(sql);
        // Written only on success; after an error or without a connection the caller's variable is
        // unchanged.
        if (recordsAffected) *recordsAffected = result->Statement().RowCount();
        return result;
    });
}

std::shared_ptr<odbc::Connection> CAdoConnection::GetConnection() {
    return m_pConnection;
}

int32_t CAdoConnection::BeginTrans() {
    if (!m_pConnection) return 0;
    if (m_nTransLevel > 0)
        throw CAdoError(kHrUnspecified,
                        "a transaction is already active on this connection; nested "
                        "transactions are not supported");
    // ODBC has no begin call: with autocommit off, the next statement starts the transaction. The
    // level rises only once this has succeeded.
    Translated(nullptr, [&] { m_pConnection->SetAutoCommit(false); });
    m_nTransLevel = 1;
    return m_nTransLevel;
}

int32_t CAdoConnection::CommitTrans() {
    if (!m_pConnection) return 0;
    if (m_nTransLevel == 0)
        throw CAdoError(kHrUnspecified, "no transaction is active on this connection");
    Translated(nullptr, [&] {
        m_pConnection->Commit();
        // Cleared between the two calls on purpose. If Commit fails the level stays 1 and a
        // rollback is still possible; if only SetAutoCommit fails, the committed work no longer
        // counts as open.
        m_nTransLevel = 0;
        m_pConnection->SetAutoCommit(true);
    });
    return 0;
}

int32_t CAdoConnection::RollbackTrans() noexcept {
    if (!m_pConnection) return 0;
    // 1 means nothing was rolled back or the rollback failed; 0 means success, or no connection at
    // all.
    if (m_nTransLevel == 0) return 1;
    try {
        // Cleared before the attempt, so a failed rollback is not tried again when the connection
        // is discarded.
        m_nTransLevel = 0;
        m_pConnection->Rollback();
        m_pConnection->SetAutoCommit(true);
    } catch (...) {
        return 1;
    }
    return 0;
}

// --- CAdoRecordset ---

CAdoRecordset::CAdoRecordset(CAdoConnection* connection) : m_pAdoConn(connection) {
    if (!connection) return;
    // Held until the recordset is destroyed, even after Close, so other threads wait that long.
    // The thread that made the recordset must also destroy it, as a mutex is released by its
    // owner.
    m_lock.Bind(connection);
    m_pRecordset = std::make_unique<Rows>();
}

CAdoRecordset::~CAdoRecordset() {
    Close();
}

int CAdoRecordset::Open(const std::string& sql, int32_t options, int32_t cursorType,
                        int32_t lockType) {
    return Open(sql, {}, options, cursorType, lockType);
}

int CAdoRecordset::Open(const std::string& sql, const std::vector<AdoParam>& params,
                        int32_t /*options*/, int32_t /*cursorType*/, int32_t /*lockType*/) {
    if (!m_pAdoConn) return 0;
    std::shared_ptr<odbc::Connection> connection = m_pAdoConn->GetConnection();
    if (!connection) return 0;
    // Close is final: only the constructor makes the Rows object.
    if (!m_pRecordset) throw CAdoError(kHrInvalidPointer, "the recordset has been closed");
    Rows& rs = *m_pRecordset;
    // Old rows go before the statement runs, so a failure leaves no result instead of a stale one.
    if (rs.open) {
        rs = Rows{};
    }
    Translated(m_pAdoConn, [&] {
        // The same SQL on the same connection object reuses the prepared statement and only binds
        // anew. A reconnect makes another object, so the statement is prepared again there.
        if (m_pStatement && m_pStatementConnection == connection && m_strStatementSql == sql) {
            m_pStatement->ClearParams();
        } else {
            // The old statement goes before m_pStatementConnection is replaced, as that pointer
            // may be the last to keep its connection alive.
            m_pStatement.reset();
            m_strStatementSql.clear();
            m_pStatementConnection = connection;
            m_pStatement = std::make_unique<odbc::Statement>(*connection);
            m_pStatement->Prepare(sql);
            // Recorded only after Prepare succeeds, so a statement whose preparation failed is not
            // taken for a ready one.
            m_strStatementSql = sql;
        }
        odbc::Statement& statement = *m_pStatement;
        for (size_t i = 0; i < params.size(); ++i) {
            // ODBC numbers parameters from 1, so params[0] fills the first marker.
            const int index = static_cast<int>(i + 1);
            switch (params[i].kind) {
            case AdoParam::Kind::Text:
                statement.BindText(index, params[i].text);
                break;
            case AdoParam::Kind::Number:
                statement.BindDouble(index, params[i].number);
                break;
            case AdoParam::Kind::Null:
                statement.BindNull(index);
                break;
            }
        }
        statement.Execute();
        const int columns = statement.ColumnCount();
        // Leaves only the lambda: Open still returns 1, while IsEOF and the Move methods throw
        // kHrObjectClosed.
        if (columns == 0) return; // a change: no rows, the recordset stays closed
        Rows snapshot;
        for (int c = 1; c <= columns; ++c)
            snapshot.columns.push_back(statement.ColumnName(c));
        while (statement.Fetch()) {
            std::vector<std::optional<std::string>> row(columns);
            for (int c = 1; c <= columns; ++c) {
                std::string value;
                // A false result leaves the field without a value, which GetFieldText tells apart
                // from an empty text.
                if (statement.GetText(c, value)) row[c - 1] = std::move(value);
            }
            snapshot.rows.push_back(std::move(row));
        }
        // The rows are copied: a cursor left open would hold the database.
        statement.CloseCursor();
        snapshot.open = true;
        // Handed over only when complete: an error halfway through the fetch leaves the recordset
        // closed, not partly filled.
        rs = std::move(snapshot);
    });
    return 1;
}

int CAdoRecordset::IsEOF() const {
    if (!m_pRecordset) throw CAdoError(kHrInvalidPointer, "the recordset has been closed");
    const Rows& rs = *m_pRecordset;
    if (!rs.open)
        throw CAdoError(kHrObjectClosed,
                        "the recordset holds no result: the last statement returned no rows");
    // ADO's true is -1, not 1. An empty result is at its end at once, with position 0 and size 0.
    return rs.position >= rs.rows.size() ? -1 : 0;
}

int CAdoRecordset::MoveFirst() {
    if (!m_pRecordset) return 0;
    Rows& rs = *m_pRecordset;
    if (!rs.open)
        throw CAdoError(kHrObjectClosed,
                        "the recordset holds no result: the last statement returned no rows");
    // Returns 1 for an empty result too, so IsEOF must be asked before a field is read.
    rs.position = 0;
    return 1;
}

int CAdoRecordset::MoveNext() {
    if (!m_pRecordset) return 0;
    Rows& rs = *m_pRecordset;
    if (!rs.open)
        throw CAdoError(kHrObjectClosed,
                        "the recordset holds no result: the last statement returned no rows");
    // One step past the last row is allowed. With two rows the position goes 0, 1, 2; at 2 IsEOF
    // is true and another call throws.
    if (rs.position >= rs.rows.size())
        throw CAdoError(kHrNoCurrentRow, "the recordset is already past its last row");
    ++rs.position;
    return 1;
}

// Returns 1 with the text, or 0 with out emptied for a field without a value. An unknown field
// throws, so a misspelt name is not mistaken for a null.
int CAdoRecordset::GetFieldText(const std::string& field, std::string& out) const {
    if (!m_pRecordset) throw CAdoError(kHrInvalidPointer, "the recordset has been closed");
    const Rows& rs = *m_pRecordset;
    if (!rs.open) throw CAdoError(kHrObjectClosed, "the recordset holds no result to read from");
    if (rs.position >= rs.rows.size())
        throw CAdoError(kHrNoCurrentRow,
                        "the recordset has no current row to read \"" + field + "\" from");
    for (size_t c = 0; c < rs.columns.size(); ++c) {
        // Letter case is ignored, and of two columns with the same name the first is read.
        if (!EqualsNoCase(rs.columns[c], field)) continue;
        const std::optional<std::string>& value = rs.rows[rs.position][c];
        if (!value) {
            out.clear();
            return 0;
        }
        out = *value;
        return 1;
    }
    throw CAdoError(kHrItemNotFound,
                    "the result has no field \"" + field + "\"; check the columns of the table");
}

void CAdoRecordset::Close() noexcept {
    m_pRecordset.reset();
    // The statement is freed before the connection it runs on is released below.
    m_pStatement.reset();
    m_strStatementSql.clear();
    m_pStatementConnection.reset();
}
