// Loading the equip rows through real ODBC into a driver context of its own.
#include "com_port.h"
#include "equip.h"
#include "equip_driver.h"
#include "equip_recordset.h"
#include "tests/fixtures/equip_db.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using fixture::EquipRow;

class EquipLoader : public ::testing::Test {
  protected:
    EquipLoader() { driver.m_strDrvName = "ZORWEX.DLL"; }

    EquipRow Row(const std::string& number, const std::string& port) {
        EquipRow row;
        row.equipNo = number;
        row.comAdr = port;
        return row;
    }

    fixture::EquipDb db;
    fixture::MessageLog messages{ZORWEX_TEST_BINARY_DIR};
    CEquipDriver driver;
};

TEST_F(EquipLoader, RowsOfThisDriverAreCopiedField_by_field) {
    EquipRow row;
    row.equipNo = "12";
    row.equipNm = "一号机柜UPS"; // GBK bytes, compared byte for byte
    row.equipId = "0A";
    row.acqTime = 250;
    row.procMsg = "处理";
    row.syserrMsg = "通讯中断";
    row.syserrEvt = "evt";
    row.comAdr = "COM3";
    row.baud = 19200;
    row.parity = "E";
    row.dataBit = 7;
    row.stopBit = 2;
    row.timeOut = 300;
    db.Insert(row);
    EquipRow other = Row("13", "COM4");
    other.drv = "OTHER.DLL";
    db.Insert(other);

    ASSERT_EQ(driver.LoadEquipList(LoadMode::Full), 1);
    ASSERT_EQ(driver.m_listEquip.size(), 1u);
    ASSERT_EQ(driver.m_listPort.size(), 1u);
    const CEquip& e = *driver.m_listEquip[0];
    EXPECT_EQ(e.m_strEquipNo, "12");
    EXPECT_EQ(e.m_nEquipNo, 12);
    EXPECT_EQ(e.m_strEquipName, "一号机柜UPS");
    EXPECT_EQ(e.m_strEquipId, "0A");
    EXPECT_EQ(e.m_strDrv, "ZORWEX.DLL");
    EXPECT_EQ(e.m_nAcqTime, 250);
    EXPECT_EQ(e.m_strProcMsg, "处理");
    EXPECT_EQ(e.m_strSysErrMsg, "通讯中断");
    EXPECT_EQ(e.m_strSysErrEvt, "evt");
    EXPECT_EQ(e.m_strComAdr, "COM3");
    const CComPort& p = *driver.m_listPort[0];
    EXPECT_EQ(e.m_pComPort, &p);
    EXPECT_EQ(p.m_strPort, "COM3");
    EXPECT_EQ(p.m_nBaud, 19200);
    EXPECT_EQ(p.m_strParity, "E");
    EXPECT_EQ(p.m_byDataBits, 7);
    EXPECT_EQ(p.m_byStopBits, 2);
    EXPECT_EQ(p.m_nTimeOut, 300);
    EXPECT_EQ(p.m_bOpen, 0);
    EXPECT_TRUE(driver.m_bLoaded);
    EXPECT_TRUE(messages.Lines().empty());
}

TEST_F(EquipLoader, NullsReadAsEmptyAndZeroAndLongTextsAreCut) {
    db.Insert(Row("1", "COM1"));
    // 200 two-byte characters: 400 bytes, cut to 254 (255 would split one).
    std::string longName;
    for (int i = 0; i < 200; ++i)
        longName += "机";
    db.Execute("UPDATE equip SET equip_nm = '" + longName +
               "', equip_id = NULL, acq_time = NULL, proc_msg = NULL, baud = NULL, "
               "parity = NULL, data_bit = NULL, stop_bit = NULL, time_out = NULL");
    ASSERT_EQ(driver.LoadEquipList(LoadMode::Full), 1);
    ASSERT_EQ(driver.m_listEquip.size(), 1u);
    const CEquip& e = *driver.m_listEquip[0];
    EXPECT_EQ(e.m_strEquipName, longName.substr(0, 254));
    EXPECT_EQ(e.m_strEquipId, "");
    EXPECT_EQ(e.m_nAcqTime, 0);
    EXPECT_EQ(e.m_strProcMsg, "");
    const CComPort& p = *driver.m_listPort[0];
    EXPECT_EQ(p.m_nBaud, 0);
    EXPECT_EQ(p.m_strParity, "");
    EXPECT_EQ(p.m_byDataBits, 0);
    EXPECT_EQ(p.m_byStopBits, 0);
    EXPECT_EQ(p.m_nTimeOut, 0);
}

