/*
 * Runs one SELECT on a connection of the recordset's own and copies each fetched row into the
 * members that DoFieldExchange names. That one routine is run up to three times per Open, with a
 * CFieldExchange in a different mode each time: to list the column names, to hand over parameter
 * values, and to collect the output columns. The driver writes rows into the buffers in m_columns,
 * and CopyToMember carries them on to the members. Since columns and parameters are matched purely
 * by position, DoFieldExchange has to name them in the same order in every pass.
 */
#include "recordset.h"

#include "gbk_text.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    // The casts matter for GBK text: its bytes above 127 may be negative as plain char, which
    // toupper does not accept.
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) !=
            std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Parameter markers of a statement, not counting those inside quoted
// literals or bracketed names.
int CountMarkers(const std::string& sql) {
    // A doubled quote inside a literal closes it and opens it again at once, so 'it''s ?' still
    // hides its question mark. For "a=? AND b='?'" the count is 1.
    int count = 0;
    char closing = 0;
    for (const char c : sql) {
        if (closing) {
            if (c == closing) closing = 0;
        } else if (c == '\'' || c == '"') {
            closing = c;
        } else if (c == '[') {
            closing = ']';
        } else if (c == '?') {
            ++count;
        }
    }
    return count;
}

// A recordset connect string is "ODBC;" followed by the ODBC connection
// string.
std::string WithoutOdbcPrefix(const std::string& connect) {
    return StartsWithNoCase(connect, "ODBC;") ? connect.substr(5) : connect;
}

} // namespace

// --- CFieldExchange ---

bool CFieldExchange::Next(const char* name, int& number) {
    switch (m_operation) {
    case kListColumns:
        if (m_fieldType != kOutputColumn) return false;
        if (!m_columnList->empty()) *m_columnList += ',';
        *m_columnList += name;
        return false;
    case kBindColumns:
        if (m_fieldType != kOutputColumn) return false;
        number = ++m_column;
        return true;
    case kBindParams:
        // Parameters past the limit are skipped without using up a number: with a limit of 1 and
        // two declared, the first gets 1 and the second is ignored.
        if (m_fieldType != kParam || m_param >= m_paramLimit) return false;
        number = ++m_param;
        return true;
    }
    return false;
}

CFieldExchange::BoundColumn* CFieldExchange::AddColumn(int number, BoundColumn::Kind kind,
                                                       size_t maxBytes) {
    // A column is accepted only as the next in line, so its place in the list always equals its
    // number in the result; BindColumns relies on this when it counts again.
    if (m_columns == nullptr || number < 1 || static_cast<size_t>(number) != m_columns->size() + 1)
        return nullptr;
    BoundColumn& column = m_columns->emplace_back();
    column.kind = kind;
    column.maxBytes = maxBytes;
    // One extra byte is for the terminator, the other lets an overlong value show itself. With
    // maxBytes 10 the buffer has 12 bytes, so a 15-byte value arrives as 11, which is over 10 and
    // makes CopyToMember cut it at a character boundary.
    if (kind == BoundColumn::kText) column.text.assign(maxBytes + 2, '\0');
    return &column;
}

void CFieldExchange::BoundColumn::CopyToMember() const {
    switch (kind) {
    case kText: {
        if (textMember == nullptr) return;
        if (length < 0 && length != odbc::Statement::kNoTotal) { // NULL
            textMember->clear();
            return;
        }
        // The driver stores at most the buffer less its terminator; a longer
        // value, or one of unknown length, fills it.
        const size_t room = text.size() - 1;
        const size_t n = length < 0 ? room : std::min(static_cast<size_t>(length), room);
        textMember->assign(text.data(), n);
        if (textMember->size() > maxBytes)
            textMember->resize(GbkPrefixLength(textMember->c_str(), maxBytes));
        return;
    }
    case kInt:
        // The driver leaves the number untouched on NULL, so without this test the value of an
        // earlier row would show through.
        if (intMember != nullptr) *intMember = length == odbc::Statement::kNullData ? 0 : number;
        return;
    case kByte:
        if (byteMember != nullptr) *byteMember = length == odbc::Statement::kNullData ? 0 : byte;
        return;
    }
}

void CFieldExchange::Text(const char* name, std::string& value, size_t maxBytes) {
    int number = 0;
    if (!Next(name, number)) return;
    if (m_operation == kBindParams) {
        m_statement->BindText(number, value);
        return;
    }
    // Only the member's address is kept here, so the member has to stay in place while the
    // recordset is open.
    if (BoundColumn* column = AddColumn(number, BoundColumn::kText, maxBytes))
        column->textMember = &value;
}

