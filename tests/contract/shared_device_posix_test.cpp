// Port names that differ only in letter case make two port objects for one
// device; the device is held by the first that opens it.
#include "tests/contract/driver_library.h"
#include "tests/fixtures/equip_db.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

TEST(InitDrvPorts, NamesDifferingInCaseShareNoPortObject) {
    if (fixture::Env("ZORWEX_NO_DATA_SOURCE") == "1") GTEST_SKIP() << "no data source";
    int master = -1, slave = -1;
    char slaveName[128] = "";
    ASSERT_EQ(openpty(&master, &slave, slaveName, nullptr, nullptr), 0);
    close(slave);

    // Both names lead to the terminal through the profile's port map, whose
    // keys match without regard to case.
    const std::string ini =
        fixture::Env("ZORWEX_BIN_DIR") + "/shared-device-" + std::to_string(getpid()) + ".ini";
    fixture::WriteFile(ini, std::string("[ZORWEX PORTS]\nCOM2=") + slaveName + "\n");
    const std::string previous = fixture::Env("MODULE_INI");
    fixture::SetEnv("MODULE_INI", ini);

    fixture::EquipDb db;
    fixture::EquipRow row;
    row.comAdr = "COM2";
    db.Insert(row);
    row.equipNo = "2";
    row.comAdr = "com2";
    db.Insert(row);
    {
        DriverLibrary lib;
        ASSERT_TRUE(lib.Loaded());
        char area[200] = "";
        DrvMsgBlock block{2, 0, {0, 0}, area};
        DrvParam param{-1, &block};
        lib.InitDrv()(0, &param);
        EXPECT_EQ(param.result, 0);
        EXPECT_EQ(block.count, 1);
        EXPECT_EQ(std::string(area), "端口:com2初始化出错！");
        EXPECT_EQ(lib.FreeDrv()(), 0);
    }
    if (previous.empty())
        unsetenv("MODULE_INI");
    else
        fixture::SetEnv("MODULE_INI", previous);
    std::remove(ini.c_str());
    close(master);
}

} // namespace
