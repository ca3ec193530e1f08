// The floor of an equipment load: a plain ODBC select of the equip rows of
// this driver, the same twenty columns with the same filter and parameter,
// every row fetched into bound buffers; the loader benchmarks compare with it.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <stdexcept>
#include <string>

namespace plain_select {

// Opens a fresh connection, runs one prepared select with a bound parameter and counts the rows,
// so each call pays for connecting as well as fetching. OdbcHandle frees what it allocated when
// its scope ends, and Check turns a failed ODBC call into an exception. Handles are declared
// parent first, so destruction runs child first, as ODBC requires.
class OdbcHandle {
  public:
    OdbcHandle(SQLSMALLINT type, SQLHANDLE parent) : m_type(type) {
        if (!SQL_SUCCEEDED(SQLAllocHandle(type, parent, &m_handle)))
            throw std::runtime_error("SQLAllocHandle failed");
    }
    ~OdbcHandle() { SQLFreeHandle(m_type, m_handle); }
    OdbcHandle(const OdbcHandle&) = delete;
    OdbcHandle& operator=(const OdbcHandle&) = delete;
    SQLHANDLE Get() const { return m_handle; }

  private:
    SQLSMALLINT m_type;
    SQLHANDLE m_handle = SQL_NULL_HANDLE;
};

// SQL_SUCCESS_WITH_INFO passes too, so driver warnings do not stop the run.
inline void Check(SQLRETURN rc, const char* what) {
    if (!SQL_SUCCEEDED(rc)) throw std::runtime_error(std::string("ODBC baseline: ") + what);
}

inline int SelectEquipRows() {
    static const char kSql[] =
        "SELECT [sta_n], [equip_no], [equip_nm], [equip_id], [drv], [acq_time], [error_pic], "
        "[proc_msg], [syserr_msg], [syserr_evt], [event_wav], [com_adr], [baud], [parity], "
        "[data_bit], [stop_bit], [time_out], [tabname], [yc_tab], [yx_tab] FROM [equip] "
        "WHERE drv = ?";
    // Indexed in the select's column order: the false entries 5, 12, 14, 15 and 16 are acq_time,
    // baud, data_bit, stop_bit and time_out. Reorder both together.
    static const bool kIsText[20] = {true,  true,  true,  true, true, false, true,
                                     true,  true,  true,  true, true, false, true,
                                     false, false, false, true, true, true};
    OdbcHandle env(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
    // The version must be set before a connection handle can be allocated from env.
    Check(SQLSetEnvAttr(env.Get(), SQL_ATTR_ODBC_VERSION,
                        reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
          "version");
    OdbcHandle dbc(SQL_HANDLE_DBC, env.Get());
    char connect[] = "DSN=MODULE MDB;";
    Check(SQLDriverConnect(dbc.Get(), nullptr, reinterpret_cast<SQLCHAR*>(connect), SQL_NTS,
                           nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
          "connect");
    int rows = 0;
    {
        // This inner scope frees the statement before the disconnect below.
        OdbcHandle stmt(SQL_HANDLE_STMT, dbc.Get());
        Check(SQLPrepare(stmt.Get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(kSql)), SQL_NTS),
              "prepare");
        char drv[] = "ZORWEX.DLL";
        // ODBC keeps the addresses of drv and drvLen and reads them at SQLExecute, so both must
        // outlive it.
        SQLLEN drvLen = SQL_NTS;
        Check(SQLBindParameter(stmt.Get(), 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, drv,
                               sizeof drv, &drvLen),
              "bind parameter");
        char text[20][256];
        SQLINTEGER number[20];
        // A NULL column reports SQL_NULL_DATA here; without an indicator, fetching one would fail.
        SQLLEN length[20];
        for (SQLUSMALLINT c = 0; c < 20; ++c) {
            // ODBC numbers columns from 1, hence c + 1: text[0] receives column 1, sta_n.
            if (kIsText[c])
                Check(
                    SQLBindCol(stmt.Get(), c + 1, SQL_C_CHAR, text[c], sizeof text[c], &length[c]),
                    "bind column");
            else
                Check(SQLBindCol(stmt.Get(), c + 1, SQL_C_SLONG, &number[c], 0, &length[c]),
                      "bind column");
        }
        Check(SQLExecute(stmt.Get()), "execute");
        while (SQL_SUCCEEDED(SQLFetch(stmt.Get())))
            ++rows;
    }
    // A connection handle can be freed only after disconnecting, so this precedes dbc's
    // destructor.
    SQLDisconnect(dbc.Get());
    return rows;
}

} // namespace plain_select
