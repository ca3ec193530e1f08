// The driver context: everything the driver knows and owns, one per loaded
// library.
//
// The host may call from several threads. Records and ports are heap objects
// that never move, so a call keeps using its record after a lock is released;
// they are freed only while no call is inside the gate.
//
// Lock order, outermost first. A thread that holds a lock takes only locks
// further down this list (lock_order.h checks it in a debug build):
//   1. m_gate            point reads and SetEquipParm's lookup pass side by
//                        side, with one atomic increment each way; InitDrv
//                        and FreeDrv hold it alone.
//   2. m_loadLock        one load at a time, with its database work, and
//                        m_bLoaded, m_knownNumbers, the port index and the
//                        exchange settings; taken inside the gate.
//   3. a line's lock     CComPort::m_line, a FairLock: the port's open state,
//                        its engine and the wire. Held for an exchange and to
//                        open or close the port; the exchanges of one line
//                        take it in the order they asked for it, so none
//                        waits for more than those already waiting, and
//                        calls on other lines run side by side. Taken inside
//                        the gate.
//   4. an equipment's    CEquip::m_lock: that equipment's protocol state
//      lock              (addressing, parsed CmdParam, buffers, validity).
//                        A read that makes no exchange holds it alone, after
//                        the port's open flag (CComPort::OpenNow, one atomic
//                        load) says that the port is open, so it never waits
//                        for another equipment's exchange; so does a "#"
//                        read that DeadRetry answers without an exchange,
//                        which asks under it whether it may exchange. An
//                        exchange holds it inside its line's turn, so such a
//                        read answers from its equipment's latest finished
//                        exchange. Never held while waiting for a line.
//   5. m_listLock        the lists and their index, for a lookup or an append
//                        only; taken inside the gate and the load lock, never
//                        across database work or an exchange. A lookup that
//                        hits the latest equipment found takes no lock.
//   6. m_infoLock        the project path and the credential; taken by a
//                        load and by a line's trace.
//   7. m_traceLock       one trace line at a time: none lost, none mixed;
//                        taken by a line's trace.
//   8. m_reloadLock      finds or starts the worker of a poll's reload; held
//                        for moments, never across database work, with no
//                        other lock of the context. The worker reads the
//                        database under no lock of the context and hands its
//                        rows to a poll, which lists them under m_loadLock.
// The metrics writer's flag (metrics.h) is no lock of this order: it is
// only ever tried, never waited for, by a point read that holds the gate and
// nothing else; its holder takes m_listLock for a moment to list the records.
// Below them all stand the locks inside the platform objects (the gate's own
// state, a fair lock's queue, a cancel signal's), which call no driver code
// while held.
#pragma once

#include "entry_gate.h"
#include "equip.h"
#include "exchange_settings.h"
#include "fair_lock.h"
#include "lock_order.h"
#include "metrics.h"
#include "setting_keys.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class CComPort;
class CEquip;
struct DrvParam;
struct EquipRows;
struct ReloadJob;
struct LoadInputs;

enum class LoadMode { Full, Reload };

class CEquipDriver {
  public:
    CEquipDriver();
    virtual ~CEquipDriver();
    CEquipDriver(const CEquipDriver&) = delete;
    CEquipDriver& operator=(const CEquipDriver&) = delete;

