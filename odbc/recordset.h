// Recordsets over the ODBC layer: a small base that opens its own connection,
// selects the columns its DoFieldExchange names and steps through the rows.
// A recordset over one table derives from it and names its columns.
#pragma once

#include "odbc.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// A database error as the recordset reports it: the driver manager's
// diagnostic text (never containing the credential).
class CDBException : public std::runtime_error {
  public:
    explicit CDBException(const odbc::OdbcError& error)
        : std::runtime_error(error.what()), m_strError(error.what()),
          m_strSqlState(error.SqlState()), m_nNativeError(error.NativeCode()) {}

    std::string m_strError;
    std::string m_strSqlState;
    int32_t m_nNativeError;
};

// Carries columns and parameters between a recordset's members and the
// statement. DoFieldExchange names the output columns first, then the
// parameters, each in statement order.
class CFieldExchange {
  public:
    enum Operation { kListColumns, kBindColumns, kBindParams };
    enum FieldType { kOutputColumn, kParam };

    // Where the driver puts one output column of every fetched row, and the
    // member it goes to: the columns are bound once per selection, so a row
    // costs one fetch call and a copy per column, not a driver call per
    // column.
    struct BoundColumn {
        enum Kind { kText, kInt, kByte } kind = kText;
        size_t maxBytes = 0;
        // Room for one byte past the cut and the terminator, so that the cut
        // still sees whether a character crosses it.
        std::vector<char> text;
        int32_t number = 0;
        uint8_t byte = 0;
        intptr_t length = 0;
        std::string* textMember = nullptr;
        int32_t* intMember = nullptr;
        uint8_t* byteMember = nullptr;

        // The fetched value into its member: a text cut to maxBytes on a
        // character boundary, NULL as empty text or 0.
        void CopyToMember() const;
    };

    CFieldExchange(Operation operation, odbc::Statement* statement, std::string* columnList,
                   int paramLimit, std::vector<BoundColumn>* columns = nullptr)
        : m_operation(operation), m_statement(statement), m_columnList(columnList),
          m_paramLimit(paramLimit), m_columns(columns) {}

    void SetFieldType(FieldType type) { m_fieldType = type; }

    // Text of at most maxBytes bytes (a longer value is cut on a character
    // boundary); NULL reads as empty text.
    void Text(const char* name, std::string& value, size_t maxBytes = 255);
    // NULL reads as 0.
    void Int(const char* name, int32_t& value);
    void Byte(const char* name, uint8_t& value);

  private:
    // True when this field takes part in the current operation; advances the
    // column or parameter number it stands at.
    bool Next(const char* name, int& number);
    // A new bound column for the output field of the given number; none when
    // the number does not follow the columns bound so far.
    BoundColumn* AddColumn(int number, BoundColumn::Kind kind, size_t maxBytes);

    Operation m_operation;
    FieldType m_fieldType = kOutputColumn;
    odbc::Statement* m_statement;
    std::string* m_columnList;
    int m_paramLimit;
    std::vector<BoundColumn>* m_columns;
    int m_column = 0;
    int m_param = 0;
};

class CRecordset {
  public:
    CRecordset() = default;
    virtual ~CRecordset();
    CRecordset(const CRecordset&) = delete;
    CRecordset& operator=(const CRecordset&) = delete;

    // "ODBC;" followed by an ODBC connection string.
    virtual std::string GetDefaultConnect() { return "ODBC;"; }
    // A table name, or a whole SELECT statement used as it stands.
    virtual std::string GetDefaultSQL() { return std::string(); }
    virtual void DoFieldExchange(CFieldExchange&) {}

    // Connects with GetDefaultConnect, runs the selection with the filter and
    // the parameters, and stands on the first row. Raises CDBException.
    void Open();
    void MoveNext();
    bool IsOpen() const { return m_statement != nullptr; }
    bool IsEOF() const { return m_eof; }
    // Ends the statement and the recordset's own connection.
    void Close() noexcept;

    std::string m_strFilter;
    int m_nParams = 0;
    // Login and query time-outs of the recordset's connection, in seconds;
    // 0: the ODBC driver's own.
    uint32_t m_nLoginTimeout = 0;
    uint32_t m_nQueryTimeout = 0;

    // The statement Open runs; for inspection and tests.
    std::string BuildSelect();

  private:
    void BindColumns();
    void Fetch();

    // Declared before the statement, which holds their addresses, so that
    // they outlive it.
    std::vector<CFieldExchange::BoundColumn> m_columns;
    std::unique_ptr<odbc::Connection> m_connection;
    std::unique_ptr<odbc::Statement> m_statement;
    bool m_eof = true;
};
