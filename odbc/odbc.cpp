/*
 * Wraps the ODBC C API in owning objects and turns driver failures into OdbcError exceptions whose
 * text has its credentials masked. A Connection allocates its handles on construction, connects in
 * Open, and there learns the SQL dialect by which statement texts are adapted. A Statement only
 * stores the values given to its parameter calls; BindAll hands them to the driver just before an
 * execution, and Fetch then walks the rows. Statement and Transaction hold a reference to their
 * Connection, which must outlive them.
 */
#include "odbc.h"

// The unsuffixed ODBC functions are the 8-bit ones on every driver manager,
// and the only ones that Wine's ODBC32 forwards; the wide ones would re-encode
// GBK texts.
#undef UNICODE
#undef _UNICODE
#if defined(_WIN32)
#include <windows.h> // sql.h needs the Windows base types
#endif
#include <sql.h>
#include <sqlext.h>

#include "driver_manager.h"
#include "system_log.h"

#include <cctype>
#include <cstring>
#include <type_traits>

namespace odbc {

// The length test comes first, so one index serves both texts. The casts matter because tolower is
// undefined for negative values, which GBK bytes become where char is signed.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

namespace {

// SQL_NO_DATA does not count as success here, so Execute, ExecDirect, Fetch and GetText, for which
// it is a normal outcome, test for it before they ask this.
bool Ok(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// The keys whose values are credentials in a connection string.
constexpr const char* kCredentialKeys[] = {"PWD", "PASSWORD", "UID", "USER", "USERNAME"};

bool IsKeyCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The length of the credential key that starts at text[at] and is followed
// by "=" (blanks allowed around the key), 0 when none does; the key must not
// continue a longer word.
size_t CredentialKeyAt(std::string_view text, size_t at, size_t& valueStart) {
    if (at > 0 && IsKeyCharacter(text[at - 1])) return 0;
    for (const char* key : kCredentialKeys) {
        const size_t n = std::strlen(key);
        if (at + n > text.size() || !EqualsNoCase(text.substr(at, n), key)) continue;
        size_t i = at + n;
        while (i < text.size() && text[i] == ' ')
            ++i;
        // The test for "=" makes the order of the key list irrelevant: in "USERNAME=x" the key
        // USER fits first, but "N" follows it, so the loop goes on to USERNAME.
        if (i < text.size() && text[i] == '=') {
            valueStart = i + 1;
            return n;
        }
    }
    return 0;
}

// Where the value that starts at from ends: a braced value at its closing
// brace (a doubled brace stands for one), any other at the next ";" or line
// end.
size_t ValueEnd(std::string_view text, size_t from) {
    size_t i = from;
    while (i < text.size() && text[i] == ' ')
        ++i;
    if (i < text.size() && text[i] == '{') {
        for (++i; i < text.size(); ++i) {
            if (text[i] != '}') continue;
            // In "{a}}b};X" the pair at offsets 2 and 3 is skipped and the brace at 5 closes the
            // value, so 6 is returned.
            if (i + 1 < text.size() && text[i + 1] == '}') {
                ++i;
                continue;
            }
            return i + 1;
        }
        // Without a closing brace the whole rest counts as the value, so masking hides too much
        // rather than too little.
        return text.size();
    }
    // Blanks do not end an unbraced value: all of "a b" in "PWD=a b;" belongs to it.
    while (i < text.size() && text[i] != ';' && text[i] != '\n' && text[i] != '\r')
        ++i;
    return i;
}

// The value of one key of a connection string, the key without regard to
// case; empty when the string has none.
std::string ConnectionValueOf(const std::string& connectionString, const char* wanted);

// The database file that a connection string itself names (SQLite's
// Database=, Access' DBQ=), for messages; empty when it names none.
std::string DatabaseFileOf(const std::string& connectionString) {
    // An empty value counts as absent, so "DATABASE=;DBQ=x.mdb" yields x.mdb.
    for (const char* key : {"DATABASE", "DBQ"}) {
        const std::string value = ConnectionValueOf(connectionString, key);
        if (!value.empty()) return value;
    }
    return std::string();
}

// The data source that a connection string names, for messages; empty when
// it names none.
std::string DataSourceOf(const std::string& connectionString) {
    return ConnectionValueOf(connectionString, "DSN");
}

// Walks the pieces between semicolons and returns the value of the first matching key; pieces
// without "=" are skipped. Blanks are trimmed from the key but not from the value: " dsn = Plant"
// gives " Plant" for DSN.
std::string ConnectionValueOf(const std::string& connectionString, const char* wanted) {
    size_t pos = 0;
    while (pos < connectionString.size()) {
        size_t end = connectionString.find(';', pos);
        if (end == std::string::npos) end = connectionString.size();
        const std::string_view entry(connectionString.data() + pos, end - pos);
        const size_t eq = entry.find('=');
        if (eq != std::string_view::npos) {
            std::string_view key = entry.substr(0, eq);
            while (!key.empty() && key.front() == ' ')
                key.remove_prefix(1);
            while (!key.empty() && key.back() == ' ')
                key.remove_suffix(1);
            if (EqualsNoCase(key, wanted)) return std::string(entry.substr(eq + 1));
        }
        pos = end + 1;
    }
    return {};
}

} // namespace

// A semicolon would end the DSN entry early and braces have a quoting role in connection strings.
// An empty name passes this test.
bool IsPlainDataSourceName(std::string_view name) {
    return name.find_first_of(";{}") == std::string_view::npos;
}

// Copies the stretches between credential values and puts three stars in place of each value, so
// "DSN=a;PWD=x;Y=1" becomes "DSN=a;PWD=***;Y=1". Here copied marks how far the input has been
// dealt with; the text after the last value is appended at the end.
std::string MaskCredentials(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        size_t valueStart = 0;
        if (CredentialKeyAt(text, at, valueStart) == 0) continue;
        const size_t end = ValueEnd(text, valueStart);
        out.append(text.substr(copied, valueStart - copied));
        // An empty value gets no stars, so the output still shows that none was given.
        if (end > valueStart) out += "***";
        copied = end;
        // The loop's own increment then lands on end. Scanning inside the value would find keys in
        // it and move copied backwards.
        at = end > at ? end - 1 : at;
    }
    out.append(text.substr(copied));
    return out;
}

// --- Handle ---

Handle::Handle(Handle&& other) noexcept : m_type(other.m_type), m_handle(other.m_handle) {
    // The source gives up the handle, so exactly one object remains to free it.
    other.m_handle = nullptr;
}

Handle& Handle::operator=(Handle&& other) noexcept {
    if (this != &other) {
        // The handle held so far is freed before the new one is taken. The self-assignment test
        // above keeps this from freeing the very handle that is to be kept.
        Reset();
        m_type = other.m_type;
        m_handle = other.m_handle;
        other.m_handle = nullptr;
    }
    return *this;
}

void Handle::Reset() noexcept {
    // Setting the member to null afterwards makes a repeated call do nothing.
    if (m_handle) SQLFreeHandle(m_type, m_handle);
    m_handle = nullptr;
}

// --- Connection ---

Connection::Connection() {
    KeepDriverManagerLoaded();
    SQLHANDLE env = SQL_NULL_HANDLE;
    // On failure there is no handle to read diagnostics from, hence the fixed text and empty state
    // instead of a call to Fail.
    if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        throw OdbcError(
            "ODBC: cannot allocate an environment (is an ODBC driver manager installed?)", "", 0);
    // The member takes ownership before the next step that can throw: a constructor that throws
    // still destroys the members already built, which a bare local handle would not survive.
    m_env = Handle(SQL_HANDLE_ENV, env);
    // ODBC wants the version declared before a connection is allocated on the environment. The
    // number itself travels in the pointer argument.
    SQLRETURN rc =
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                      reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(SQL_OV_ODBC3)), 0);
    if (!Ok(rc)) Fail("setting the ODBC version", SQL_HANDLE_ENV, env, rc);
    SQLHANDLE dbc = SQL_NULL_HANDLE;
    rc = SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    if (!Ok(rc)) Fail("allocating a connection", SQL_HANDLE_ENV, env, rc);
    m_dbc = Handle(SQL_HANDLE_DBC, dbc);
}

