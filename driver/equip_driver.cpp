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

} // namespace

CEquipDriver::CEquipDriver()
    : m_strDrvName(DriverNameFromPath(OwnModuleFileName())),
      m_strConfiguredCredential(ConfiguredCredential()) {
    m_strSoftwarePassword = m_strConfiguredCredential;
    m_bHadLog = ReadProfileSwitch(kHadLogKey);
    m_bHexLog = ReadProfileSwitch(kHexLogKey);
    if (const std::optional<uint32_t> maxKB = ReadSettingNumber(kMaxSizeKBKey))
        m_nTraceMaxKB = *maxKB;
    m_exchangeCommon = ReadExchangeKeys(CommonExchangeSection());
    const std::optional<uint32_t> login = ReadSettingNumber(kLoginTimeoutKey);
    const std::optional<uint32_t> query = ReadSettingNumber(kQueryTimeoutKey);
    m_nLoginTimeoutS = login.value_or(kDefaultDatabaseTimeoutS);
    m_nQueryTimeoutS = query.value_or(kDefaultDatabaseTimeoutS);
    m_nStartLoginTimeoutS = login.value_or(0);
    m_nStartQueryTimeoutS = query.value_or(0);
    m_metrics.Configure(ReadMetricsSettings());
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
