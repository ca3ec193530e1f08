/*
 * Turns the summaries of a scan into equip rows and point tables, for all chosen devices or for
 * none. WriteConfiguration first numbers the devices and turns down doubtful ones without touching
 * the database. It then checks every item against the data source, and only after that opens one
 * transaction in which WriteItem deletes, inserts and generates. A reason to stop inside the
 * database part is thrown as points::Refusal; the handlers at the end print it to stderr and
 * return 1.
 */
#include "writer.h"

#include "ado.h"
#include "connections.h"
#include "number_text.h"
#include "odbc.h"
#include "point_generator.h"
#include "point_tables.h"
#include "report.h"
#include "template_checks.h"

#include <cstdio>

namespace scan {

namespace {

// The nine placeholders are bound by position: equip_no, equip_nm and equip_id, then the six line
// settings from com_adr to time_out. A change of their order here needs the same change in the
// params of WriteItem.
const char* const kEquipInsert =
    "INSERT INTO equip (sta_n, equip_no, equip_nm, equip_id, drv, acq_time, error_pic, "
    "proc_msg, syserr_msg, syserr_evt, event_wav, com_adr, baud, parity, data_bit, stop_bit, "
    "time_out, tabname, yc_tab, yx_tab) "
    "VALUES ('', ?, ?, ?, 'ZORWEX.DLL', 1000, '', '', '', '', '', ?, ?, ?, ?, ?, ?, '', '', '')";

struct Item {
    // Points into the caller's devices vector, which must stay unchanged while the items are in
    // use.
    const DeviceSummary* device = nullptr;
    EquipRowValues row;
    GeneratorSettings points;
    // Kept as stored, since the delete in WriteItem compares equip_no as text and one number may
    // be spelt in several ways.
    std::vector<std::string> existingRows; // equip_no texts of the same number
    long long existingPoints = 0;
};

// Adds up the analog and digital rows of one equipment. AssistNo is compared as a number here,
// unlike equip_no in the delete.
long long PointRows(odbc::Connection& conn, long long number) {
    long long rows = 0;
    for (const char* table : {tool_points::kAnalogTable, tool_points::kDigitalTable}) {
        odbc::Statement st(conn);
        st.ExecDirect(std::string("SELECT COUNT(*) FROM ") + table +
                      " WHERE AssistNo = " + std::to_string(number));
        if (st.Fetch()) rows += st.GetInt(1);
    }
    return rows;
}

// Must run inside the caller's transaction: each failure is thrown, and the caller's rollback is
// what undoes the statements already run. It deletes equip rows only, no point rows of its own.
void WriteItem(CAdoConnection& conn, const Item& item, bool replace, GeneratorReport& report) {
    {
        // The enclosing braces end this recordset before the generator is given the same
        // connection.
        CAdoRecordset rs(&conn);
        // The delete comes before the insert, because an old row may carry the same equip_no text
        // and a later delete would take the new row with it.
        if (replace)
            for (const std::string& text : item.existingRows)
                if (!rs.Open("DELETE FROM equip WHERE equip_no = ?", {AdoParam::Text(text)},
                             kAdCmdText, kAdOpenStatic, kAdLockOptimistic))
                    throw points::Refusal{"the old equip row " + text + " could not be deleted"};
        const EquipRowValues& r = item.row;
        const std::vector<AdoParam> params = {
            AdoParam::Text(r.equipNo),
            AdoParam::Text(r.name),
            AdoParam::Text(r.id),
            AdoParam::Text(r.port),
            AdoParam::Number(static_cast<double>(r.baud)),
            AdoParam::Text(r.parity),
            AdoParam::Number(static_cast<double>(r.dataBits)),
            AdoParam::Number(static_cast<double>(r.stopBits)),
            AdoParam::Number(static_cast<double>(r.timeOut)),
        };
        if (!rs.Open(kEquipInsert, params, kAdCmdText, kAdOpenStatic, kAdLockOptimistic))
            throw points::Refusal{"the equip row of equipment " + r.equipNo +
                                  " could not be written"};
    }
    // Any outcome but Written becomes an exception, so that the equip row inserted above is rolled
    // back too.
    if (GeneratePointTablesInTransaction(conn, item.points, &report) != GeneratorOutcome::Written)
        throw points::Refusal{"the point tables of equipment " + item.row.equipNo +
                              " could not be written (a statement did not run)"};
}

} // namespace

int WriteConfiguration(const WriteRequest& request, const ScanResult& result,
                       const std::vector<DeviceSummary>& devices, const char* program) {
    std::vector<Item> items;
    long long equip = request.firstEquip;
    std::string found;
    for (const DeviceSummary& d : devices) {
        // Collected before the filter below, so the message for a device that was not found can
        // list all that were.
        found += (found.empty() ? "" : ", ") + Hex2(d.device->address);
        if (request.onlyDevice && d.device->address != request.device) continue;
        Item item;
        item.device = &d;
        item.row = EquipRow(result, d, equip);
        item.points.equipNo = item.row.equipNo;
        // The span includes gaps: modules 00 and 02 give a count of 3 from address 00. First() is
        // asked only when the span is above zero; otherwise the address keeps its default.
        item.points.moduleCount = d.modules.Span();
        if (d.modules.Span() > 0) item.points.moduleAddr = Hex2(d.modules.First());
        item.points.pduCount = d.pdus.Span();
        if (d.pdus.Span() > 0) item.points.pduAddr = Hex2(d.pdus.First());
        items.push_back(item);
        // Only chosen devices use up a number: with firstEquip 5, devices 3A and 3C become 5 and
        // 6, but 3C picked alone becomes 5.
        ++equip;
    }
    if (items.empty()) {
        std::fprintf(stderr,
                     "%s: device %s did not answer on the line (found: %s); nothing was "
                     "written\n",
                     program, Hex2(request.device).c_str(), found.c_str());
        return 1;
    }
    // One contradicted device among the chosen stops the whole write; a contradicted device that
    // was filtered out does not.
    for (const Item& item : items)
        if (!item.device->device->contradictions.empty()) {
            std::fprintf(stderr,
                         "%s: device %s: %s; nothing was written: scan it again, with a longer "
                         "--timeout%s\n",
                         program, Hex2(item.device->device->address).c_str(),
                         item.device->device->contradictions.front().c_str(),
                         devices.size() > 1 ? ", or pick another device with --device" : "");
            return 1;
        }
    const std::string& dsn = request.dataSource;
    try {
        CAdoConnection conn;
        // A failure to open is turned into a Refusal here, so it gets its own text instead of the
        // "writing failed" message of the outer CAdoError handler.
        try {
            if (!conn.OpenDsn(dsn, -1)) throw points::Refusal{tool_db::NoConnectionText(dsn)};
        } catch (const CAdoError& e) {
            throw points::Refusal{tool_db::CannotOpenText(dsn, e.Description())};
        }
        odbc::Connection& raw = *conn.GetConnection();
        // All items are checked before the first is written, so a refusal for the last one leaves
        // nothing to undo.
        for (Item& item : items) {
            points::CheckTemplates(raw, item.points);
            const long long number = LeadingDecimal(item.row.equipNo.c_str());
            for (const points::NumberedRow& row : points::EquipRowsOfNumber(raw, number, dsn))
                item.existingRows.push_back(row.equipNo);
            item.existingPoints = PointRows(raw, number);
            // Without replace, either kind of leftover is enough to refuse: 12 point rows with no
            // equip row still give "already has 12 point rows". With replace, the rows gathered
            // above are what WriteItem deletes.
            if (request.replace || (item.existingRows.empty() && item.existingPoints == 0))
                continue;
            std::string what = "equipment " + item.row.equipNo + " already has ";
            if (!item.existingRows.empty())
                what += "an equip row (equip_no \"" + item.existingRows.front() + "\")";
            if (!item.existingRows.empty() && item.existingPoints > 0) what += " and ";
            if (item.existingPoints > 0)
                what += std::to_string(item.existingPoints) + " point rows";
            throw points::Refusal{what + " in data source \"" + dsn +
                                  "\"; give --replace to replace them, or another --equip"};
        }
        // Matched to items by index, and printed only after the commit, so no success is announced
        // for work that was rolled back.
        std::vector<GeneratorReport> reports(items.size());
        conn.BeginTrans();
        try {
            for (size_t i = 0; i < items.size(); ++i)
                WriteItem(conn, items[i], request.replace, reports[i]);
            conn.CommitTrans();
        } catch (...) {
            // Catches every exception type, since a Refusal must undo the earlier items just as a
            // database error does; the rethrow leaves the message to the outer handlers.
            conn.RollbackTrans();
            throw;
        }
        for (size_t i = 0; i < items.size(); ++i) {
            const GeneratorReport& r = reports[i];
            std::printf("equipment %s (device %s): equip row and %d analog and %d digital points "
                        "written to data source \"%s\"\n",
                        items[i].row.equipNo.c_str(), items[i].row.id.c_str(), r[0] + r[1] + r[2],
                        r[3] + r[4] + r[5], dsn.c_str());
        }
    } catch (const points::Refusal& refusal) {
        std::fprintf(stderr, "%s: %s; nothing was written\n", program, refusal.message.c_str());
        return 1;
    } catch (const CAdoError& e) {
        std::fprintf(stderr,
                     "%s: writing to data source \"%s\" failed, nothing was written: %s "
                     "(0x%08X)\n",
                     program, dsn.c_str(), e.Description().c_str(),
                     static_cast<unsigned>(e.Error()));
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: writing to data source \"%s\" failed, nothing was written: %s\n",
                     program, dsn.c_str(), e.what());
        return 1;
    }
    return 0;
}

} // namespace scan
