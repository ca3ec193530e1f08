// The checks of the data source that come before a point-table run of a
// tool (zorwex-points, zorwex-scan --write), beyond what the parameter
// dialog checks: the equip rows of the equipment, and the template tables:
// both hold rows, every text is GBK, and the run copies at least one row.
#pragma once

#include "gbk_text.h"
#include "number_text.h"
#include "odbc.h"
#include "point_generator.h"
#include "point_tables.h"
#include "text_check.h"

#include <string>
#include <vector>

namespace points {

// A check of the data source failed; the message says what to do.
struct Refusal {
    std::string message;
};

// An equip row by the texts that name it and its driver.
struct NumberedRow {
    std::string equipNo, drv;
};

// The equip rows whose equip_no has the number, by its leading number as
// the driver's lookup reads it.
inline std::vector<NumberedRow> EquipRowsOfNumber(odbc::Connection& conn, long long number,
                                                  const std::string& dataSource) {
    std::vector<NumberedRow> rows;
    try {
        odbc::Statement st(conn);
        st.ExecDirect("SELECT equip_no, drv FROM equip");
        while (st.Fetch()) {
            NumberedRow row;
            row.equipNo = st.GetText(1);
            row.drv = st.GetText(2);
            if (LeadingDecimal(row.equipNo.c_str()) == number) rows.push_back(std::move(row));
        }
    } catch (const odbc::OdbcError& e) {
        throw Refusal{"the equip table of data source \"" + dataSource + "\" cannot be read: " +
                      e.what() + "; create it from schema/equip_schema.sql"};
    }
    return rows;
}

struct TemplateText {
    const char* table;
    long row; // 1-based, in the order the table returns its rows
    const char* column;
    std::string text;
};

// The texts of both template tables, and how many rows each pass would
// copy.
inline void ReadTemplates(odbc::Connection& conn, std::vector<TemplateText>& texts,
                          long rowsByTable[2], long rowsByPass[6]) {
    struct Table {
        const char* name;
        std::vector<const char*> columns;
    };
    const Table tables[2] = {
        {tool_points::kAnalogTemplate, {"YcName", "Command", "CmdParam"}},
        {tool_points::kDigitalTemplate, {"YxName", "Command", "CmdParam", "Status0", "Status1"}},
    };
    for (int t = 0; t < 2; ++t) {
        const Table& table = tables[t];
        try {
            odbc::Statement st(conn);
            std::string sql = "SELECT ";
            for (size_t c = 0; c < table.columns.size(); ++c)
                sql += std::string(c ? ", " : "") + table.columns[c];
            st.ExecDirect(sql + " FROM " + table.name);
            long row = 0;
            while (st.Fetch()) {
                ++row;
                for (size_t c = 0; c < table.columns.size(); ++c)
                    texts.push_back(
                        {table.name, row, table.columns[c], st.GetText(static_cast<int>(c + 1))});
            }
            rowsByTable[t] = row;
        } catch (const odbc::OdbcError& e) {
            throw Refusal{std::string("the template table ") + table.name + " cannot be read: " +
                          e.what() + "; create it from schema/points_schema.sql"};
        }
    }
    for (int p = 0; p < 6; ++p) {
        odbc::Statement st(conn);
        st.ExecDirect(std::string("SELECT COUNT(*) FROM ") + GeneratorPassTemplate(p) + " WHERE " +
                      GeneratorPassSelection(p));
        rowsByPass[p] = st.Fetch() ? st.GetInt(1) : 0;
    }
}

// Every template text must be GBK. A table whose Chinese texts all read as
// UTF-8 was loaded without conversion: one finding for the whole load
// rather than one per text.
inline void CheckTemplateTexts(const std::vector<TemplateText>& texts) {
    const TemplateText* firstUtf8 = nullptr;
    bool allUtf8 = true;
    for (const TemplateText& t : texts) {
        const Utf8Reading reading = ReadAsUtf8(t.text);
        if (reading == Utf8Reading::AsciiOnly) continue;
        if (reading == Utf8Reading::NotUtf8) allUtf8 = false;
        if (reading == Utf8Reading::Utf8Chinese && !firstUtf8) firstUtf8 = &t;
    }
    if (allUtf8 && firstUtf8)
        throw Refusal{std::string("the template texts are UTF-8, not GBK (") + firstUtf8->table +
                      " row " + std::to_string(firstUtf8->row) + ", " + firstUtf8->column + " \"" +
                      firstUtf8->text +
                      "\"); load the template script through iconv -f UTF-8 -t GBK"};
    for (const TemplateText& t : texts) {
        size_t bad = 0;
        if (!IsGbkText(t.text, bad))
            throw Refusal{std::string(t.table) + " row " + std::to_string(t.row) + ", " + t.column +
                          ": the text is not GBK (bytes " + HexBytes(t.text, bad, 4) + " at byte " +
                          std::to_string(bad) + " of \"" + GbkToUtf8(t.text) +
                          "\"); store the template texts as GBK"};
    }
}

inline void CheckTemplates(odbc::Connection& conn, const GeneratorSettings& settings) {
    std::vector<TemplateText> texts;
    long rowsByTable[2] = {0, 0};
    long rowsByPass[6] = {0, 0, 0, 0, 0, 0};
    ReadTemplates(conn, texts, rowsByTable, rowsByPass);
    for (int t = 0; t < 2; ++t)
        if (rowsByTable[t] == 0)
            throw Refusal{std::string("the template table ") + tool_points::kTemplateTables[t] +
                          " is empty: nothing to copy; load the templates (schema/templates.sql, "
                          "converted to GBK) first"};
    CheckTemplateTexts(texts);
    long expected = 0;
    for (int p = 0; p < 6; ++p)
        expected += rowsByPass[p] * GeneratorPassCopies(p, settings);
    if (expected == 0)
        throw Refusal{"nothing to write: with " + std::to_string(settings.moduleCount) +
                      " module(s) and " + std::to_string(settings.pduCount) +
                      " PDU(s) no template row is copied (no row's Command is 01, 04, 02 or "
                      "05, with or without #)"};
}

} // namespace points
