#include "tools/host/host_points.h"

#include <cstdlib>
#include <stdexcept>

namespace host {

namespace {

// Every column of the current row, read in column order as ODBC requires.
std::vector<std::string> RowTexts(odbc::Statement& st, int columns) {
    std::vector<std::string> row(static_cast<size_t>(columns));
    for (int c = 1; c <= columns; ++c)
        st.GetText(c, row[static_cast<size_t>(c - 1)]);
    return row;
}

// Column index (0-based) of a required column; throws with the table's name
// when it is missing.
size_t Required(odbc::Statement& st, const char* table, const char* column) {
    const int c = st.FindColumn(column);
    if (c <= 0)
        throw std::runtime_error(std::string("table ") + table + " has no column " + column);
    return static_cast<size_t>(c - 1);
}

int Optional(odbc::Statement& st, const char* column) {
    return st.FindColumn(column) - 1;
}

} // namespace

std::vector<Point> ReadPoints(odbc::Connection& conn, bool analog, int equip) {
    const char* table = analog ? kAnalogTable : kDigitalTable;
    const char* noColumn = analog ? "YcNo" : "YxNo";
    odbc::Statement st(conn);
    st.Prepare(std::string("SELECT * FROM [") + table + "] WHERE [AssistNo] = ? ORDER BY [" +
               noColumn + "]");
    st.BindInt(1, equip);
    st.Execute();
    const int columns = st.ColumnCount();
    const size_t no = Required(st, table, noColumn);
    const size_t name = Required(st, table, analog ? "YcName" : "YxName");
    const size_t command = Required(st, table, "Command");
    const size_t cmdParam = Required(st, table, "CmdParam");
    const int status0 = analog ? -1 : static_cast<int>(Required(st, table, "Status0"));
    const int status1 = analog ? -1 : static_cast<int>(Required(st, table, "Status1"));
    const int unit = analog ? Optional(st, "Unit") : -1;
    const int range[4] = {
        analog ? Optional(st, "PhysicalMin") : -1, analog ? Optional(st, "YcMin") : -1,
        analog ? Optional(st, "PhysicalMax") : -1, analog ? Optional(st, "YcMax") : -1};

    std::vector<Point> points;
    while (st.Fetch()) {
        const std::vector<std::string> row = RowTexts(st, columns);
        Point p;
        p.number = std::atoi(row[no].c_str());
        p.name = row[name];
        p.command = row[command];
        p.cmdParam = row[cmdParam];
        if (status0 >= 0) p.status0 = row[static_cast<size_t>(status0)];
        if (status1 >= 0) p.status1 = row[static_cast<size_t>(status1)];
        if (unit >= 0) p.unit = row[static_cast<size_t>(unit)];
        if (range[0] >= 0 && range[1] >= 0 && range[2] >= 0 && range[3] >= 0) {
            p.pMin = std::atof(row[static_cast<size_t>(range[0])].c_str());
            p.cMin = std::atof(row[static_cast<size_t>(range[1])].c_str());
            p.pMax = std::atof(row[static_cast<size_t>(range[2])].c_str());
            p.cMax = std::atof(row[static_cast<size_t>(range[3])].c_str());
            // An identity range adds nothing worth printing.
            p.scaled = p.cMax != p.cMin && !(p.pMin == p.cMin && p.pMax == p.cMax);
        }
        points.push_back(std::move(p));
    }
    return points;
}

std::string CommandGroup(const std::string& command) {
    std::string group;
    for (char c : command)
        if (c != '#') group += c;
    return group;
}

std::vector<PollStep> PollOrder(const std::vector<Point>& analog,
                                const std::vector<Point>& digital) {
    std::vector<PollStep> steps;
    std::vector<bool> done(digital.size(), false);
    for (size_t i = 0; i < analog.size(); ++i) {
        steps.push_back({true, i});
        const std::string group = CommandGroup(analog[i].command);
        if (i + 1 < analog.size() && CommandGroup(analog[i + 1].command) == group) continue;
        for (size_t d = 0; d < digital.size(); ++d) {
            if (done[d] || CommandGroup(digital[d].command) != group) continue;
            steps.push_back({false, d});
            done[d] = true;
        }
    }
    for (size_t d = 0; d < digital.size(); ++d)
        if (!done[d]) steps.push_back({false, d});
    return steps;
}

} // namespace host
