#include "equip_driver.h"

#include "build_config.h"
#include "com_port.h"
#include "comm_trace.h"
#include "driver_settings.h"
#include "equip.h"
#include "gbk_text.h"
#include "module_paths.h"
#include "profile.h"
#include "profile_text.h"
#include "sync.h"
#include "system_log.h"

#include <cctype>
#include <cstring>

namespace {

// Room that the host-executable path is read into; a longer path is cut.
constexpr size_t kHostPathRoom = 128;

// Windows paths compare without case and the host reports them in its code
// page; POSIX paths keep their case.
constexpr bool kUpperCaseHostPath = kPathSeparator == '\\';

// A [LOGFILE] switch, read as the profile functions read integers; a value
// without digits reads as 0, which the user hears of.
int32_t LogSwitch(const char* key, const char* asZero) {
    const std::string text = ProfileString("LOGFILE", key, std::string());
    if (!text.empty() && !ProfileValueIsNumber(text))
        SystemLog(std::string("Module.ini [LOGFILE] ") + key + "=" + text +
                  ": not a number; it reads as 0: " + asZero);
    return ProfileInt("LOGFILE", key, 0);
}

} // namespace

CEquipDriver::CEquipDriver()
    : m_strDrvName(DriverNameFromPath(OwnModuleFileName())),
      m_strConfiguredCredential(ConfiguredCredential()) {
    m_strSoftwarePassword = m_strConfiguredCredential;
    m_bHadLog = LogSwitch("HadLog", "no frame is traced (1 traces every frame)");
    m_bHexLog =
        LogSwitch("HexLog", "the trace shows bytes as characters (1: as hexadecimal pairs)");
    const std::optional<FoundSetting> maxKB = FindSetting(DriverSection("LOGFILE"), "MaxSizeKB");
    if (maxKB && !maxKB->value.empty()) {
        // Up to 4 GB: the size is compared in bytes.
        const std::optional<uint32_t> n = SettingNumber(maxKB->value, 4194303);
        if (n)
            m_nTraceMaxKB = *n;
        else
            SystemLog("Module.ini [" + maxKB->section + "] MaxSizeKB=" + maxKB->value +
                      ": not a whole number from 0 to 4194303; the value is ignored and the "
                      "trace file grows without a limit");
    }
    m_exchangeCommon = ReadExchangeKeys(CommonExchangeSection());
    const std::optional<uint32_t> login = DatabaseSeconds("LoginTimeout");
    const std::optional<uint32_t> query = DatabaseSeconds("QueryTimeout");
    m_nLoginTimeoutS = login.value_or(kDefaultDatabaseTimeoutS);
    m_nQueryTimeoutS = query.value_or(kDefaultDatabaseTimeoutS);
    m_nStartLoginTimeoutS = login.value_or(0);
    m_nStartQueryTimeoutS = query.value_or(0);
    m_metrics.Configure(ReadMetricsSettings());
}

std::optional<uint32_t> CEquipDriver::DatabaseSeconds(const char* key) {
    const std::optional<FoundSetting> found = FindSetting(DriverSection("DATABASE"), key);
    if (!found || found->value.empty()) return std::nullopt;
    const std::optional<uint32_t> n = SettingNumber(found->value, kMaxDatabaseTimeoutS);
    if (n) return n;
    SystemLog("Module.ini [" + found->section + "] " + key + "=" + found->value +
              ": not a whole number of seconds from 0 to " + std::to_string(kMaxDatabaseTimeoutS) +
              "; the default is used (" + std::to_string(kDefaultDatabaseTimeoutS) +
              " s for a poll's reload, no limit for InitDrv's load)");
    return std::nullopt;
}

const ExchangeSettings& CEquipDriver::ExchangeFor(const std::string& portName) {
    const auto found = m_exchangeByPort.find(portName);
    if (found != m_exchangeByPort.end()) return found->second;
    const ExchangeKeys own = ReadExchangeKeys(PortExchangeSection(portName));
    return m_exchangeByPort.emplace(portName, ResolveExchange(m_exchangeCommon, own)).first->second;
}

CEquipDriver::~CEquipDriver() {
    // A host that unloads without FreeDrv must not leave its lines held open.
    for (const auto& port : m_listPort)
        if (port && port->m_bOpen) port->Close();
    m_listEquip.clear();
    m_listPort.clear();
}

FairLock& CEquipDriver::LineLock(CComPort& port) {
    m_lockOrder.CheckTaking(LockRank::Line, "a line's lock");
    return port.m_line;
}

void CEquipDriver::ParseProjectInfo(const char* text) {
    OrderedGuard guard(m_infoLock);
    if (!m_strProjectPath.empty()) return;
    const std::string info = text ? text : "";
    if (FindGbkText(info, "工程名") == std::string::npos) {
        m_strProjectPath = ExecutableDirectory(HostExecutablePath(kHostPathRoom), kPathSeparator,
                                               kUpperCaseHostPath);
        m_strSoftwarePassword = m_strConfiguredCredential;
        return;
    }
    std::string value;
    if (ProjectInfoValue(info, "工程路径:", value)) m_strProjectPath = value;
    m_strSoftwarePassword = SoftwarePasswordOf(info, m_strSoftwarePassword);
}

namespace {

// The lines trace through the library's context, while its profile switch
// asks for a trace.
class DriverTraceSink final : public CommTraceSink {
  public:
    void Trace(const uint8_t* data, int32_t count, int32_t send) override {
        CEquipDriver& driver = TheDriver();
        if (driver.m_bHadLog) driver.TraceComm(data, count, send);
    }
};

DriverTraceSink g_traceSink;

} // namespace

CEquipDriver& TheDriver() {
    static CEquipDriver driver;
    static const bool traceInstalled = (InstallCommTraceSink(&g_traceSink), true);
    (void)traceInstalled;
    return driver;
}

namespace {
// Construct the context while the library loads, before any entry point runs.
const bool g_constructedAtLoad = (TheDriver(), true);
} // namespace
