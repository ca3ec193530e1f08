#include "point_tables.h"

#include "equip_driver.h"
#include "number_text.h"

#include <cstdlib>
#include <set>
#include <stdexcept>

namespace tool_points {

namespace {

const std::string& At(const std::vector<std::string>& row, int column) {
    return row.at(static_cast<size_t>(column));
}

} // namespace

std::vector<EquipRow> ReadEquipRows(const std::string& dataSource, const std::string& driverName) {
    CSetEquip set(CEquipDriver::ConfiguredCredential());
    set.m_strDataSource = "ODBC;" + CEquipDriver::ConnectText(dataSource, "");
    if (!driverName.empty()) {
        set.m_strFilter = kOwnRowsFilter;
        set.m_strParam = driverName;
    }
    std::vector<EquipRow> rows;
    for (set.Open(); !set.IsEOF(); set.MoveNext())
        rows.push_back(RowOf(set));
    set.Close();
    return rows;
}

std::vector<PointRow> ReadTemplateRows(odbc::Connection& conn) {
    std::vector<PointRow> rows;
    for (const char* table : kTemplateTables) {
        const bool analog = table == kAnalogTemplate;
        std::vector<PointRow> own;
        try {
            odbc::Statement st(conn);
            st.ExecDirect(std::string("SELECT * FROM [") + table + "]");
            const int columns = st.ColumnCount();
            const int command = RequiredColumn(st, table, "Command");
            const int cmdParam = RequiredColumn(st, table, "CmdParam");
            const int status0 = analog ? 0 : st.FindColumn("Status0");
            const int status1 = analog ? 0 : st.FindColumn("Status1");
            while (st.Fetch()) {
                const std::vector<std::string> row = RowTexts(st, columns);
                PointRow p;
                p.analog = analog;
                p.command = At(row, command);
                p.cmdParam = At(row, cmdParam);
                if (status0 > 0) p.status0 = At(row, status0);
                if (status1 > 0) p.status1 = At(row, status1);
                own.push_back(std::move(p));
            }
        } catch (const std::exception&) {
            continue;
        }
        rows.insert(rows.end(), own.begin(), own.end());
    }
    return rows;
}

// For columns a point cannot do without; optional ones such as Unit go straight to FindColumn and
// may be missing.
int RequiredColumn(odbc::Statement& st, const std::string& where, const char* name) {
    const int c = st.FindColumn(name);
    if (c <= 0) throw std::runtime_error(where + " has no column " + name);
    return c;
}

// Three columns give four strings, the first left empty, so a column number indexes the row
// directly. Taking the whole row left to right lets callers pick columns in any order, which some
// ODBC drivers do not allow on the cursor itself.
std::vector<std::string> RowTexts(odbc::Statement& st, int columns) {
    std::vector<std::string> row(static_cast<size_t>(columns) + 1);
    for (int c = 1; c <= columns; ++c)
        st.GetText(c, row[static_cast<size_t>(c)]);
    return row;
}

std::vector<PointRow> ReadPointRows(odbc::Connection& conn, const std::string& dataSource,
                                    bool analog, int equipNo) {
    const char* table = analog ? kAnalogTable : kDigitalTable;
    const char* numberColumn = analog ? "YcNo" : "YxNo";
    const std::string where =
        "table " + std::string(table) + " of data source \"" + dataSource + "\"";
    odbc::Statement st(conn);
    // The sort matters beyond display: PollOrder groups neighbouring analog rows by command.
    st.Prepare(std::string("SELECT * FROM [") + table + "] WHERE [AssistNo] = ? ORDER BY [" +
               numberColumn + "]");
    st.BindInt(1, equipNo);
    st.Execute();
    const int columns = st.ColumnCount();
    const int no = RequiredColumn(st, where, numberColumn);
    const int name = RequiredColumn(st, where, analog ? "YcName" : "YxName");
    const int command = RequiredColumn(st, where, "Command");
    const int cmdParam = RequiredColumn(st, where, "CmdParam");
    // The 0 is never used as an index: status columns are read only for digital rows.
    const int status0 = analog ? 0 : RequiredColumn(st, where, "Status0");
    const int status1 = analog ? 0 : RequiredColumn(st, where, "Status1");
    const int unit = analog ? st.FindColumn("Unit") : 0;
    const int range[4] = {
        analog ? st.FindColumn("PhysicalMin") : 0, analog ? st.FindColumn("YcMin") : 0,
        analog ? st.FindColumn("PhysicalMax") : 0, analog ? st.FindColumn("YcMax") : 0};
    // All four or none: without YcMax, say, the other three are not read either.
    const bool hasRange = range[0] > 0 && range[1] > 0 && range[2] > 0 && range[3] > 0;

    std::vector<PointRow> points;
    while (st.Fetch()) {
        const std::vector<std::string> row = RowTexts(st, columns);
        PointRow p;
        p.analog = analog;
        p.number = LeadingDecimal(At(row, no).c_str());
        p.name = At(row, name);
        p.command = At(row, command);
        p.cmdParam = At(row, cmdParam);
        if (!analog) {
            p.status0 = At(row, status0);
            p.status1 = At(row, status1);
        }
        if (unit > 0) p.unit = At(row, unit);
        if (hasRange) {
            p.hasRange = true;
            // atof gives 0 for text that is not a number, and hasRange stays true.
            p.physicalMin = std::atof(At(row, range[0]).c_str());
            p.countMin = std::atof(At(row, range[1]).c_str());
            p.physicalMax = std::atof(At(row, range[2]).c_str());
            p.countMax = std::atof(At(row, range[3]).c_str());
        }
        points.push_back(std::move(p));
    }
    return points;
}

// The set merges both tables without duplicates in ascending order: 3, 1 and 3, 7 give 1, 3, 7.
std::vector<int> EquipmentsWithPoints(odbc::Connection& conn, bool skipUnreadable) {
    std::set<int> numbers;
    for (const char* table : {kAnalogTable, kDigitalTable}) {
        // One try for each table, so with skipUnreadable a failing table does not cost the other's
        // numbers.
        try {
            odbc::Statement st(conn);
            st.ExecDirect(std::string("SELECT DISTINCT [AssistNo] FROM [") + table + "]");
            while (st.Fetch())
                numbers.insert(st.GetInt(1));
        } catch (const odbc::OdbcError&) {
            if (!skipUnreadable) throw;
        }
    }
    return std::vector<int>(numbers.begin(), numbers.end());
}

// An ODBC error becomes a result of its own, so callers can tell an empty table from one that
// cannot be queried.
TableRows RowsOf(odbc::Connection& conn, const char* table) {
    try {
        odbc::Statement st(conn);
        st.ExecDirect(std::string("SELECT COUNT(*) FROM [") + table + "]");
        return st.Fetch() && st.GetInt(1) != 0 ? TableRows::Some : TableRows::None;
    } catch (const odbc::OdbcError&) {
        return TableRows::Unreadable;
    }
}

std::vector<EquipmentPoints> ReadEquipmentPoints(odbc::Connection& conn,
                                                 const std::string& dataSource,
                                                 const std::vector<int>& asked) {
    std::vector<EquipmentPoints> list;
    // Asked numbers keep their order and repeats; one without points still gets an entry with two
    // empty lists.
    for (int n : asked.empty() ? EquipmentsWithPoints(conn) : asked) {
        EquipmentPoints e;
        e.number = n;
        e.numberText = std::to_string(n);
        e.analog = ReadPointRows(conn, dataSource, true, n);
        e.digital = ReadPointRows(conn, dataSource, false, n);
        list.push_back(std::move(e));
    }
    return list;
}

// Drops '#' wherever it stands, so "#12" and "12" are one group.
std::string CommandGroup(const std::string& command) {
    std::string group;
    for (char c : command)
        if (c != '#') group += c;
    return group;
}

// Each run of analog points with one group is followed by the digital points of that group, and
// unmatched digital points come last. Analog A, A, B with digital B, A, C gives analog 0, 1,
// digital 1, analog 2, digital 0, digital 2.
std::vector<PollStep> PollOrder(const std::vector<PointRow>& analog,
                                const std::vector<PointRow>& digital) {
    std::vector<PollStep> steps;
    std::vector<bool> done(digital.size(), false);
    for (size_t i = 0; i < analog.size(); ++i) {
        steps.push_back({true, i});
        const std::string group = CommandGroup(analog[i].command);
        // Digital points wait for the end of the run. Should the group return after another one,
        // done keeps them from being added twice.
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

} // namespace tool_points
