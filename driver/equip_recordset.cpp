#include "equip_recordset.h"

#include "equip_driver.h"

// --- CMyRecordset ---

CMyRecordset::CMyRecordset(std::string credential)
    : m_strDataSource("ODBC;" + CEquipDriver::ConnectText(CEquipDriver::kDataSource, "")),
      m_strCredential(std::move(credential)) {
    m_nParams = 2;
}

std::string CMyRecordset::GetDefaultConnect() {
    return m_strDataSource + m_strCredential;
}

// --- CSetEquip ---

void CSetEquip::DoFieldExchange(CFieldExchange& fx) {
    fx.SetFieldType(CFieldExchange::kOutputColumn);
    fx.Text("[sta_n]", m_strStaN);
    fx.Text("[equip_no]", m_strEquipNo);
    fx.Text("[equip_nm]", m_strEquipNm);
    fx.Text("[equip_id]", m_strEquipId);
    fx.Text("[drv]", m_strDrv);
    fx.Int("[acq_time]", m_nAcqTime);
    fx.Text("[error_pic]", m_strErrorPic);
    fx.Text("[proc_msg]", m_strProcMsg);
    fx.Text("[syserr_msg]", m_strSyserrMsg);
    fx.Text("[syserr_evt]", m_strSyserrEvt);
    fx.Text("[event_wav]", m_strEventWav);
    fx.Text("[com_adr]", m_strComAdr);
    fx.Int("[baud]", m_nBaud);
    fx.Text("[parity]", m_strParity);
    fx.Byte("[data_bit]", m_byDataBit);
    fx.Byte("[stop_bit]", m_byStopBit);
    fx.Int("[time_out]", m_nTimeOut);
    fx.Text("[tabname]", m_strTabname);
    fx.Text("[yc_tab]", m_strYcTab);
    fx.Text("[yx_tab]", m_strYxTab);
    fx.SetFieldType(CFieldExchange::kParam);
    fx.Text("Param", m_strParam);
    fx.Text("Param1", m_strParam1);
}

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
