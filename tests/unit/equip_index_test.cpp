// FindEquip answers from an index that follows the equipment list; these
// cases change the list under it the ways the driver does.
#include "equip.h"
#include "equip_driver.h"
#include "tests/fixtures/equip_db.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class EquipIndex : public ::testing::Test {
  protected:
    EquipIndex() { driver.m_strDrvName = "ZORWEX.DLL"; }

    void Insert(const std::string& number) {
        fixture::EquipRow row;
        row.equipNo = number;
        db.Insert(row);
    }

    fixture::EquipDb db;
    CEquipDriver driver;
};

TEST_F(EquipIndex, FollowsAppendsAndKeepsTheFirstOfANumber) {
    Insert("3");
    ASSERT_EQ(driver.LoadEquipList(LoadMode::Full), 1);
    CEquip* first = driver.FindEquip(3);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(driver.FindEquip(4), nullptr); // a miss before the row exists

    Insert("4");
    Insert("003"); // the same number under another text: added, never found
    ASSERT_EQ(driver.LoadEquipList(LoadMode::Reload), 1);
    ASSERT_EQ(driver.m_listEquip.size(), 3u);
    EXPECT_EQ(driver.FindEquip(3), first);
    EXPECT_EQ(driver.FindEquip(4), driver.m_listEquip[1].get());
}

TEST_F(EquipIndex, StartsAgainAfterTheListIsFreed) {
    for (int i = 1; i <= 50; ++i)
        Insert(std::to_string(i));
    ASSERT_EQ(driver.LoadEquipList(LoadMode::Full), 1);
    ASSERT_NE(driver.FindEquip(50), nullptr);

    // Records of the next load may reuse the freed records' addresses; the
    // old numbers must not be found through them.
    driver.FreeAll();
    EXPECT_EQ(driver.FindEquip(1), nullptr);
    db.Reset();
    Insert("7");
    ASSERT_EQ(driver.LoadEquipList(LoadMode::Full), 1);
    EXPECT_EQ(driver.FindEquip(50), nullptr);
    EXPECT_EQ(driver.FindEquip(1), nullptr);
    ASSERT_EQ(driver.FindEquip(7), driver.m_listEquip[0].get());

    // Freed and reloaded without a lookup in between.
    driver.FreeAll();
    db.Reset();
    Insert("9");
    ASSERT_EQ(driver.LoadEquipList(LoadMode::Full), 1);
    EXPECT_EQ(driver.FindEquip(7), nullptr);
    EXPECT_EQ(driver.FindEquip(9), driver.m_listEquip[0].get());
}

} // namespace
