// The driver context: everything the driver knows and owns, one per loaded
// library.
//
// The host may call from several threads. Point reads and the parameter
// dialog's lookup pass m_gate side by side; InitDrv and FreeDrv hold it
// alone, so records and ports are freed only while no call uses them. The
// lists and their index are touched under m_listLock, for a lookup or an
// append only; records and ports are heap objects that never move, so a call
// keeps using its record after the lock is released. A read holds its port's
// lock (CComPort::m_lock) for its equipment's state and the exchange. Loads
// run one at a time under m_loadLock, with the database work outside
// m_listLock, so that a reload never stops the other lines' lookups.
#pragma once

#include "entry_gate.h"
#include "exchange_settings.h"
#include "sync.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CComPort;
class CEquip;
struct DrvParam;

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
    // [LOGFILE] MaxSizeKB: the trace file starts anew past this size, the
    // full one kept beside it as DebugComNN.log.1; 0 lets it grow.
    uint32_t m_nTraceMaxKB = 0;

    // The [EXCHANGE] settings of a port name: the common section, read when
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
    // The credential a context starts with: Module.ini [DATABASE] Credential,
    // else the build's default.
    static std::string ConfiguredCredential();
    // The ODBC connection text of the configuration database: the data
    // source, then the credential as it stands. The loader connects so, and
    // so does every tool that must read what the loader reads.
    static std::string ConnectText(const std::string& dataSource, const std::string& credential);
    // The data source the loader reads.
    static constexpr const char* kDataSource = "MODULE MDB";

    // Cancels every exchange in flight and every one that starts on a port
    // until FreeAll: FreeDrv's first step, while calls are still inside.
    void CancelExchanges();

    EntryGate m_gate;
    Mutex m_listLock;
    Mutex m_loadLock;
    Mutex m_infoLock;
    Mutex m_traceLock; // one trace line at a time: no line lost, none mixed

  private:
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
    // m_listLock, with the latest hit below.
    void IndexNewEquipments();
    std::unordered_map<int32_t, CEquip*> m_equipIndex;
    size_t m_nIndexed = 0;
    const CEquip* m_pIndexedFront = nullptr;
    // The host reads the points of one equipment in a row: the latest hit
    // answers those without a hash lookup.
    int32_t m_nLastFound = 0;
    CEquip* m_pLastFound = nullptr;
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

// The single context of this library.
CEquipDriver& TheDriver();
