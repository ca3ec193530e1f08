#include "points_db.h"

#include "equip.h"
#include "equip_driver.h"
#include "number_text.h"
#include "odbc.h"

#include <stdexcept>

namespace trace {

namespace {

constexpr const char* kAnalogTable = "UPS_ZORWEX_UPS_ANALOG_OPT";
constexpr const char* kDigitalTable = "UPS_ZORWEX_UPS_DIGIT_OPT";

int Column(odbc::Statement& st, const std::string& where, const char* name) {
    const int c = st.FindColumn(name);
    if (c <= 0) throw std::runtime_error(where + " has no column " + name);
    return c;
}

std::vector<std::string> Row(odbc::Statement& st, int columns) {
    std::vector<std::string> row(static_cast<size_t>(columns) + 1);
    for (int c = 1; c <= columns; ++c)
        st.GetText(c, row[static_cast<size_t>(c)]);
    return row;
}

void ReadTable(odbc::Connection& conn, const std::string& dsn, bool analog, int equipNo,
               std::vector<PointDef>& out) {
    const char* table = analog ? kAnalogTable : kDigitalTable;
    const char* numberColumn = analog ? "YcNo" : "YxNo";
    const std::string where = "table " + std::string(table) + " of data source \"" + dsn + "\"";
    odbc::Statement st(conn);
    st.Prepare(std::string("SELECT * FROM [") + table + "] WHERE [AssistNo] = ? ORDER BY [" +
               numberColumn + "]");
    st.BindInt(1, equipNo);
    st.Execute();
    const int columns = st.ColumnCount();
    const int no = Column(st, where, numberColumn);
    const int name = Column(st, where, analog ? "YcName" : "YxName");
    const int command = Column(st, where, "Command");
    const int param = Column(st, where, "CmdParam");
    const int s0 = analog ? 0 : Column(st, where, "Status0");
    const int s1 = analog ? 0 : Column(st, where, "Status1");
    while (st.Fetch()) {
        const std::vector<std::string> row = Row(st, columns);
        PointDef p;
        p.analog = analog;
        p.number = LeadingDecimal(row[static_cast<size_t>(no)].c_str());
        p.name = row[static_cast<size_t>(name)];
        p.command = row[static_cast<size_t>(command)];
        p.cmdParam = row[static_cast<size_t>(param)];
        if (!analog) {
            p.status0 = row[static_cast<size_t>(s0)];
            p.status1 = row[static_cast<size_t>(s1)];
        }
        out.push_back(std::move(p));
    }
}

} // namespace

EquipPoints ReadEquipPoints(const std::string& dsn, int equipNo) {
    odbc::Connection conn;
    // The driver's own connection: its credential setting, never shown.
    conn.Open("DSN=" + dsn + ";" + CEquipDriver::ConfiguredCredential());
    EquipPoints e;
    {
        odbc::Statement st(conn);
        st.ExecDirect("SELECT * FROM [equip]");
        const std::string where = "table equip of data source \"" + dsn + "\"";
        const int columns = st.ColumnCount();
        const int no = Column(st, where, "equip_no");
        const int id = Column(st, where, "equip_id");
        const int name = Column(st, where, "equip_nm");
        bool found = false;
        while (st.Fetch()) {
            const std::vector<std::string> row = Row(st, columns);
            if (found || LeadingDecimal(row[static_cast<size_t>(no)].c_str()) != equipNo) continue;
            e.addressText = row[static_cast<size_t>(id)];
            e.name = row[static_cast<size_t>(name)];
            found = true;
        }
        if (!found)
            throw std::runtime_error("equipment " + std::to_string(equipNo) + " is not in " +
                                     where + ": check --equip");
        if (e.addressText.size() < 2)
            throw std::runtime_error("equipment " + std::to_string(equipNo) + " in " + where +
                                     " has the equip_id \"" + e.addressText +
                                     "\", not a two-digit bus address");
        e.address = CEquip::HexPairToByte(e.addressText[0], e.addressText[1]);
    }
    ReadTable(conn, dsn, true, equipNo, e.points);
    ReadTable(conn, dsn, false, equipNo, e.points);
    return e;
}

} // namespace trace