Connection::~Connection() {
    // The disconnect has to come before the members are destroyed, because ODBC refuses to free a
    // connection handle that is still connected.
    Close();
}

void Connection::Open(const std::string& connectionString) {
    // Lets one object be opened repeatedly, as the same connection handle is used again.
    Close();
    m_source = DataSourceOf(connectionString);
    // SQLDriverConnect takes a non-const buffer, and a copy of our own can be wiped after the
    // call.
    std::vector<SQLCHAR> in(connectionString.begin(), connectionString.end());
    in.push_back(0);
    SQLCHAR out[1024];
    SQLSMALLINT outLen = 0;
    // The login timeout only takes effect when set before connecting. Its result is ignored, so a
    // driver without support for it still connects; 0 leaves the driver's default.
    if (m_loginTimeoutS > 0)
        SQLSetConnectAttr(m_dbc.Get(), SQL_ATTR_LOGIN_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(m_loginTimeoutS)), 0);
    const SQLRETURN rc =
        SQLDriverConnect(m_dbc.Get(), nullptr, in.data(), static_cast<SQLSMALLINT>(in.size() - 1),
                         out, sizeof out, &outLen, SQL_DRIVER_NOPROMPT);
    // Both buffers are wiped before the result is examined, since Fail leaves by an exception. The
    // completed string that the driver returns can hold the credential too.
    std::memset(in.data(), 0, in.size()); // the string carries the credential
    std::memset(out, 0, sizeof out);
    if (!Ok(rc)) {
        // A driver's own text often names neither ("connect failed (native
        // 14)" for a SQLite file whose folder is missing): say where.
        std::string where = "connecting to the data source";
        if (!m_source.empty()) where += " \"" + m_source + "\"";
        const std::string file = DatabaseFileOf(connectionString);
        if (!file.empty()) where += " (database " + file + ")";
        Fail(where.c_str(), SQL_HANDLE_DBC, m_dbc.Get(), rc);
    }
    // Set only now, so that a failed connect makes Fail skip its question about a dead connection
    // and leaves Close with nothing to do.
    m_connected = true;
    LearnDialect();
}