    // Written by ParseProjectInfo, read by the trace and the loader: under
    // m_infoLock once calls may run.
    std::string m_strProjectPath;
    std::string m_strSoftwarePassword;
    std::vector<std::unique_ptr<CComPort>> m_listPort;
    std::vector<std::unique_ptr<CEquip>> m_listEquip;
    std::string m_strDrvName;
    // Read once, while the library loads; never written afterwards.
    int32_t m_bHadLog = 0;
    int32_t m_bHexLog = 0;
    bool m_bLoaded = false; // under m_loadLock
    // The credential that the context starts with and the fallback restores:
    // the build's default unless the profile file overrides it. A secret:
    // never logged or shown.
    std::string m_strConfiguredCredential;
    // The loader's database time-outs ([ZORWEX DATABASE]), read when the
    // library loads. A poll's reload runs on a worker of its own; the poll
    // waits for it at most their sum (no limit when either is 0).
    uint32_t m_nLoginTimeoutS = kDefaultDatabaseTimeoutS;
    uint32_t m_nQueryTimeoutS = kDefaultDatabaseTimeoutS;
    // The same for InitDrv's full load: what the site set, else 0 (no limit).
    uint32_t m_nStartLoginTimeoutS = 0;
    uint32_t m_nStartQueryTimeoutS = 0;
    // [ZORWEX LOGFILE] MaxSizeKB: the trace file starts anew past this size, the
    // full one kept beside it as DebugComNN.log.1; 0 lets it grow.
    uint32_t m_nTraceMaxKB = 0;
    // [ZORWEX METRICS]: the metrics file, written from the point reads.
    MetricsWriter m_metrics;

    // The [ZORWEX EXCHANGE] settings of a port name: the common section, read when
    // the library loads, under the port's own section, read at the port's
    // first load; both are kept for the library's life. Loads only: under
    // m_loadLock.
    const ExchangeSettings& ExchangeFor(const std::string& portName);

    // Project information from the host's message-block text.
    void ParseProjectInfo(const char* text);

    // One line of the communication trace; never fails towards the caller.
    void TraceComm(const uint8_t* data, int32_t count, int32_t send);

    // Equipment list and ports.
    int LoadEquipList(LoadMode mode);
    CEquip* FindEquip(int32_t number);
    CComPort* FindPort(CEquip* equip);
    int OpenAllPorts(DrvParam* param);
    int CloseAllPorts();
    int FreeAll();

    // The lookup that GetYC, GetYX and SetEquipParm share: by the leading
    // decimal number of the text, with one reload on a miss. Returns an
    // equipment that has a port, or none.
    CEquip* LookupWithReload(const char* equipNoText);

    // The build's default credential, before any profile override.
    static std::string DefaultCredential();
    // The credential of [ZORWEX DATABASE] Credential, else the default. A
    // secret: never logged or shown.
    static std::string ConfiguredCredential();
    // The ODBC connection text of the configuration database: the data
    // source, then the credential as it stands. The loader connects so, and
    // so does every tool that must read what the loader reads.
    static std::string ConnectText(const std::string& dataSource, const std::string& credential);
    // The software password of the host's project text ("工程名:...|软件密码:...|"),
    // else otherwise: the rule ParseProjectInfo applies, for a tool that
    // connects as the loader does without a driver context of its own.
    static std::string SoftwarePasswordOf(const std::string& projectInfo,
                                          const std::string& otherwise);
    // The data source the loader reads.
    static constexpr const char* kDataSource = "MODULE MDB";

    // Cancels every exchange in flight and every one that starts on a port
    // until FreeAll, and abandons the reload in flight (the polls that wait
    // for it answer "not found" at once; its result is discarded when its
    // database call returns): FreeDrv's first step, while calls are still
    // inside.
    void CancelExchanges();

    // The locks, in the order above; the order's record comes first, as
    // the locks enter themselves in it.
    LockOrder m_lockOrder;
    EntryGate m_gate; // 1st: calls side by side, InitDrv and FreeDrv alone
    // The gate, a line's lock (3rd) and an equipment's lock (4th), for the
    // caller to take next; a debug build checks first that the caller holds
    // no lock after it. Inline: the point reads take two of them.
    EntryGate& Gate() {
        m_lockOrder.CheckTaking(LockRank::Gate, "the gate");
        return m_gate;
    }
    FairLock& LineLock(CComPort& port);
    Mutex& EquipLock(CEquip& equip) {
        m_lockOrder.CheckTaking(LockRank::Equip, "an equipment's lock");
        return equip.m_lock;
    }
    // 2nd: loads, one at a time, with their database work
    OrderedMutex m_loadLock{m_lockOrder, LockRank::Load, "m_loadLock"};
    // 5th: the lists and their index, for a lookup or an append
    OrderedMutex m_listLock{m_lockOrder, LockRank::List, "m_listLock"};
    // 6th: the project path and the credential
    OrderedMutex m_infoLock{m_lockOrder, LockRank::Info, "m_infoLock"};
    // 7th, the last: one trace line at a time
    OrderedMutex m_traceLock{m_lockOrder, LockRank::Trace, "m_traceLock"};

