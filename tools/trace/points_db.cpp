/*
 * Collects what the decoder needs to read one equipment's points: the bus address and name from
 * its row in table equip, then its analog and digital point rows in a single list. Everything runs
 * over one connection that is opened here and closed on return. The equipment is looked up first,
 * so an unknown number or unusable address is reported before any point rows are read. Failures
 * leave as exceptions, never as a half-filled result.
 */
#include "points_db.h"

#include "connections.h"
#include "equip.h"
#include "number_text.h"
#include "odbc.h"
#include "point_tables.h"

#include <stdexcept>

namespace trace {

namespace {

// Appends to out, so the second call keeps the rows of the first. The rows are taken by plain
// reference so that their texts can be moved out.
void ReadTable(odbc::Connection& conn, const std::string& dsn, bool analog, int equipNo,
               std::vector<PointDef>& out) {
    for (tool_points::PointRow& row : tool_points::ReadPointRows(conn, dsn, analog, equipNo)) {
        PointDef p;
        p.analog = row.analog;
        p.number = row.number;
        p.name = std::move(row.name);
        p.command = std::move(row.command);
        p.cmdParam = std::move(row.cmdParam);
        p.status0 = std::move(row.status0);
        p.status1 = std::move(row.status1);
        out.push_back(std::move(p));
    }
}

} // namespace

EquipPoints ReadEquipPoints(const std::string& dsn, int equipNo) {
    odbc::Connection conn;
    // The driver's own connection: its credential setting, never shown.
    conn.Open(tool_db::DriverConnectText(dsn));
    EquipPoints e;
    {
        // The enclosing braces end this statement before ReadTable uses the same connection.
        odbc::Statement st(conn);
        st.ExecDirect("SELECT * FROM [equip]");
        const std::string where = "table equip of data source \"" + dsn + "\"";
        const int columns = st.ColumnCount();
        const int no = tool_points::RequiredColumn(st, where, "equip_no");
        const int id = tool_points::RequiredColumn(st, where, "equip_id");
        const int name = tool_points::RequiredColumn(st, where, "equip_nm");
        bool found = false;
        while (st.Fetch()) {
            const std::vector<std::string> row = tool_points::RowTexts(st, columns);
            // The first row with the number wins; later ones are fetched but ignored.
            if (found || LeadingDecimal(row[static_cast<size_t>(no)].c_str()) != equipNo) continue;
            e.addressText = row[static_cast<size_t>(id)];
            e.name = row[static_cast<size_t>(name)];
            found = true;
        }
        if (!found)
            throw std::runtime_error("equipment " + std::to_string(equipNo) + " is not in " +
                                     where + ": check --equip");
        // The address needs two characters. A longer text passes, and only its first two count.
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