void Connection::LearnDialect() noexcept {
    // A driver that cannot say what it is gets the texts as they are.
    SQLCHAR name[128] = {0};
    SQLCHAR quote[8] = {0};
    SQLUSMALLINT identifierCase = 0;
    SQLSMALLINT length = 0;
    // Each item that cannot be had falls back to empty or 0 by itself, and the others are still
    // used.
    if (!Ok(SQLGetInfo(m_dbc.Get(), SQL_DBMS_NAME, name, sizeof name, &length))) name[0] = 0;
    if (!Ok(SQLGetInfo(m_dbc.Get(), SQL_IDENTIFIER_QUOTE_CHAR, quote, sizeof quote, &length)))
        quote[0] = 0;
    if (!Ok(SQLGetInfo(m_dbc.Get(), SQL_IDENTIFIER_CASE, &identifierCase, sizeof identifierCase,
                       &length)))
        identifierCase = 0;
    m_dialect = DialectFor(reinterpret_cast<const char*>(name),
                           reinterpret_cast<const char*>(quote), identifierCase);
}

std::string Connection::Adapt(const std::string& sql) const {
    return m_dialect.rewriteBrackets ? AdaptStatement(sql, m_dialect) : sql;
}

void Connection::Close() noexcept {
    if (!m_connected) return;
    // Cleared before the disconnect is tried, so the object counts as closed even if the driver
    // refuses, and a second Close returns at once.
    m_connected = false;
    // The next Open may reach another kind of database, whose statements must not be adapted by
    // the old rules.
    m_dialect = SqlDialect{};
    void* const dbc = m_dbc.Get();
    // A transaction left open (a failed commit, say) would keep the
    // connection, and with it the database's locks, for the life of the
    // process: it is rolled back before the disconnect.
    if (m_manualCommit) SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
    SQLRETURN rc = SQLDisconnect(dbc);
    if (!Ok(rc)) {
        // The driver still counts a transaction as open (state 25000).
        SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
        rc = SQLDisconnect(dbc);
    }
    m_manualCommit = false;
    if (Ok(rc)) return;
    // Building the message allocates, and an exception that left this noexcept function would end
    // the process.
    try {
        SystemLog("ODBC: the connection to the data source \"" + m_source +
                  "\" could not be closed and stays open until the process ends, which may "
                  "keep the database locked:" +
                  Diagnostics(SQL_HANDLE_DBC, dbc, rc));
    } catch (...) {
        // Out of memory: the line is lost, the caller goes on.
    }
}

void Connection::Execute(const std::string& sql) {
    // The statement lives for this call only, so rows that the text produces are discarded with
    // it.
    Statement statement(*this);
    statement.ExecDirect(sql);
}

