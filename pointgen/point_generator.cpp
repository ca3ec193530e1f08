#include "point_generator.h"

#include "number_text.h"
#include "point_text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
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

// A template number read as text: empty is NULL; anything that is not a
// whole number raises, so a broken template stops the run instead of being
// written as something else.
AdoParam NumberParam(const std::string& text, const char* column) {
    if (text.empty()) return AdoParam::Null();
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    while (end && (*end == ' ' || *end == '\t'))
        ++end;
    if (end == begin || *end != '\0' || errno == ERANGE || !std::isfinite(value))
        throw CAdoError(kHrTypeMismatch, std::string("the template value \"") + text + "\" of " +
                                             column + " is not a number; check the template table");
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

    void CopyRows(const Pass& pass, const std::string* address) {
        const bool analog = pass.kind == PointKind::Analog;
        m_reader.MoveFirst();
        while (!m_reader.IsEOF()) {
            m_reader.GetFieldText(analog ? "YcName" : "YxName", m_name);
            m_reader.GetFieldText("Command", m_command);
            m_reader.GetFieldText("CmdParam", m_cmdParam);
            if (address) {
                m_name = CopyName(pass.copyKind, *address, m_name);
                m_command = CopyCommand(m_command, *address);
            }
            if (analog)
                InsertAnalog();
            else
                InsertDigital();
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

GeneratorOutcome GeneratePointTables(CAdoConnection& connection, const GeneratorSettings& settings,
                                     GeneratorReport* report) {
    GeneratorReport counts{};
    connection.BeginTrans();
    bool completed = false;
    try {
        // The recordsets end before the transaction does.
        Generator generator(connection, settings);
        completed = generator.Run(counts);
    } catch (...) {
        connection.RollbackTrans();
        throw;
    }
    if (!completed) {
        connection.RollbackTrans();
        return GeneratorOutcome::Stopped;
    }
    connection.CommitTrans();
    if (report) *report = counts;
    return GeneratorOutcome::Written;
}

GeneratorOutcome RunPointGenerator(const std::string& dataSource, const GeneratorSettings& settings,
                                   GeneratorReport* report) {
    CAdoConnection connection;
    if (!connection.OpenDsn(dataSource, -1)) return GeneratorOutcome::Stopped;
    return GeneratePointTables(connection, settings, report);
}