TEST_F(EquipLoader, NoRowsLoadsNothingAndSucceeds) {
    EquipRow other = Row("1", "COM1");
    other.drv = "OTHER.DLL";
    db.Insert(other);
    EXPECT_EQ(driver.LoadEquipList(LoadMode::Full), 1);
    EXPECT_TRUE(driver.m_listEquip.empty());
    EXPECT_TRUE(driver.m_listPort.empty());
    EXPECT_TRUE(driver.m_bLoaded);
}

TEST_F(EquipLoader, PortsAreSharedByExactName) {
    EquipRow first = Row("1", "COM2");
    first.baud = 4800;
    EquipRow second = Row("2", "COM2");
    second.baud = 19200;
    second.parity = "O";
    db.Insert(first);
    db.Insert(second);
    db.Insert(Row("3", "com2"));
    ASSERT_EQ(driver.LoadEquipList(LoadMode::Full), 1);
    ASSERT_EQ(driver.m_listEquip.size(), 3u);
    ASSERT_EQ(driver.m_listPort.size(), 2u);
    EXPECT_EQ(driver.m_listEquip[0]->m_pComPort, driver.m_listEquip[1]->m_pComPort);
    EXPECT_EQ(driver.m_listPort[0]->m_nBaud, 4800); // the second row's settings are not applied
    EXPECT_EQ(driver.m_listPort[0]->m_strParity, "N");
    EXPECT_EQ(driver.m_listEquip[2]->m_pComPort, driver.m_listPort[1].get());
    EXPECT_EQ(driver.m_listPort[1]->m_strPort, "com2");
}

TEST_F(EquipLoader, FindEquipComparesLeadingNumbersInListOrder) {
    for (const char* number : {"abc", " 5x", "7", "+5", "xyz"})
        db.Insert(Row(number, "COM1"));
    ASSERT_EQ(driver.LoadEquipList(LoadMode::Full), 1);
    ASSERT_EQ(driver.m_listEquip.size(), 5u);
    EXPECT_EQ(driver.FindEquip(0), driver.m_listEquip[0].get()); // "abc" and "xyz" read as 0
    EXPECT_EQ(driver.FindEquip(5), driver.m_listEquip[1].get());
    EXPECT_EQ(driver.FindEquip(7), driver.m_listEquip[2].get());
    EXPECT_EQ(driver.FindEquip(8), nullptr);
    EXPECT_EQ(driver.FindPort(nullptr), nullptr);
}

TEST_F(EquipLoader, ReloadBeforeAnyFullLoadTouchesNoDatabase) {
    db.Execute("DROP TABLE equip"); // a database trip would fail and notify
    EXPECT_EQ(driver.LoadEquipList(LoadMode::Reload), 0);
    EXPECT_EQ(driver.LookupWithReload("1"), nullptr);
    EXPECT_FALSE(driver.m_bLoaded);
    EXPECT_TRUE(driver.m_listEquip.empty());
    EXPECT_TRUE(messages.Await(0).empty());
}

TEST_F(EquipLoader, ReloadAddsOnlyUnknownNumberTexts) {
    db.Insert(Row("7", "COM1"));
    ASSERT_EQ(driver.LoadEquipList(LoadMode::Full), 1);
    db.Insert(Row("07", "COM1")); // another text for the same number
    db.Insert(Row("8", "COM5"));
    EXPECT_EQ(driver.LoadEquipList(LoadMode::Reload), 1);
    ASSERT_EQ(driver.m_listEquip.size(), 3u);
    EXPECT_EQ(driver.m_listEquip[1]->m_strEquipNo, "07");
    EXPECT_EQ(driver.FindEquip(7), driver.m_listEquip[0].get());
    EXPECT_EQ(driver.m_listPort.size(), 2u);
    EXPECT_EQ(driver.m_listEquip[1]->m_pComPort, driver.m_listEquip[0]->m_pComPort);

    // A later full load (a second InitDrv, or InitDrv after a poll reloaded
    // between FreeDrv and InitDrv) lists only what no earlier load listed,
    // so the list is never doubled.
    db.Insert(Row("9", "COM5"));
    EXPECT_EQ(driver.LoadEquipList(LoadMode::Full), 1);
    ASSERT_EQ(driver.m_listEquip.size(), 4u);
    EXPECT_EQ(driver.m_listEquip[3]->m_strEquipNo, "9");
    EXPECT_EQ(driver.FindEquip(8), driver.m_listEquip[2].get());
    EXPECT_EQ(driver.m_listPort.size(), 2u);
}

TEST_F(EquipLoader, WithinOneLoadAFullLoadKeepsRowsOfARepeatedTextAndAReloadTheFirst) {
    db.Insert(Row("7", "COM1"));
    db.Insert(Row("7", "COM2")); // the same text again, on a port of its own
    ASSERT_EQ(driver.LoadEquipList(LoadMode::Full), 1);
    ASSERT_EQ(driver.m_listEquip.size(), 2u);
    EXPECT_EQ(driver.m_listPort.size(), 2u); // so InitDrv opens, and reports, COM2 too
    EXPECT_EQ(driver.FindEquip(7), driver.m_listEquip[0].get());

    driver.FreeAll();
    ASSERT_EQ(driver.LoadEquipList(LoadMode::Reload), 1);
    ASSERT_EQ(driver.m_listEquip.size(), 1u);
    EXPECT_EQ(driver.m_listEquip[0]->m_strComAdr, "COM1");
}