void Connection::SetAutoCommit(bool on) {
    const SQLRETURN rc = SQLSetConnectAttr(m_dbc.Get(), SQL_ATTR_AUTOCOMMIT,
                                           reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(
                                               on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                                           SQL_IS_UINTEGER);
    if (!Ok(rc)) Fail("switching autocommit", SQL_HANDLE_DBC, m_dbc.Get(), rc);
    // Follows the driver's mode only after the switch succeeded; Close relies on it to decide
    // whether to roll back.
    m_manualCommit = !on;
}

void Connection::Commit() {
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, m_dbc.Get(), SQL_COMMIT);
    if (!Ok(rc)) Fail("committing", SQL_HANDLE_DBC, m_dbc.Get(), rc);
}

void Connection::Rollback() {
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, m_dbc.Get(), SQL_ROLLBACK);
    if (!Ok(rc)) Fail("rolling back", SQL_HANDLE_DBC, m_dbc.Get(), rc);
}

std::string Connection::Diagnostics(short handleType, void* handle, short rc,
                                    std::string* firstState, int32_t* firstNative) {
    std::string text;
    bool any = false;
    // The limit ends the loop even with a driver that never reports the end of its records.
    for (SQLSMALLINT record = 1; record <= 16; ++record) {
        SQLCHAR state[6] = {0};
        SQLINTEGER native = 0;
        SQLCHAR message[SQL_MAX_MESSAGE_LENGTH + 1] = {0};
        SQLSMALLINT length = 0;
        // A message too long for the buffer is cut and returned with SQL_SUCCESS_WITH_INFO, so it
        // is still used.
        const SQLRETURN d = SQLGetDiagRec(handleType, handle, record, state, &native, message,
                                          sizeof message, &length);
        if (!Ok(d)) break;
        const std::string stateText(reinterpret_cast<const char*>(state));
        // Only the first record fills the optional outputs, which stay untouched when there is
        // none.
        if (!any) {
            if (firstState) *firstState = stateText;
            if (firstNative) *firstNative = static_cast<int32_t>(native);
        }
        any = true;
        text += " [" + stateText + "] ";
        text += reinterpret_cast<const char*>(message);
        if (native != 0) text += " (native " + std::to_string(native) + ")";
        text += ";";
    }
    // Every record ends in ";", and the last one is dropped: one record reads " [42000] syntax
    // error (native 7)". The leading blank follows the colon with which the callers end their own
    // text.
    if (!any)
        text += " no diagnostics (return code " + std::to_string(rc) + ")";
    else
        text.pop_back();
    // A driver may echo the connection string.
    return MaskCredentials(text);
}

// Never returns normally, so callers need no exit after it.
void Connection::Fail(const char* operation, short handleType, void* handle, short rc) const {
    std::string firstState;
    int32_t firstNative = 0;
    const std::string text = std::string("ODBC error while ") + operation + ":" +
                             Diagnostics(handleType, handle, rc, &firstState, &firstNative);
    // Asked only after the diagnostics are read: a call on the connection
    // handle clears its records.
    bool dead = false;
    // States that begin with 08 are connection errors in themselves, so the driver is asked only
    // for others; dead stays false for class 08, where the state already tells.
    if (m_connected && firstState.rfind("08", 0) != 0) {
        SQLUINTEGER state = SQL_CD_FALSE;
        dead = Ok(SQLGetConnectAttr(m_dbc.Get(), SQL_ATTR_CONNECTION_DEAD, &state, 0, nullptr)) &&
               state == SQL_CD_TRUE;
    }
    throw OdbcError(text, firstState, firstNative, dead);
}

// --- Transaction ---

Transaction::Transaction(Connection& connection) : m_connection(connection) {
    // If this throws, no Transaction exists and its destructor does not run.
    m_connection.SetAutoCommit(false);
}

Transaction::~Transaction() {
    try {
        // The rollback must come first, because ODBC commits an open transaction when autocommit
        // is switched on. If the rollback throws, autocommit stays off and Close rolls back again
        // before it disconnects.
        if (!m_done) m_connection.Rollback();
        m_connection.SetAutoCommit(true);
    } catch (const OdbcError&) {
        // The connection is failing already; the caller reports the first error.
    }
}

void Transaction::Commit() {
    // A commit that throws leaves m_done false, so the destructor rolls back.
    m_connection.Commit();
    m_done = true;
}

// --- Statement ---