  private:
    void FreeLists();
    // What a load of this mode reads the database with, copied from the
    // context.
    LoadInputs CurrentLoadInputs(LoadMode mode);
    // The database half of a load: the rows of this driver, read on a
    // connection of its own; touches no state of the context.
    EquipRows FetchRows(LoadMode mode);
    // The list half: appends what the rows add, as the mode says, and tells
    // the operator when the database fails or recovers. Under m_loadLock.
    int ApplyRows(const EquipRows& rows, LoadMode mode);
    // The reload of a poll that misses: on a worker that keeps the library
    // loaded, waited for at most the time-outs. False when it did not finish
    // in time, was abandoned, or could not start.
    bool ReloadOnWorker();
    uint32_t ReloadWaitMs() const;

    // The reload in flight, or the latest; joined by every poll that misses
    // while it runs. m_bReloadsStopped: FreeDrv has begun, no reload starts
    // until FreeAll. Under m_reloadLock, a leaf lock held for moments only.
    OrderedMutex m_reloadLock{m_lockOrder, LockRank::Reload, "m_reloadLock"};
    std::shared_ptr<ReloadJob> m_reload;
    bool m_bReloadsStopped = false;
    // Counts FreeAll: a reload started before the latest one is discarded.
    // Under m_loadLock.
    uint64_t m_nGeneration = 0;
    // The database failed at the latest load: the operator was told once,
    // and is not told again until a load succeeds. Under m_loadLock.
    bool m_bDatabaseFailing = false;

    // The number texts that loads have listed, each with the load that
    // listed it: a reload skips every known text, a full load those of
    // earlier loads. Under m_loadLock; emptied with the lists.
    std::unordered_map<std::string, uint32_t> m_knownNumbers;
    uint32_t m_nLoads = 0;
    // Set by CancelExchanges, under m_listLock: a port that a load appends
    // meanwhile starts cancelled.
    bool m_bCancelling = false;
    // Appends a loaded record, and the port it created if any, for lookups.
    void Publish(std::unique_ptr<CEquip> equip, std::unique_ptr<CComPort> port);
    ExchangeKeys m_exchangeCommon;
    std::map<std::string, ExchangeSettings> m_exchangeByPort;

    // FindEquip's index over m_listEquip: equipment number -> the first
    // equipment of that number in list order. It follows the list as the
    // loader appends to it and starts again when the list is emptied, so a
    // lookup costs the same with one equipment or a thousand. Under
    // m_listLock.
    void IndexNewEquipments();
    std::unordered_map<int32_t, CEquip*> m_equipIndex;
    size_t m_nIndexed = 0;
    const CEquip* m_pIndexedFront = nullptr;
    // The host reads the points of one equipment in a row: the latest hit
    // answers those without the list's lock or a hash lookup. Safe without
    // the lock because records never move, appending never changes which
    // record is first for a number, and records are freed only by FreeAll,
    // while no call is inside the gate (it empties this first). Written
    // under m_listLock.
    std::atomic<CEquip*> m_latestHit{nullptr};
    // FindPort's index over m_listPort: port name -> the first port of that
    // name in list order, following the list the same way, so that loading
    // many rows onto many ports does not compare every row with every port.
    // Only loads use it: under m_loadLock.
    void IndexNewPorts();
    std::unordered_map<std::string, CComPort*> m_portIndex;
    size_t m_nPortsIndexed = 0;
    const CComPort* m_pPortIndexedFront = nullptr;
};

// The driver's identity in the equip table: the file name of a library path
// without its directory and last extension, then ".DLL", its ASCII letters
// upper case.
std::string DriverNameFromPath(const std::string& path);
// The value after key up to the next "|" of the host's project text, if key
// occurs.
bool ProjectInfoValue(const std::string& info, const char* key, std::string& value);

// The single context of this library.
CEquipDriver& TheDriver();
