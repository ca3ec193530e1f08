// Loading this driver's equip rows into the context, the lookups over them,
// and opening, closing and freeing what they hold.
#include "com_port.h"
#include "equip.h"
#include "equip_driver.h"
#include "equip_recordset.h"
#include "fair_lock.h"
#include "host_records.h"
#include "library_thread.h"
#include "notify.h"
#include "number_text.h"
#include "profile.h"
#include "sync.h"
#include "system_log.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

EquipRow RowOf(const CSetEquip& set) {
    EquipRow row;
    row.equipNo = set.m_strEquipNo;
    row.equipNm = set.m_strEquipNm;
    row.equipId = set.m_strEquipId;
    row.drv = set.m_strDrv;
    row.acqTime = set.m_nAcqTime;
    row.procMsg = set.m_strProcMsg;
    row.syserrMsg = set.m_strSyserrMsg;
    row.syserrEvt = set.m_strSyserrEvt;
    row.comAdr = set.m_strComAdr;
    row.baud = set.m_nBaud;
    row.parity = set.m_strParity;
    row.dataBit = set.m_byDataBit;
    row.stopBit = set.m_byStopBit;
    row.timeOut = set.m_nTimeOut;
    return row;
}

namespace {

void CopyEquipRow(const EquipRow& row, CEquip& equip) {
    equip.m_strEquipNo = row.equipNo;
    equip.m_strEquipName = row.equipNm;
    equip.m_strEquipId = row.equipId;
    equip.m_strDrv = row.drv;
    equip.m_nAcqTime = row.acqTime;
    equip.m_strProcMsg = row.procMsg;
    equip.m_strSysErrMsg = row.syserrMsg;
    equip.m_strSysErrEvt = row.syserrEvt;
    equip.m_strComAdr = row.comAdr;
    equip.m_nEquipNo = LeadingDecimal(equip.m_strEquipNo.c_str());
}

void CopyPortRow(const EquipRow& row, CComPort& port) {
    port.m_strPort = row.comAdr;
    port.m_nBaud = row.baud;
    port.m_strParity = row.parity;
    port.m_byDataBits = row.dataBit;
    port.m_byStopBits = row.stopBit;
    port.m_nTimeOut = row.timeOut;
    if (port.m_nTimeOut > kMaxReadTimeOutMs)
        SystemLog("equip row " + row.equipNo + " (port " + port.m_strPort + "): time_out " +
                  std::to_string(port.m_nTimeOut) + " ms is above the maximum of " +
                  std::to_string(kMaxReadTimeOutMs) + " ms, which the port uses instead");
}

constexpr char kLoadErrorPrefix[] = "初始化设备信息（读取equip表时）出错，系统信息：";
constexpr char kPortLabel[] = "端口:";
constexpr char kPortFailed[] = "初始化出错！";

} // namespace

// What one load read from the database: the rows before any error, and the
// error's text when there was one.
struct EquipRows {
    std::vector<EquipRow> rows;
    bool ok = false;
    std::string error;
};

// What a load needs from the context to read the database, copied so that a
// worker reads nothing of the context while it runs.
struct LoadInputs {
    std::string credential;
    std::string drvName;
    uint32_t loginTimeoutS = 0;
    uint32_t queryTimeoutS = 0;
};

namespace {

EquipRows ReadEquipRows(const LoadInputs& in) {
    EquipRows result;
    CSetEquip set(in.credential);
    set.m_strFilter = kOwnRowsFilter;
    set.m_strParam = in.drvName;
    set.m_nLoginTimeout = in.loginTimeoutS;
    set.m_nQueryTimeout = in.queryTimeoutS;
    try {
        for (set.Open(); !set.IsEOF(); set.MoveNext())
            result.rows.push_back(RowOf(set));
        result.ok = true;
    } catch (const CDBException& error) {
        result.error = error.m_strError;
    } catch (const std::exception&) {
        result.error = "out of memory";
    }
    set.Close();
    return result;
}

} // namespace

// One reload on a worker. The worker owns a reference to the job, never to
// the context: once the polls stop waiting (time-out, FreeDrv) nothing of
// the context depends on it, and its connection closes when the database
// call returns, with the worker.
struct ReloadJob {
    LoadInputs inputs;
    uint64_t generation = 0;
    Event done;             // finished, or abandoned
    Mutex lock;             // the flags and the rows below
    bool finished = false;  // the rows are in
    bool abandoned = false; // FreeDrv: nobody takes the rows
    EquipRows rows;
    bool applied = false; // under the context's m_loadLock
};