struct Statement::Param {
    // The driver receives the addresses of these members in BindAll and reads them when the
    // statement runs, so a Param must neither move nor change in between. kNone marks a number
    // that has no value yet.
    enum Kind { kNone, kNull, kText, kInt, kDouble } kind = kNone;
    std::string text;
    SQLINTEGER integer = 0;
    double real = 0;
    SQLLEN indicator = 0;
};

Statement::Statement(Connection& connection) : m_connection(connection) {
    SQLHANDLE stmt = SQL_NULL_HANDLE;
    const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, connection.Dbc(), &stmt);
    if (!Ok(rc)) connection.Fail("allocating a statement", SQL_HANDLE_DBC, connection.Dbc(), rc);
    m_stmt = Handle(SQL_HANDLE_STMT, stmt);
    // A timeout of 0 leaves the driver's default, and a driver that refuses the attribute runs
    // without one.
    if (const uint32_t seconds = connection.QueryTimeout())
        SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(seconds)), 0);
}

Statement::~Statement() {
    CloseCursor();
}

void Statement::Prepare(const std::string& statement) {
    // ODBC refuses to prepare on a statement whose cursor is open. Parameter values stored earlier
    // are kept.
    CloseCursor();
    const std::string adapted = m_connection.Adapt(statement);
    std::vector<SQLCHAR> text(adapted.begin(), adapted.end());
    text.push_back(0);
    const SQLRETURN rc =
        SQLPrepare(m_stmt.Get(), text.data(), static_cast<SQLINTEGER>(text.size() - 1));
    if (!Ok(rc)) m_connection.Fail("preparing a statement", SQL_HANDLE_STMT, m_stmt.Get(), rc);
}

void Statement::Execute() {
    CloseCursor();
    // Binding anew at each execution lets the caller change single values between runs of one
    // prepared statement.
    BindAll();
    const SQLRETURN rc = SQLExecute(m_stmt.Get());
    if (rc == SQL_NO_DATA) return; // a change that touched no row
    if (!Ok(rc)) m_connection.Fail("executing a statement", SQL_HANDLE_STMT, m_stmt.Get(), rc);
    // Also set for statements that return no rows; Fetch tells them apart by their column count.
    m_hasCursor = true;
}

void Statement::ExecDirect(const std::string& statement) {
    CloseCursor();
    // Stored parameter values apply to a direct execution as well.
    BindAll();
    const std::string adapted = m_connection.Adapt(statement);
    std::vector<SQLCHAR> text(adapted.begin(), adapted.end());
    text.push_back(0);
    const SQLRETURN rc =
        SQLExecDirect(m_stmt.Get(), text.data(), static_cast<SQLINTEGER>(text.size() - 1));
    if (rc == SQL_NO_DATA) return;
    if (!Ok(rc)) m_connection.Fail("executing a statement", SQL_HANDLE_STMT, m_stmt.Get(), rc);
    m_hasCursor = true;
}

Statement::Param& Statement::Slot(int index) {
    if (index < 1 || index > 1000) throw std::out_of_range("ODBC parameter number out of range");
    // Binding number 3 first creates slots 1 and 2 as kNone, and BindAll throws if they are still
    // unset. Growth may move the slots, which does no harm because BindAll passes their addresses
    // afresh before a run.
    if (m_params.size() < static_cast<size_t>(index)) m_params.resize(index);
    return m_params[index - 1];
}

void Statement::BindText(int index, std::string_view value) {
    Param& p = Slot(index);
    p.kind = Param::kText;
    // The text is copied, so the caller's buffer may go before the execution.
    p.text.assign(value.data(), value.size());
}

void Statement::BindInt(int index, int32_t value) {
    Param& p = Slot(index);
    p.kind = Param::kInt;
    p.integer = value;
}

void Statement::BindDouble(int index, double value) {
    Param& p = Slot(index);
    p.kind = Param::kDouble;
    p.real = value;
}

void Statement::BindNull(int index) {
    Slot(index).kind = Param::kNull;
}

void Statement::ClearParams() {
    m_params.clear();
    // The driver's bindings point into the slots just destroyed, so they must go as well.
    SQLFreeStmt(m_stmt.Get(), SQL_RESET_PARAMS);
}