void CFieldExchange::Int(const char* name, int32_t& value) {
    int number = 0;
    if (!Next(name, number)) return;
    if (m_operation == kBindParams) {
        m_statement->BindInt(number, value);
        return;
    }
    if (BoundColumn* column = AddColumn(number, BoundColumn::kInt, 0)) column->intMember = &value;
}

void CFieldExchange::Byte(const char* name, uint8_t& value) {
    int number = 0;
    if (!Next(name, number)) return;
    if (m_operation == kBindParams) {
        m_statement->BindInt(number, value);
        return;
    }
    if (BoundColumn* column = AddColumn(number, BoundColumn::kByte, 0)) column->byteMember = &value;
}

// --- CRecordset ---

CRecordset::~CRecordset() {
    Close();
}

std::string CRecordset::BuildSelect() {
    std::string sql = GetDefaultSQL();
    // Anything that does not begin with SELECT is taken as what follows FROM. "Item" with columns
    // a and b and the filter "a=?" gives "SELECT a,b FROM Item WHERE a=?".
    if (!StartsWithNoCase(sql, "SELECT ")) {
        std::string columns;
        CFieldExchange fx(CFieldExchange::kListColumns, nullptr, &columns, 0);
        DoFieldExchange(fx);
        sql = "SELECT " + (columns.empty() ? std::string("*") : columns) + " FROM " + sql;
    }
    // The filter is appended to a complete SELECT as well, so such a text has to end where a WHERE
    // clause may follow.
    if (!m_strFilter.empty()) sql += " WHERE " + m_strFilter;
    return sql;
}

void CRecordset::Open() {
    Close();
    try {
        m_connection = std::make_unique<odbc::Connection>();
        m_connection->SetTimeouts(m_nLoginTimeout, m_nQueryTimeout);
        m_connection->Open(WithoutOdbcPrefix(GetDefaultConnect()));
        const std::string sql = BuildSelect();
        m_statement = std::make_unique<odbc::Statement>(*m_connection);
        m_statement->Prepare(sql);
        // Only as many declared parameters as the statement has markers are
        // bound: a driver may refuse a parameter the statement does not use.
        const int markers = CountMarkers(sql);
        CFieldExchange fx(CFieldExchange::kBindParams, m_statement.get(), nullptr,
                          markers < m_nParams ? markers : m_nParams);
        // Parameter values are taken from the members at this point, so they have to be set before
        // Open.
        DoFieldExchange(fx);
        BindColumns();
        m_statement->Execute();
        // The first row is loaded right away: after Open the members hold it, or m_eof is true for
        // an empty result.
        Fetch();
    } catch (const odbc::OdbcError& error) {
        // The caught error owns its texts, so it can still be wrapped after the connection is
        // gone.
        Close();
        throw CDBException(error);
    }
}

void CRecordset::MoveNext() {
    if (!IsOpen() || m_eof) return;
    try {
        Fetch();
    } catch (const odbc::OdbcError& error) {
        throw CDBException(error);
    }
}

void CRecordset::BindColumns() {
    m_columns.clear();
    CFieldExchange fx(CFieldExchange::kBindColumns, m_statement.get(), nullptr, 0, &m_columns);
    DoFieldExchange(fx);
    // Bound only now that the list stands still: its elements are where the
    // driver writes.
    int number = 0;
    for (CFieldExchange::BoundColumn& column : m_columns) {
        ++number;
        switch (column.kind) {
        case CFieldExchange::BoundColumn::kText:
            m_statement->BindTextColumn(number, column.text.data(), column.text.size(),
                                        &column.length);
            break;
        case CFieldExchange::BoundColumn::kInt:
            m_statement->BindIntColumn(number, &column.number, &column.length);
            break;
        case CFieldExchange::BoundColumn::kByte:
            m_statement->BindByteColumn(number, &column.byte, &column.length);
            break;
        }
    }
}

void CRecordset::Fetch() {
    m_eof = !m_statement->Fetch();
    // Past the last row the members keep the values of the row before.
    if (m_eof) return;
    for (const CFieldExchange::BoundColumn& column : m_columns)
        column.CopyToMember();
}

void CRecordset::Close() noexcept {
    // The statement goes first: it holds the columns' addresses.
    m_statement.reset();
    // The statement refers to this connection and must not outlive it. Resetting empty pointers
    // does nothing, so Close may run repeatedly, as it does from Open and the destructor.
    m_connection.reset();
    m_columns.clear();
    m_eof = true;
}
