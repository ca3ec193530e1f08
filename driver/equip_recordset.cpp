/*
 * Binds the equip table to a recordset: the connection text is assembled here, and the field
 * exchange pairs each column with its member, output columns first and the two query parameters
 * last.
 */
#include "equip_recordset.h"

#include "equip_driver.h"

// --- CMyRecordset ---

CMyRecordset::CMyRecordset(std::string credential)
    : m_strDataSource("ODBC;" + CEquipDriver::ConnectText(CEquipDriver::kDataSource, "")),
      m_strCredential(std::move(credential)) {
    // Equals the number of fields that CSetEquip::DoFieldExchange binds as kParam; change both
    // together.
    m_nParams = 2;
}

// The credential joins the text only here, so the public m_strDataSource stays without it.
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
    // The fields after this switch are query parameters, not columns.
    fx.SetFieldType(CFieldExchange::kParam);
    fx.Text("Param", m_strParam);
    fx.Text("Param1", m_strParam1);
}