void Statement::BindAll() {
    // Removes bindings left from an earlier run before the current ones are made.
    SQLFreeStmt(m_stmt.Get(), SQL_RESET_PARAMS);
    for (size_t i = 0; i < m_params.size(); ++i) {
        Param& p = m_params[i];
        const auto number = static_cast<SQLUSMALLINT>(i + 1);
        SQLRETURN rc = SQL_SUCCESS;
        switch (p.kind) {
        case Param::kNone:
            throw std::logic_error("ODBC parameter " + std::to_string(i + 1) + " has no value");
        case Param::kNull:
            p.indicator = SQL_NULL_DATA;
            rc = SQLBindParameter(m_stmt.Get(), number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1,
                                  0, nullptr, 0, &p.indicator);
            break;
        case Param::kText:
            // The length is passed explicitly in bytes, so zero bytes inside the text do not cut
            // it, and an empty text stays distinct from null. The declared column size is at least
            // 1 because drivers may reject a VARCHAR of size 0.
            p.indicator = static_cast<SQLLEN>(p.text.size());
            rc = SQLBindParameter(m_stmt.Get(), number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                  p.text.empty() ? 1 : p.text.size(), 0,
                                  const_cast<char*>(p.text.data()),
                                  static_cast<SQLLEN>(p.text.size()), &p.indicator);
            break;
        case Param::kInt:
            p.indicator = 0;
            rc = SQLBindParameter(m_stmt.Get(), number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER,
                                  0, 0, &p.integer, 0, &p.indicator);
            break;
        case Param::kDouble:
            p.indicator = 0;
            rc = SQLBindParameter(m_stmt.Get(), number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE,
                                  0, 0, &p.real, 0, &p.indicator);
            break;
        }
        if (!Ok(rc)) m_connection.Fail("binding a parameter", SQL_HANDLE_STMT, m_stmt.Get(), rc);
    }
}

bool Statement::Fetch() {
    if (!m_hasCursor) return false;
    // The count is asked once per execution, -1 meaning not yet known. With 0 columns, as after an
    // INSERT, the answer is false instead of the cursor error that SQLFetch would give.
    if (m_resultColumns < 0) {
        SQLSMALLINT columns = 0;
        m_resultColumns = Ok(SQLNumResultCols(m_stmt.Get(), &columns)) ? columns : 0;
    }
    if (m_resultColumns == 0) return false;
    const SQLRETURN rc = SQLFetch(m_stmt.Get());
    if (rc == SQL_NO_DATA) return false;
    if (!Ok(rc)) m_connection.Fail("fetching a row", SQL_HANDLE_STMT, m_stmt.Get(), rc);
    return true;
}

void Statement::CloseCursor() noexcept {
    // SQL_CLOSE drops only the pending rows; the prepared text and the bindings survive for the
    // next execution.
    if (m_hasCursor && m_stmt.Get()) SQLFreeStmt(m_stmt.Get(), SQL_CLOSE);
    m_hasCursor = false;
    m_resultColumns = -1;
}

// The length slots are handed to the driver as SQLLEN.
static_assert(sizeof(SQLLEN) == sizeof(intptr_t) && std::is_signed<SQLLEN>::value,
              "SQLLEN must match intptr_t");
// Lets callers compare a length slot with the class's own constants.
static_assert(Statement::kNullData == SQL_NULL_DATA && Statement::kNoTotal == SQL_NO_TOTAL,
              "length markers must match the driver manager's");

// The driver keeps both addresses and writes through them at each Fetch, so target and length must
// stay valid until UnbindColumns or the end of the statement.
void Statement::BindColumn(int column, short cType, void* target, size_t size, intptr_t* length) {
    if (column < 1 || column > 1000) throw std::out_of_range("ODBC column number out of range");
    const SQLRETURN rc = SQLBindCol(m_stmt.Get(), static_cast<SQLUSMALLINT>(column), cType, target,
                                    static_cast<SQLLEN>(size), reinterpret_cast<SQLLEN*>(length));
    if (!Ok(rc)) m_connection.Fail("binding a result column", SQL_HANDLE_STMT, m_stmt.Get(), rc);
}

void Statement::BindTextColumn(int column, char* buffer, size_t size, intptr_t* length) {
    // The size includes the terminating zero: a buffer of 10 holds at most 9 bytes of text.
    if (buffer == nullptr || size < 1) throw std::invalid_argument("ODBC text column needs room");
    BindColumn(column, SQL_C_CHAR, buffer, size, length);
}

