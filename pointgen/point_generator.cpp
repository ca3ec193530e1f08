#include "point_generator.h"

#include "number_text.h"
#include "point_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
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

// A template number read as text: empty is NULL; otherwise blanks around an
// optional sign, digits and an optional decimal part. Anything else (a hex
// or exponent form that strtod would take, a unit, a comma) raises, so a
// broken template stops the run instead of being written as something else.
AdoParam NumberParam(const std::string& text, const char* column) {
    if (text.empty()) return AdoParam::Null();
    size_t begin = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t");
    bool valid = begin != std::string::npos;
    double value = 0;
    if (valid) {
        const std::string_view number(text.data() + begin, last - begin + 1);
        size_t i = (number[0] == '+' || number[0] == '-') ? 1 : 0;
        const size_t digitsFrom = i;
        while (i < number.size() && number[i] >= '0' && number[i] <= '9')
            ++i;
        valid = i > digitsFrom;
        if (valid && i < number.size() && number[i] == '.') {
            const size_t fractionFrom = ++i;
            while (i < number.size() && number[i] >= '0' && number[i] <= '9')
                ++i;
            valid = i > fractionFrom;
        }
        valid = valid && i == number.size();
        if (valid) {
            // The form is checked; the conversion itself ignores the host's
            // locale, whose decimal point may be a comma.
            const char* digits = number.data() + digitsFrom;
            const auto parsed = std::from_chars(digits, number.data() + number.size(), value,
                                                std::chars_format::fixed);
            valid = parsed.ec == std::errc() && std::isfinite(value);
            if (number[0] == '-') value = -value;
        }
    }
    if (!valid)
        throw CAdoError(kHrTypeMismatch,
                        std::string("the template value \"") + text + "\" of " + column +
                            " is not a number (digits with an optional sign and decimal part); "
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
    std::string m_name, m_command, m_cmdParam;
    std::string m_values[4];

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

    // The rows of a pass in the order the database returns them, except that
    // each group (01 and 04 of the cabinet, 02 of a module, 05 of a PDU) is
    // written together, its "#" row first: the point that triggers a group's
    // exchange has to be polled before the points answered from its
    // response, whatever order an index gives the template rows. The groups
    // follow the order of their "#" rows; rows of a group without one come
    // last.
    void CopyRows(const Pass& pass, const std::string* address) {
        std::vector<std::string> groups;
        m_reader.MoveFirst();
        while (!m_reader.IsEOF()) {
            m_reader.GetFieldText("Command", m_command);
            if (Triggers(m_command)) {
                const std::string group = GroupOf(m_command);
                if (std::find(groups.begin(), groups.end(), group) == groups.end())
                    groups.push_back(group);
            }
            m_reader.MoveNext();
        }
        for (const std::string& group : groups) {
            CopyMatching(pass, address, [&](const std::string& command) {
                return Triggers(command) && GroupOf(command) == group;
            });
            CopyMatching(pass, address, [&](const std::string& command) {
                return !Triggers(command) && GroupOf(command) == group;
            });
        }
        CopyMatching(pass, address, [&](const std::string& command) {
            return std::find(groups.begin(), groups.end(), GroupOf(command)) == groups.end();
        });
    }

    // One walk over the template rows, writing those whose Command matches.
    template <typename Match>
    void CopyMatching(const Pass& pass, const std::string* address, Match&& matches) {
        const bool analog = pass.kind == PointKind::Analog;
        m_reader.MoveFirst();
        while (!m_reader.IsEOF()) {
            m_reader.GetFieldText("Command", m_command);
            if (matches(m_command)) {
                m_reader.GetFieldText(analog ? "YcName" : "YxName", m_name);
                m_reader.GetFieldText("CmdParam", m_cmdParam);
                if (address) {
                    m_name = CopyName(pass.copyKind, *address, m_name);
                    m_command = CopyCommand(m_command, *address);
                }
                if (analog)
                    InsertAnalog();
                else
                    InsertDigital();
            }
            m_reader.MoveNext();
        }
    }

    void InsertAnalog() {
        for (int i = 0; i < 4; ++i)
            m_reader.GetFieldText(kAnalogNumbers[i], m_values[i]);
        std::vector<AdoParam> params = {
            AdoParam::Number(m_assistNo), AdoParam::Number(m_nextYcNo), AdoParam::Text(m_name),
            AdoParam::Text(m_command),    AdoParam::Text(m_cmdParam),
        };
        for (int i = 0; i < 4; ++i)
            params.push_back(NumberParam(m_values[i], kAnalogNumbers[i]));
        m_writer.Open(kAnalogInsert, params, kAdCmdText, kAdOpenStatic, kAdLockOptimistic);
        ++m_nextYcNo;
    }

    void InsertDigital() {
        m_reader.GetFieldText("Status0", m_values[0]);
        m_reader.GetFieldText("Status1", m_values[1]);
        m_writer.Open(kDigitalInsert,
                      {AdoParam::Number(m_assistNo), AdoParam::Number(m_nextYxNo),
                       AdoParam::Text(m_name), AdoParam::Text(m_command),
                       AdoParam::Text(m_cmdParam), AdoParam::Text(m_values[0]),
                       AdoParam::Text(m_values[1])},
                      kAdCmdText, kAdOpenStatic, kAdLockOptimistic);
        ++m_nextYxNo;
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

GeneratorOutcome RunPointGenerator(const std::string& dataSource, const GeneratorSettings& settings,
                                   GeneratorReport* report) {
    CAdoConnection connection;
    if (!connection.OpenDsn(dataSource, -1)) return GeneratorOutcome::Stopped;
    return GeneratePointTables(connection, settings, report);
}
