/*
 * Reads one equipment's bus address, name and point rows through the driver's ODBC layer and
 * returns them as one EquipPoints. The equipment row is looked up first, so a wrong number or a
 * malformed address ends the call before a point row is read. Analog rows are stored ahead of
 * digital ones, and meanings run parallel to points in that same order. AddMeanings relies on this
 * layout when it turns a table row into an index.
 */
#include "points_db.h"

#include "connections.h"
#include "equip.h"
#include "number_text.h"
#include "odbc.h"
#include "point_scale.h"
#include "point_tables.h"

#include <algorithm>
#include <stdexcept>

namespace trace {

namespace {

// Takes its rows by value, so the strings are moved out of a copy and the caller's vectors stay
// whole for AddMeanings. It must push exactly one point per row, in row order: skipping a row
// would shift the meanings that follow.
void AddRows(std::vector<tool_points::PointRow> rows, std::vector<PointDef>& out) {
    for (tool_points::PointRow& row : rows) {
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

// The model's meaning of each row it maps; the analog value in the variable's
// unit is linear in the count, so two points of the scaling rule give it.
void AddMeanings(const ups_model::Model& model, const std::vector<tool_points::PointRow>& analog,
                 const std::vector<tool_points::PointRow>& digital,
                 std::vector<PointMeaning>& meanings) {
    // A digital row's index starts behind the analog rows: with 3 analog rows, digital row 1
    // belongs to meanings[4].
    const ups_model::Binding b = ups_model::Bind(model, analog, digital);
    for (const ups_model::BoundPoint& bp : b.points) {
        const ups_model::PointMap& map = model.points[bp.entry];
        PointMeaning& m = meanings[bp.analog ? bp.row : analog.size() + bp.row];
        m.mapped = true;
        m.variable = map.variable;
        m.unit = map.unit;
        m.index = bp.index.empty() ? std::string()
                                   : std::string(ups_model::GroupName(bp.group)) + " " + bp.index;
        m.flag = map.flag;
        m.alarm = map.alarm;
        m.when = map.when;
        if (bp.analog) {
            // The value at count 0 is the offset, and the step from count 0 to count 1 is the
            // slope. If the scaling gives 5 and 5.1 and the factor is 10, offset is 50 and slope
            // is 51 - 50 = 1.
            m.offset = tool_points::EngineeringValue(bp.scale, 0) * map.factor;
            m.slope = tool_points::EngineeringValue(bp.scale, 1) * map.factor - m.offset;
        } else {
            m.text[0] = bp.text[0];
            m.text[1] = bp.text[1];
        }
    }
}

} // namespace

EquipPoints ReadEquipPoints(const std::string& dsn, int equipNo, const ups_model::Model* model) {
    odbc::Connection conn;
    // The driver's own connection: its credential setting, never shown.
    conn.Open(tool_db::DriverConnectText(dsn));
    const std::string where = "table equip of data source \"" + dsn + "\"";
    std::vector<EquipRow> rows;
    try {
        rows = tool_points::ReadEquipRows(dsn);
    } catch (const CDBException& e) {
        // CDBException does not derive from std::exception, so it is turned into one here, with
        // the table and data source named.
        throw std::runtime_error(where + " cannot be read: " + e.m_strError);
    }
    // A number's first row; equip_no counts by its leading number, as the driver reads it.
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const EquipRow& r) {
        return LeadingDecimal(r.equipNo.c_str()) == equipNo;
    });
    if (row == rows.end())
        throw std::runtime_error("equipment " + std::to_string(equipNo) + " is not in " + where +
                                 ": check --equip");
    EquipPoints e;
    e.addressText = row->equipId;
    e.name = row->equipNm;
    // The conversion below reads characters 0 and 1, so shorter text has to stop here. Longer text
    // passes, and only its first two characters count.
    if (e.addressText.size() < 2)
        throw std::runtime_error("equipment " + std::to_string(equipNo) + " in " + where +
                                 " has the equip_id \"" + e.addressText +
                                 "\", not a two-digit bus address");
    e.address = CEquip::HexPairToByte(e.addressText[0], e.addressText[1]);
    const std::vector<tool_points::PointRow> analog =
        tool_points::ReadPointRows(conn, dsn, true, equipNo);
    const std::vector<tool_points::PointRow> digital =
        tool_points::ReadPointRows(conn, dsn, false, equipNo);
    AddRows(analog, e.points);
    AddRows(digital, e.points);
    // Must come after both AddRows calls and before AddMeanings, which writes by index and does
    // not grow the vector.
    e.meanings.resize(e.points.size());
    if (model) AddMeanings(*model, analog, digital, e.meanings);
    return e;
}

} // namespace trace
