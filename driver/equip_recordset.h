// The recordsets of the driver's configuration database: its connection
// (the data source and the credential) and the equip table.
#pragma once

#include "recordset.h"

#include <cstdint>
#include <string>

class CMyRecordset : public CRecordset {
  public:
    explicit CMyRecordset(std::string credential);

    std::string GetDefaultConnect() override;
    std::string GetDefaultSQL() override { return m_strSQL; }

    // "ODBC;DSN=MODULE MDB;": the loader's connection text without the credential.
    std::string m_strDataSource;
    std::string m_strSQL;
    std::string m_strParam;
    std::string m_strParam1;

  private:
    std::string m_strCredential;
};

// The rows of one driver: its name is the parameter. The database compares
// as it compares (with letter case on SQLite), and whoever checks a site
// must ask the same question.
constexpr const char* kOwnRowsFilter = "drv = ?";

class CSetEquip;

// One equip row as the loader takes it, copied out of the recordset so that
// the database work and the list work can run on different threads, and so
// that a check of the site reads the values the loader reads.
struct EquipRow {
    std::string equipNo, equipNm, equipId, drv, procMsg, syserrMsg, syserrEvt, comAdr, parity;
    int32_t acqTime = 0;
    int32_t baud = 0;
    uint8_t dataBit = 0;
    uint8_t stopBit = 0;
    int32_t timeOut = 0;
};

EquipRow RowOf(const CSetEquip& set);

class CSetEquip : public CMyRecordset {
  public:
    using CMyRecordset::CMyRecordset;

    std::string GetDefaultSQL() override { return "[equip]"; }
    void DoFieldExchange(CFieldExchange& fx) override;

    std::string m_strStaN;
    std::string m_strEquipNo;
    std::string m_strEquipNm;
    std::string m_strEquipId;
    std::string m_strDrv;
    int32_t m_nAcqTime = 0;
    std::string m_strErrorPic;
    std::string m_strProcMsg;
    std::string m_strSyserrMsg;
    std::string m_strSyserrEvt;
    std::string m_strEventWav;
    std::string m_strComAdr;
    int32_t m_nBaud = 0;
    std::string m_strParity;
    uint8_t m_byDataBit = 0;
    uint8_t m_byStopBit = 0;
    int32_t m_nTimeOut = 0;
    std::string m_strTabname;
    std::string m_strYcTab;
    std::string m_strYxTab;
};
