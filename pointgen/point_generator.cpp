#include "point_generator.h"

#include "number_text.h"
#include "point_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

const char* const kAnalogTemplate = "UPS_ZORWEX_ANALOG_OPT";
const char* const kDigitalTemplate = "UPS_ZORWEX_DIGIT_OPT";
const char* const kAnalogTarget = "UPS_ZORWEX_UPS_ANALOG_OPT";
const char* const kDigitalTarget = "UPS_ZORWEX_UPS_DIGIT_OPT";

const char* const kAnalogInsert =
    "INSERT INTO UPS_ZORWEX_UPS_ANALOG_OPT (AssistNo, YcNo, YcName, Command, CmdParam, "
    "PhysicalMin, YcMin, PhysicalMax, YcMax, ErrorLevel, ValueMin, ValMedMin, ValMedMax, "
    "ValueMax, [Value], MaxDifValue, IgnoreStatus) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1, 0, 0, 0, 0, 0, 1, 0)";
const char* const kDigitalInsert =
    "INSERT INTO UPS_ZORWEX_UPS_DIGIT_OPT (AssistNo, YxNo, YxName, RtnAsCString, Command, "
    "CmdParam, [Value], Status0, Status1, ErrorLevel, IgnoreStatus) "
    "VALUES (?, ?, ?, 0, ?, ?, 0, ?, ?, 1, 0)";

const char* const kAnalogNumbers[] = {"PhysicalMin", "YcMin", "PhysicalMax", "YcMax"};

enum class PointKind { Analog, Digital };

struct Pass {
    PointKind kind;
    const char* selection; // WHERE clause over Command
    bool perCopy;
    CopyKind copyKind;
};

const Pass kPasses[6] = {
    {PointKind::Analog, "Command IN ('01', '01#', '04', '04#')", false, CopyKind::Module},
    {PointKind::Analog, "Command IN ('02', '02#')", true, CopyKind::Module},
    {PointKind::Analog, "Command IN ('05', '05#')", true, CopyKind::Pdu},
    {PointKind::Digital, "Command = '01'", false, CopyKind::Module},
    {PointKind::Digital, "Command = '02'", true, CopyKind::Module},
    {PointKind::Digital, "Command = '05'", true, CopyKind::Pdu},
};

// The length of the decimal digits at the start of text.
size_t DigitRun(std::string_view text) {
    size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9')
        ++n;
    return n;
}

// White space as the "C" locale has it.
constexpr const char* kCSpace = " \t\n\v\f\r";

// A template number read as text: empty is NULL; otherwise a decimal as the
// C library's conversion reads it in the "C" locale (".5", "5." and "-.5"
// are numbers to it and to every database), with white space around it.
// What a database cannot store as a REAL or what is not only a number
// raises: a hex form, an infinity or NaN, a value outside a double's normal
// range (the conversion's ERANGE: an overflow, or a non-zero value that
// underflows), a unit, a comma. So a broken template stops the run instead
// of being written as something else.
AdoParam NumberParam(const std::string& text, const char* column) {
    if (text.empty()) return AdoParam::Null();
    const size_t begin = text.find_first_not_of(kCSpace);
    const size_t last = text.find_last_not_of(kCSpace);
    bool valid = begin != std::string::npos;
    double value = 0;
    if (valid) {
        const std::string_view number(text.data() + begin, last - begin + 1);
        size_t i = (number[0] == '+' || number[0] == '-') ? 1 : 0;
        const size_t digitsFrom = i;
        size_t run = DigitRun(number.substr(i));
        size_t mantissa = run;
        i += run;
        if (i < number.size() && number[i] == '.') {
            run = DigitRun(number.substr(++i));
            mantissa += run;
            i += run;
        }
        valid = mantissa > 0;
        if (valid && i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
            ++i;
            if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
            run = DigitRun(number.substr(i));
            valid = run > 0;
            i += run;
        }
        valid = valid && i == number.size();
        if (valid) {
            // The form is checked; the conversion itself ignores the host's
            // locale, whose decimal point may be a comma.
            const char* digits = number.data() + digitsFrom;
            const auto parsed = std::from_chars(digits, number.data() + number.size(), value,
                                                std::chars_format::general);
            valid = parsed.ec == std::errc() && parsed.ptr == number.data() + number.size() &&
                    std::isfinite(value) &&
                    (value == 0 || value >= std::numeric_limits<double>::min());
            if (number[0] == '-') value = -value;
        }
    }
    if (!valid)
        throw CAdoError(kHrTypeMismatch,
                        std::string("the template value \"") + text + "\" of " + column +
                            " is not a decimal number within a REAL's range (such as -2.5, .5 or "
                            "1.0e-05; no hexadecimal, infinity, NaN, comma or text after it); "
                            "check the template table");
    return AdoParam::Number(value);
}

