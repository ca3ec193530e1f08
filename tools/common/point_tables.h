// The equipment point tables that the host polls (analog YC and digital YX),
// read as rows through the driver's ODBC layer, for the tools that show or
// decode points.
#pragma once

#include "equip_recordset.h"
#include "odbc.h"

#include <string>
#include <vector>

namespace tool_points {

constexpr const char* kAnalogTable = "UPS_ZORWEX_UPS_ANALOG_OPT";
constexpr const char* kDigitalTable = "UPS_ZORWEX_UPS_DIGIT_OPT";
// The templates that the point generator copies the tables from.
constexpr const char* kAnalogTemplate = "UPS_ZORWEX_ANALOG_OPT";
constexpr const char* kDigitalTemplate = "UPS_ZORWEX_DIGIT_OPT";
constexpr const char* kTemplateTables[2] = {kAnalogTemplate, kDigitalTemplate};

struct PointRow {
    bool analog = true;
    int number = 0;
    std::string name, command, cmdParam; // GBK, as stored
    std::string status0, status1;        // digital points: the states' texts
    std::string unit;                    // analog points, when the table has it
    // The analog scaling columns, when the table has all four.
    bool hasRange = false;
    double physicalMin = 0, countMin = 0, physicalMax = 0, countMax = 0;
};

// The equip rows as the driver's loader reads them (its recordset, its
// connection and credential): every row, or with a driver name only that
// driver's, selected by the database as the loader selects them. A table
// that cannot be read raises CDBException.
std::vector<EquipRow> ReadEquipRows(const std::string& dataSource,
                                    const std::string& driverName = std::string());

// The rows of one equipment (AssistNo) in one table, in point-number order.
// A missing required column raises std::runtime_error naming the table and
// the data source; a table that cannot be read raises odbc::OdbcError.
std::vector<PointRow> ReadPointRows(odbc::Connection& conn, const std::string& dataSource,
                                    bool analog, int equipNo);

// The number of a column that a reader needs; raises std::runtime_error
// "<where> has no column <name>" when the result has none.
int RequiredColumn(odbc::Statement& st, const std::string& where, const char* name);

// Every column of the current row, read in column order as ODBC requires;
// index 0 stays empty so that a column number indexes its text.
std::vector<std::string> RowTexts(odbc::Statement& st, int columns);

// The equipment numbers that have rows in either table, ascending. A table
// that cannot be read raises odbc::OdbcError, or with skipUnreadable adds
// nothing.
std::vector<int> EquipmentsWithPoints(odbc::Connection& conn, bool skipUnreadable = false);

// The rows of both templates (analog first) as far as a model matches them:
// kind, Command, CmdParam, and the states' texts where the digital template
// has them. A template that cannot be read adds none: a site without
// templates is judged on its point tables alone.
std::vector<PointRow> ReadTemplateRows(odbc::Connection& conn);

// Whether a table (a template, say) holds rows, holds none, or cannot be
// read.
enum class TableRows { Some, None, Unreadable };
TableRows RowsOf(odbc::Connection& conn, const char* table);

// One equipment that a run polls, with its rows of both tables.
struct EquipmentPoints {
    int number = 0;
    std::string numberText; // the equipment text that GetYC and GetYX are given
    std::vector<PointRow> analog, digital;
};

// The equipments asked for, in that order, or without any every equipment
// that has rows; raises as ReadPointRows does.
std::vector<EquipmentPoints> ReadEquipmentPoints(odbc::Connection& conn,
                                                 const std::string& dataSource,
                                                 const std::vector<int>& asked);

// The exchange key of a Command text: the text without its "#" marks.
std::string CommandGroup(const std::string& command);

// One read of an equipment's cycle: an analog (YC) or digital (YX) point by
// its index in its list.
struct PollStep {
    bool analog;
    size_t index;
};

// The order in which a host reads an equipment's points. GetYX reads the
// response of the latest GetYC on the equipment, so each group of digital
// points comes right after the analog points of the same Command; points keep
// their number order inside a group. Digital points of a Command that no
// analog point shares come last.
std::vector<PollStep> PollOrder(const std::vector<PointRow>& analog,
                                const std::vector<PointRow>& digital);

} // namespace tool_points
