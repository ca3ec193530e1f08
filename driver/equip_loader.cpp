// Loading this driver's equip rows into the context, the lookups over them,
// and opening, closing and freeing what they hold.
#include "com_port.h"
#include "equip.h"
#include "equip_driver.h"
#include "equip_recordset.h"
#include "host_records.h"
#include "notify.h"
#include "number_text.h"
#include "profile.h"
#include "sync.h"
#include "system_log.h"

#include <memory>
#include <string>

namespace {

bool Positioned(const CSetEquip& set) {
    return set.IsOpen() && !set.IsEOF();
}

bool CopyEquipRow(const CSetEquip& set, CEquip& equip) {
    if (!Positioned(set)) return false;
    equip.m_strEquipNo = set.m_strEquipNo;
    equip.m_strEquipName = set.m_strEquipNm;
    equip.m_strEquipId = set.m_strEquipId;
    equip.m_strDrv = set.m_strDrv;
    equip.m_nAcqTime = set.m_nAcqTime;
    equip.m_strProcMsg = set.m_strProcMsg;
    equip.m_strSysErrMsg = set.m_strSyserrMsg;
    equip.m_strSysErrEvt = set.m_strSyserrEvt;
    equip.m_strComAdr = set.m_strComAdr;
    equip.m_nEquipNo = LeadingDecimal(equip.m_strEquipNo.c_str());
    return true;
}

bool CopyPortRow(const CSetEquip& set, CComPort& port) {
    if (!Positioned(set)) return false;
    port.m_strPort = set.m_strComAdr;
    port.m_nBaud = set.m_nBaud;
    port.m_strParity = set.m_strParity;
    port.m_byDataBits = set.m_byDataBit;
    port.m_byStopBits = set.m_byStopBit;
    port.m_nTimeOut = set.m_nTimeOut;
    if (port.m_nTimeOut > kMaxReadTimeOutMs)
        SystemLog("equip row " + set.m_strEquipNo + " (port " + port.m_strPort + "): time_out " +
                  std::to_string(port.m_nTimeOut) + " ms is above the maximum of " +
                  std::to_string(kMaxReadTimeOutMs) + " ms, which the port uses instead");
    return true;
}

constexpr char kLoadErrorPrefix[] = "初始化设备信息（读取equip表时）出错，系统信息：";
constexpr char kPortLabel[] = "端口:";
constexpr char kPortFailed[] = "初始化出错！";

} // namespace

int CEquipDriver::LoadEquipList(LoadMode mode) {
    OrderedGuard load(m_loadLock);
    if (!m_bLoaded && mode == LoadMode::Reload) return 0;
    // A full load lists again only what no earlier load listed: a load that
    // runs after another (a second InitDrv, or a poll's reload between
    // FreeDrv and InitDrv) must not double the list. Within one load, rows
    // are taken as the mode says.
    const uint32_t thisLoad = ++m_nLoads;
    int result = 0;
    std::string credential;
    {
        OrderedGuard info(m_infoLock);
        credential = m_strSoftwarePassword;
    }
    CSetEquip set(credential);
    set.m_strFilter = kOwnRowsFilter;
    set.m_strParam = m_strDrvName;
    try {
        for (set.Open(); !set.IsEOF(); set.MoveNext()) {
            const auto known = m_knownNumbers.find(set.m_strEquipNo);
            if (known != m_knownNumbers.end() &&
                (mode == LoadMode::Reload || known->second != thisLoad))
                continue;
            auto equip = std::make_unique<CEquip>();
            CopyEquipRow(set, *equip);
            equip->m_exchange = ExchangeFor(equip->m_strComAdr);
            std::unique_ptr<CComPort> port;
            if (FindPort(equip.get()) == nullptr) {
                port = std::make_unique<CComPort>();
                CopyPortRow(set, *port);
                port->m_timing = equip->m_exchange.line;
                equip->m_pComPort = port.get();
            }
            m_knownNumbers.emplace(equip->m_strEquipNo, thisLoad);
            Publish(std::move(equip), std::move(port));
        }
        result = 1;
    } catch (const CDBException& error) {
        NotifyOperator((kLoadErrorPrefix + error.m_strError).c_str());
    }
    set.Close();
    m_bLoaded = true;
    return result;
}

void CEquipDriver::Publish(std::unique_ptr<CEquip> equip, std::unique_ptr<CComPort> port) {
    OrderedGuard list(m_listLock);
    if (port) {
        if (m_bCancelling) port->m_serial.Cancel();
        m_listPort.push_back(std::move(port));
    }
    m_listEquip.push_back(std::move(equip));
}