class Generator {
  public:
    Generator(CAdoConnection& connection, const GeneratorSettings& settings)
        : m_reader(&connection), m_writer(&connection), m_settings(settings),
          m_assistNo(LeadingDecimal(settings.equipNo.c_str())) {}

    // False when a statement did not run.
    bool Run(GeneratorReport& report) {
        if (!Delete(kAnalogTarget) || !Delete(kDigitalTarget)) return false;
        for (int p = 0; p < 6; ++p) {
            const int before = Written(kPasses[p].kind);
            if (!RunPass(kPasses[p])) return false;
            report[p] = Written(kPasses[p].kind) - before;
        }
        return true;
    }

  private:
    CAdoRecordset m_reader;
    CAdoRecordset m_writer;
    const GeneratorSettings& m_settings;
    const int32_t m_assistNo;
    int32_t m_nextYcNo = 1;
    int32_t m_nextYxNo = 1;
    // One template row as the copies write it.
    struct TemplateRow {
        std::string name, command, cmdParam;
        std::string values[4]; // the four numbers (analog) or Status0, Status1 (digital)
    };

    static constexpr size_t kNone = static_cast<size_t>(-1);
    TemplateRow m_row; // reused from row to row

    int Written(PointKind kind) const {
        return kind == PointKind::Analog ? m_nextYcNo - 1 : m_nextYxNo - 1;
    }

    bool Delete(const char* table) {
        return m_reader.Open(std::string("DELETE FROM ") + table + " WHERE AssistNo = ?",
                             {AdoParam::Number(m_assistNo)}, kAdCmdText, kAdOpenStatic,
                             kAdLockOptimistic) != 0;
    }

    bool RunPass(const Pass& pass) {
        const char* table = pass.kind == PointKind::Analog ? kAnalogTemplate : kDigitalTemplate;
        if (!m_reader.Open(std::string("SELECT * FROM ") + table + " WHERE " + pass.selection,
                           kAdCmdText, kAdOpenStatic, kAdLockOptimistic))
            return false;
        if (!pass.perCopy) {
            CopyRows(pass, nullptr);
            return true;
        }
        const bool module = pass.copyKind == CopyKind::Module;
        const int32_t count = module ? m_settings.moduleCount : m_settings.pduCount;
        std::string address = StartAddress(module ? m_settings.moduleAddr : m_settings.pduAddr);
        for (int32_t k = 1; k <= count; ++k) {
            CopyRows(pass, &address);
            AddToHexAddress(address, 1);
        }
        return true;
    }

    // A group's key: its template Command without the "#".
    static std::string GroupOf(std::string command) {
        command.erase(std::remove(command.begin(), command.end(), '#'), command.end());
        return command;
    }
    static bool Triggers(const std::string& command) {
        return command.find('#') != std::string::npos;
    }

    // The rows of one copy (the system's, one module's, one PDU's) in the
    // order the database returns them, with one mend: a group's first "#"
    // row that comes after a plain row of its group (an index on Command
    // sorts "01" before "01#") moves to just before the first such row, so
    // that the point that triggers the group's exchange is polled before the
    // points answered from its response. Nothing else moves: the point
    // numbers that host screens and alarms are keyed by stay where they were.
    void CopyRows(const Pass& pass, const std::string* address) {
        struct Group {
            std::string code;
            size_t firstPlain = kNone;
            bool triggered = false;
        };
        std::vector<Group> groups;
        // A moved row, by the index of the row it goes before and its own.
        struct Moved {
            size_t before, from;
            TemplateRow row;
        };
        std::vector<Moved> moved;
        size_t index = 0;
        for (m_reader.MoveFirst(); !m_reader.IsEOF(); m_reader.MoveNext(), ++index) {
            m_reader.GetFieldText("Command", m_row.command);
            const std::string code = GroupOf(m_row.command);
            auto group = std::find_if(groups.begin(), groups.end(),
                                      [&code](const Group& g) { return g.code == code; });
            if (group == groups.end()) group = groups.insert(groups.end(), Group{code});
            if (!Triggers(m_row.command)) {
                if (group->firstPlain == kNone) group->firstPlain = index;
            } else if (!group->triggered) {
                group->triggered = true;
                if (group->firstPlain != kNone) {
                    ReadRow(pass, m_row);
                    moved.push_back({group->firstPlain, index, m_row});
                }
            }
        }
        index = 0;
        for (m_reader.MoveFirst(); !m_reader.IsEOF(); m_reader.MoveNext(), ++index) {
            bool movedAway = false;
            for (const Moved& m : moved) {
                if (m.before == index) Write(pass, address, m.row);
                movedAway = movedAway || m.from == index;
            }
            if (movedAway) continue;
            ReadRow(pass, m_row);
            Write(pass, address, m_row);
        }
    }