namespace {

// Reloads started and not yet finished, abandoned ones included: a database
// that stalls for good must not collect a thread and a connection per poll.
std::atomic<int> g_reloadsRunning{0};
constexpr int kMaxReloadsRunning = 4;

void RunReload(void* param) {
    const std::unique_ptr<std::shared_ptr<ReloadJob>> held(
        static_cast<std::shared_ptr<ReloadJob>*>(param));
    ReloadJob& job = **held;
    EquipRows rows = ReadEquipRows(job.inputs);
    {
        LockGuard guard(job.lock);
        job.rows = std::move(rows);
        job.finished = true;
    }
    job.done.Set();
    g_reloadsRunning.fetch_sub(1);
}

} // namespace

LoadInputs CEquipDriver::CurrentLoadInputs(LoadMode mode) {
    LoadInputs in;
    {
        OrderedGuard info(m_infoLock);
        in.credential = m_strSoftwarePassword;
    }
    in.drvName = m_strDrvName;
    // The polls' reloads are bounded because FreeDrv abandons them; InitDrv
    // waits for its own load unless the site asks otherwise.
    const bool full = mode == LoadMode::Full;
    in.loginTimeoutS = full ? m_nStartLoginTimeoutS : m_nLoginTimeoutS;
    in.queryTimeoutS = full ? m_nStartQueryTimeoutS : m_nQueryTimeoutS;
    return in;
}

EquipRows CEquipDriver::FetchRows(LoadMode mode) {
    return ReadEquipRows(CurrentLoadInputs(mode));
}

int CEquipDriver::ApplyRows(const EquipRows& rows, LoadMode mode) {
    // A full load lists again only what no earlier load listed: a load that
    // runs after another (a second InitDrv, or a poll's reload between
    // FreeDrv and InitDrv) must not double the list. Within one load, rows
    // are taken as the mode says.
    const uint32_t thisLoad = ++m_nLoads;
    for (const EquipRow& row : rows.rows) {
        const auto known = m_knownNumbers.find(row.equipNo);
        if (known != m_knownNumbers.end() &&
            (mode == LoadMode::Reload || known->second != thisLoad))
            continue;
        auto equip = std::make_unique<CEquip>();
        CopyEquipRow(row, *equip);
        equip->m_exchange = ExchangeFor(equip->m_strComAdr);
        std::unique_ptr<CComPort> port;
        if (FindPort(equip.get()) == nullptr) {
            port = std::make_unique<CComPort>();
            CopyPortRow(row, *port);
            port->m_timing = equip->m_exchange.line;
            equip->m_pComPort = port.get();
        }
        m_knownNumbers.emplace(equip->m_strEquipNo, thisLoad);
        Publish(std::move(equip), std::move(port));
    }
    m_bLoaded = true;
    if (!rows.ok) {
        // A start always says why it failed; the polls' reloads say it when
        // the database begins to fail, not at every poll while it does.
        if (mode == LoadMode::Full || !m_bDatabaseFailing)
            NotifyOperator((kLoadErrorPrefix + rows.error).c_str());
        m_bDatabaseFailing = true;
        return 0;
    }
    if (m_bDatabaseFailing) {
        SystemLog("the equip table reads again after a failure; a new failure is shown to the "
                  "operator again");
        m_bDatabaseFailing = false;
    }
    return 1;
}

int CEquipDriver::LoadEquipList(LoadMode mode) {
    OrderedGuard load(m_loadLock);
    if (!m_bLoaded && mode == LoadMode::Reload) return 0;
    return ApplyRows(FetchRows(mode), mode);
}

uint32_t CEquipDriver::ReloadWaitMs() const {
    if (m_nLoginTimeoutS == 0 || m_nQueryTimeoutS == 0) return 0;
    return (m_nLoginTimeoutS + m_nQueryTimeoutS) * 1000u;
}

