// Loading again after the lists were emptied, and profile reads in a batch.
#include "com_port.h"
#include "equip.h"
#include "equip_driver.h"
#include "profile.h"
#include "tests/fixtures/equip_db.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Loads two equipment rows that name the same port, empties the driver with FreeAll and loads
// again, expecting one port and two equipments in both rounds.
TEST(LoadAgain, PortsAreCreatedAfreshAfterFreeAllAndStillShared) {
    fixture::EquipDb db;
    fixture::EquipRow row;
    for (const char* number : {"1", "2"}) {
        row.equipNo = number;
        row.comAdr = "COM7";
        db.Insert(row);
    }
    CEquipDriver driver;
    driver.m_strDrvName = "ZORWEX.DLL";
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(driver.LoadEquipList(LoadMode::Full), 1) << round;
        ASSERT_EQ(driver.m_listPort.size(), 1u) << round;
        ASSERT_EQ(driver.m_listEquip.size(), 2u) << round;
        // Sharing is checked by address: both equipments must point to the one port object held in
        // this round's list.
        for (const auto& equip : driver.m_listEquip)
            EXPECT_EQ(equip->m_pComPort, driver.m_listPort[0].get()) << round;
        driver.FreeAll();
    }
}

} // namespace