    // The row under the reader.
    void ReadRow(const Pass& pass, TemplateRow& row) {
        const bool analog = pass.kind == PointKind::Analog;
        m_reader.GetFieldText(analog ? "YcName" : "YxName", row.name);
        m_reader.GetFieldText("Command", row.command);
        m_reader.GetFieldText("CmdParam", row.cmdParam);
        if (analog) {
            for (int i = 0; i < 4; ++i)
                m_reader.GetFieldText(kAnalogNumbers[i], row.values[i]);
        } else {
            m_reader.GetFieldText("Status0", row.values[0]);
            m_reader.GetFieldText("Status1", row.values[1]);
        }
    }

    // Writes the row as the next point of the pass's kind, for the copy at
    // address (none: the system's).
    void Write(const Pass& pass, const std::string* address, const TemplateRow& row) {
        std::string name = row.name;
        std::string command = row.command;
        if (address) {
            name = CopyName(pass.copyKind, *address, name);
            command = CopyCommand(command, *address);
        }
        if (pass.kind == PointKind::Analog) {
            std::vector<AdoParam> params = {
                AdoParam::Number(m_assistNo), AdoParam::Number(m_nextYcNo), AdoParam::Text(name),
                AdoParam::Text(command),      AdoParam::Text(row.cmdParam),
            };
            for (int i = 0; i < 4; ++i)
                params.push_back(NumberParam(row.values[i], kAnalogNumbers[i]));
            m_writer.Open(kAnalogInsert, params, kAdCmdText, kAdOpenStatic, kAdLockOptimistic);
            ++m_nextYcNo;
        } else {
            m_writer.Open(kDigitalInsert,
                          {AdoParam::Number(m_assistNo), AdoParam::Number(m_nextYxNo),
                           AdoParam::Text(name), AdoParam::Text(command),
                           AdoParam::Text(row.cmdParam), AdoParam::Text(row.values[0]),
                           AdoParam::Text(row.values[1])},
                          kAdCmdText, kAdOpenStatic, kAdLockOptimistic);
            ++m_nextYxNo;
        }
    }
};

} // namespace

const char* GeneratorPassTemplate(int pass) {
    return kPasses[pass].kind == PointKind::Analog ? kAnalogTemplate : kDigitalTemplate;
}

const char* GeneratorPassSelection(int pass) {
    return kPasses[pass].selection;
}

int32_t GeneratorPassCopies(int pass, const GeneratorSettings& settings) {
    if (!kPasses[pass].perCopy) return 1;
    return kPasses[pass].copyKind == CopyKind::Module ? settings.moduleCount : settings.pduCount;
}

GeneratorOutcome GeneratePointTablesInTransaction(CAdoConnection& connection,
                                                  const GeneratorSettings& settings,
                                                  GeneratorReport* report) {
    GeneratorReport counts{};
    bool completed = false;
    {
        // The recordsets end before the transaction does.
        Generator generator(connection, settings);
        completed = generator.Run(counts);
    }
    if (!completed) return GeneratorOutcome::Stopped;
    if (report) *report = counts;
    return GeneratorOutcome::Written;
}

GeneratorOutcome GeneratePointTables(CAdoConnection& connection, const GeneratorSettings& settings,
                                     GeneratorReport* report) {
    GeneratorReport counts{};
    connection.BeginTrans();
    try {
        if (GeneratePointTablesInTransaction(connection, settings, &counts) !=
            GeneratorOutcome::Written) {
            connection.RollbackTrans();
            return GeneratorOutcome::Stopped;
        }
        // A commit that fails (a reader holding the database, say) leaves
        // the transaction open: it is rolled back below, or its locks would
        // stay until the host exits.
        connection.CommitTrans();
    } catch (...) {
        connection.RollbackTrans();
        throw;
    }
    if (report) *report = counts;
    return GeneratorOutcome::Written;
}

std::string GeneratorConnectText(const std::string& dataSource) {
    return OdbcConnectionString(DsnConnectionText(dataSource));
}

GeneratorOutcome RunPointGenerator(const std::string& dataSource, const GeneratorSettings& settings,
                                   GeneratorReport* report) {
    CAdoConnection connection;
    if (!connection.OpenDsn(dataSource, -1)) return GeneratorOutcome::Stopped;
    return GeneratePointTables(connection, settings, report);
}