TEST_F(EquipLoader, LookupReloadsOnceOnAMiss) {
    db.Insert(Row("1", "COM1"));
    ASSERT_EQ(driver.LoadEquipList(LoadMode::Full), 1);
    EXPECT_EQ(driver.LookupWithReload("2"), nullptr);
    db.Insert(Row("2", "COM1"));
    CEquip* added = driver.LookupWithReload(" 2 ");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->m_strEquipNo, "2");
    EXPECT_EQ(added->m_pComPort, driver.m_listPort[0].get());
    // A hit needs no database: it is found while the table is gone.
    db.Execute("DROP TABLE equip");
    EXPECT_EQ(driver.LookupWithReload("2"), added);
    EXPECT_TRUE(messages.Await(0).empty());
}

// The operator hears of a failing database when it begins to fail, not at
// every poll's reload while it does; every reload still tries again.
TEST_F(EquipLoader, DatabaseErrorsNotifyTheOperatorOncePerFailureAndEveryReloadRetries) {
    db.Insert(Row("1", "COM1"));
    db.Execute("DROP TABLE equip");
    EXPECT_EQ(driver.LoadEquipList(LoadMode::Full), 0);
    EXPECT_TRUE(driver.m_bLoaded);
    EXPECT_TRUE(driver.m_listEquip.empty());
    EXPECT_EQ(driver.LookupWithReload("1"), nullptr); // the reload tries again
    EXPECT_EQ(driver.LookupWithReload("1"), nullptr);
    auto lines = messages.Await(1);
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix = "初始化设备信息（读取equip表时）出错，系统信息：";
    const size_t at = lines[0].find(prefix);
    ASSERT_NE(at, std::string::npos) << lines[0];
    // The driver manager's text follows: here it names the missing table.
    EXPECT_NE(lines[0].find("equip", at + prefix.size()), std::string::npos) << lines[0];
    // Once the table is back, the next miss loads it.
    db.Reset();
    db.Insert(Row("1", "COM1"));
    EXPECT_NE(driver.LookupWithReload("1"), nullptr);
    // A failure after the recovery is a new one.
    db.Execute("DROP TABLE equip");
    EXPECT_EQ(driver.LookupWithReload("2"), nullptr);
    lines = messages.Await(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find(prefix), std::string::npos) << lines[1];
}

TEST_F(EquipLoader, FreeAllEmptiesBothLists) {
    db.Insert(Row("1", "COM1"));
    db.Insert(Row("2", "COM2"));
    ASSERT_EQ(driver.LoadEquipList(LoadMode::Full), 1);
    EXPECT_EQ(driver.CloseAllPorts(), 1);
    EXPECT_EQ(driver.FreeAll(), 0);
    EXPECT_TRUE(driver.m_listEquip.empty());
    EXPECT_TRUE(driver.m_listPort.empty());
    EXPECT_TRUE(driver.m_bLoaded);
}

TEST(Recordset, SelectsTheTwentyBracketedColumnsWithOneBoundParameter) {
    CSetEquip set("PWD=x;UID=y;");
    set.m_strFilter = "drv = ?";
    EXPECT_EQ(set.GetDefaultConnect(), "ODBC;DSN=MODULE MDB;PWD=x;UID=y;");
    EXPECT_EQ(set.BuildSelect(),
              "SELECT [sta_n],[equip_no],[equip_nm],[equip_id],[drv],[acq_time],[error_pic],"
              "[proc_msg],[syserr_msg],[syserr_evt],[event_wav],[com_adr],[baud],[parity],"
              "[data_bit],[stop_bit],[time_out],[tabname],[yc_tab],[yx_tab] FROM [equip] "
              "WHERE drv = ?");
}

TEST_F(EquipLoader, TheFilterParameterIsBoundNotPasted) {
    // A driver name that would break out of a pasted literal.
    driver.m_strDrvName = "X' OR '1'='1";
    db.Insert(Row("1", "COM1"));
    EquipRow own = Row("2", "COM1");
    own.drv = driver.m_strDrvName;
    db.Insert(own);
    ASSERT_EQ(driver.LoadEquipList(LoadMode::Full), 1);
    ASSERT_EQ(driver.m_listEquip.size(), 1u);
    EXPECT_EQ(driver.m_listEquip[0]->m_strEquipNo, "2");
}

} // namespace