bool CEquipDriver::ReloadOnWorker() {
    std::shared_ptr<ReloadJob> job;
    uint64_t generation = 0;
    {
        OrderedGuard load(m_loadLock);
        if (!m_bLoaded) return false;
        generation = m_nGeneration;
    }
    LoadInputs inputs = CurrentLoadInputs(LoadMode::Reload);
    {
        OrderedGuard reload(m_reloadLock);
        if (m_bReloadsStopped) return false;
        bool running = false;
        if (m_reload) {
            LockGuard guard(m_reload->lock);
            running = !m_reload->finished;
        }
        if (running) {
            job = m_reload; // this poll waits for the reload in flight
        } else {
            if (g_reloadsRunning.load() >= kMaxReloadsRunning) return false;
            job = std::make_shared<ReloadJob>();
            job->inputs = std::move(inputs);
            job->generation = generation;
            auto held = std::make_unique<std::shared_ptr<ReloadJob>>(job);
            g_reloadsRunning.fetch_add(1);
            if (!StartLibraryThread(RunReload, held.get())) {
                g_reloadsRunning.fetch_sub(1);
                return false;
            }
            held.release();
            m_reload = job;
        }
    }
    const uint32_t waitMs = ReloadWaitMs();
    if (waitMs == 0)
        job->done.Wait();
    else if (!job->done.WaitMs(waitMs))
        return false; // not found this time; the reload goes on without us
    {
        LockGuard guard(job->lock);
        if (job->abandoned || !job->finished) return false;
    }
    OrderedGuard load(m_loadLock);
    // The first poll to wake takes the rows; the others find its records.
    if (job->applied) return true;
    job->applied = true;
    if (job->generation != m_nGeneration) return false; // read before a FreeDrv
    ApplyRows(job->rows, LoadMode::Reload);
    return true;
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
    {
        OrderedGuard reload(m_reloadLock);
        m_bReloadsStopped = true;
        if (m_reload) {
            {
                LockGuard guard(m_reload->lock);
                m_reload->abandoned = true;
            }
            m_reload->done.Set();
            m_reload.reset();
        }
    }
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
        m_latestHit.store(nullptr, std::memory_order_release);
    }
    for (; m_nIndexed < m_listEquip.size(); ++m_nIndexed) {
        CEquip* equip = m_listEquip[m_nIndexed].get();
        m_equipIndex.emplace(equip->m_nEquipNo, equip); // keeps the earlier one
    }
}

CEquip* CEquipDriver::FindEquip(int32_t number) {
    // Appending never changes which record is first for a number, so the
    // latest hit stays right until the index starts again.
    CEquip* hit = m_latestHit.load(std::memory_order_acquire);
    if (hit != nullptr && hit->m_nEquipNo == number) return hit;
    OrderedGuard list(m_listLock);
    IndexNewEquipments();
    const auto found = m_equipIndex.find(number);
    if (found == m_equipIndex.end()) return nullptr;
    m_latestHit.store(found->second, std::memory_order_release);
    return found->second;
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
            FairLockGuard line(LineLock(*port));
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
        FairLockGuard line(LineLock(*port));
        if (port->m_bOpen) port->Close();
    }
    return 1;
}

int CEquipDriver::FreeAll() {
    FreeLists();
    // Polls may reload again, as they would after any FreeDrv.
    OrderedGuard reload(m_reloadLock);
    m_bReloadsStopped = false;
    return 0;
}

void CEquipDriver::FreeLists() {
    OrderedGuard load(m_loadLock);
    OrderedGuard list(m_listLock);
    // Equipments refer to ports, so they go first.
    m_listEquip.clear();
    m_listPort.clear();
    m_knownNumbers.clear();
    m_bCancelling = false;
    ++m_nGeneration;
    // A record of the next load may sit at a freed record's address.
    m_equipIndex.clear();
    m_nIndexed = 0;
    m_pIndexedFront = nullptr;
    m_latestHit.store(nullptr, std::memory_order_release);
    m_portIndex.clear();
    m_nPortsIndexed = 0;
    m_pPortIndexedFront = nullptr;
}

CEquip* CEquipDriver::LookupWithReload(const char* equipNoText) {
    const int32_t number = LeadingDecimal(equipNoText);
    CEquip* equip = FindEquip(number);
    if (equip != nullptr && equip->m_pComPort != nullptr) return equip;
    if (!ReloadOnWorker()) return nullptr;
    equip = FindEquip(number);
    return (equip != nullptr && equip->m_pComPort != nullptr) ? equip : nullptr;
}