void CEquipDriver::CancelExchanges() {
    OrderedGuard list(m_listLock);
    m_bCancelling = true;
    for (const auto& port : m_listPort)
        port->m_serial.Cancel();
}

void CEquipDriver::IndexNewEquipments() {
    // The list only grows at its end until FreeAll empties it; a shorter list
    // or another first record means it was rebuilt, and the index with it.
    const CEquip* front = m_listEquip.empty() ? nullptr : m_listEquip.front().get();
    if (m_nIndexed > m_listEquip.size() || front != m_pIndexedFront) {
        m_equipIndex.clear();
        m_nIndexed = 0;
        m_pIndexedFront = front;
        m_pLastFound = nullptr;
    }
    for (; m_nIndexed < m_listEquip.size(); ++m_nIndexed) {
        CEquip* equip = m_listEquip[m_nIndexed].get();
        m_equipIndex.emplace(equip->m_nEquipNo, equip); // keeps the earlier one
    }
}

CEquip* CEquipDriver::FindEquip(int32_t number) {
    OrderedGuard list(m_listLock);
    IndexNewEquipments();
    // Appending never changes which record is first for a number, so the
    // latest hit stays right until the index starts again.
    if (m_pLastFound != nullptr && m_nLastFound == number) return m_pLastFound;
    const auto found = m_equipIndex.find(number);
    if (found == m_equipIndex.end()) return nullptr;
    m_nLastFound = number;
    m_pLastFound = found->second;
    return m_pLastFound;
}

void CEquipDriver::IndexNewPorts() {
    const CComPort* front = m_listPort.empty() ? nullptr : m_listPort.front().get();
    if (m_nPortsIndexed > m_listPort.size() || front != m_pPortIndexedFront) {
        m_portIndex.clear();
        m_nPortsIndexed = 0;
        m_pPortIndexedFront = front;
    }
    for (; m_nPortsIndexed < m_listPort.size(); ++m_nPortsIndexed) {
        CComPort* port = m_listPort[m_nPortsIndexed].get();
        m_portIndex.emplace(port->m_strPort, port); // keeps the earlier one
    }
}

CComPort* CEquipDriver::FindPort(CEquip* equip) {
    if (equip == nullptr) return nullptr;
    if (equip->m_pComPort != nullptr) return equip->m_pComPort;
    IndexNewPorts();
    const auto found = m_portIndex.find(equip->m_strComAdr);
    if (found == m_portIndex.end()) return nullptr;
    equip->m_pComPort = found->second;
    return found->second;
}

int CEquipDriver::OpenAllPorts(DrvParam* param) {
    // Every open looks up its port name in the profile file.
    const ProfileReadBatch profile;
    bool reported = false;
    for (const auto& equip : m_listEquip) {
        CComPort* port = equip->m_pComPort;
        if (port == nullptr) continue;
        {
            LockGuard line(LineLock(*port));
            if (port->m_bOpen || port->EnsureOpen()) continue;
        }
        const std::string message = kPortLabel + equip->m_strComAdr + kPortFailed;
        if (PutDrvMessage(param, message.c_str())) reported = true;
    }
    return reported ? 0 : 1;
}

int CEquipDriver::CloseAllPorts() {
    for (const auto& equip : m_listEquip) {
        CComPort* port = equip->m_pComPort;
        if (port == nullptr) continue;
        LockGuard line(LineLock(*port));
        if (port->m_bOpen) port->Close();
    }
    return 1;
}

int CEquipDriver::FreeAll() {
    OrderedGuard load(m_loadLock);
    OrderedGuard list(m_listLock);
    // Equipments refer to ports, so they go first.
    m_listEquip.clear();
    m_listPort.clear();
    m_knownNumbers.clear();
    m_bCancelling = false;
    // A record of the next load may sit at a freed record's address.
    m_equipIndex.clear();
    m_nIndexed = 0;
    m_pIndexedFront = nullptr;
    m_pLastFound = nullptr;
    m_portIndex.clear();
    m_nPortsIndexed = 0;
    m_pPortIndexedFront = nullptr;
    return 0;
}

CEquip* CEquipDriver::LookupWithReload(const char* equipNoText) {
    const int32_t number = LeadingDecimal(equipNoText);
    CEquip* equip = FindEquip(number);
    if (equip != nullptr && equip->m_pComPort != nullptr) return equip;
    LoadEquipList(LoadMode::Reload);
    equip = FindEquip(number);
    return (equip != nullptr && equip->m_pComPort != nullptr) ? equip : nullptr;
}