void Statement::BindIntColumn(int column, int32_t* value, intptr_t* length) {
    static_assert(sizeof(SQLINTEGER) == sizeof(int32_t), "SQL_C_SLONG is 32 bits");
    BindColumn(column, SQL_C_SLONG, value, sizeof *value, length);
}

void Statement::BindByteColumn(int column, uint8_t* value, intptr_t* length) {
    BindColumn(column, SQL_C_UTINYINT, value, sizeof *value, length);
}

void Statement::UnbindColumns() noexcept {
    if (m_stmt.Get()) SQLFreeStmt(m_stmt.Get(), SQL_UNBIND);
}

int Statement::ColumnCount() {
    SQLSMALLINT columns = 0;
    const SQLRETURN rc = SQLNumResultCols(m_stmt.Get(), &columns);
    if (!Ok(rc)) m_connection.Fail("counting columns", SQL_HANDLE_STMT, m_stmt.Get(), rc);
    return columns;
}

std::string Statement::ColumnName(int column) {
    SQLCHAR name[256] = {0};
    SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    const SQLRETURN rc = SQLDescribeCol(m_stmt.Get(), static_cast<SQLUSMALLINT>(column), name,
                                        sizeof name, &length, &type, &size, &digits, &nullable);
    // A name longer than 255 bytes comes back cut, which still counts as success.
    if (!Ok(rc)) m_connection.Fail("describing a column", SQL_HANDLE_STMT, m_stmt.Get(), rc);
    return reinterpret_cast<const char*>(name);
}

// Asks the driver for one name after another, so a result used for many rows is worth keeping. The
// first match wins; 0 can mean none because columns count from 1.
int Statement::FindColumn(std::string_view name) {
    const int count = ColumnCount();
    for (int c = 1; c <= count; ++c)
        if (EqualsNoCase(ColumnName(c), name)) return c;
    return 0;
}

bool Statement::GetText(int column, std::string& out) {
    out.clear();
    char chunk[512];
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(m_stmt.Get(), static_cast<SQLUSMALLINT>(column), SQL_C_CHAR,
                                        chunk, sizeof chunk, &indicator);
        // A further read of the same column in the same row also ends here, with true and an empty
        // text.
        if (rc == SQL_NO_DATA) return true; // every part has been read
        if (!Ok(rc)) m_connection.Fail("reading a text column", SQL_HANDLE_STMT, m_stmt.Get(), rc);
        // Null is reported by false, with out left empty.
        if (indicator == SQL_NULL_DATA) return false;
        // A part that did not fit fills the chunk but for its terminator.
        const bool partial =
            indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof chunk);
        // The indicator tells what remained before the call: for 1200 bytes it reads 1200, 689 and
        // 178, and 511, 511 and 178 bytes are appended. A remainder of exactly 512 still counts as
        // partial, as the terminator needs one byte.
        const size_t n = partial ? sizeof chunk - 1 : static_cast<size_t>(indicator);
        out.append(chunk, n);
        if (!partial) return true;
    }
}

std::string Statement::GetText(int column) {
    std::string text;
    // The result is dropped, so null and an empty text look alike to callers of this form.
    GetText(column, text);
    return text;
}

template <typename T> T Statement::GetFixed(int column, short cType) {
    T value{};
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(m_stmt.Get(), static_cast<SQLUSMALLINT>(column), cType, &value,
                                    sizeof value, &indicator);
    if (!Ok(rc)) m_connection.Fail("reading a number column", SQL_HANDLE_STMT, m_stmt.Get(), rc);
    // Null becomes 0 and cannot be told from a stored 0.
    return indicator == SQL_NULL_DATA ? T{} : value;
}

int32_t Statement::GetInt(int column) {
    return static_cast<int32_t>(GetFixed<SQLINTEGER>(column, SQL_C_SLONG));
}

uint8_t Statement::GetByte(int column) {
    return static_cast<uint8_t>(GetFixed<unsigned char>(column, SQL_C_UTINYINT));
}

double Statement::GetDouble(int column) {
    return GetFixed<double>(column, SQL_C_DOUBLE);
}

long long Statement::RowCount() {
    // ODBC also uses -1 for a count that the driver cannot give.
    SQLLEN rows = -1;
    const SQLRETURN rc = SQLRowCount(m_stmt.Get(), &rows);
    if (!Ok(rc)) m_connection.Fail("counting changed rows", SQL_HANDLE_STMT, m_stmt.Get(), rc);
    return rows;
}

} // namespace odbc
