// SetEquipParm on a host without a window system: the dialog cannot open,
// so the result is 0 and the point tables stay as they were.
#include "tests/contract/driver_library.h"
#include "tests/fixtures/equip_db.h"
#include "tests/fixtures/point_fixture.h"

#include <gtest/gtest.h>

namespace {

TEST(DialogUnavailable, SetEquipParmReturnsZeroAndWritesNothing) {
    fixture::EquipDb db;
    fixture::EquipRow row;
    row.equipNo = "7";
    row.comAdr = "/nonexistent/tty"; // never opened by the dialog
    db.Insert(row);
    point_fixture::LoadPointTables(db.Connection(), fixture::Env("ZORWEX_BIN_DIR") + "/fixtures");
    DriverLibrary lib;
    ASSERT_TRUE(lib.Loaded()) << DriverLibrary::DefaultPath();
    char area[400] = "";
    DrvMsgBlock block{4, 0, {0, 0}, area};
    DrvParam init{-1, &block};
    lib.InitDrv()(0, &init);

    DrvParam param{-1, &block};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(lib.SetEquipParm()(nullptr, "007", &param), &param);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(param.result, 0);
    // The lookup found equipment 7, and the host's log says what to do instead.
    EXPECT_NE(said.find("equipment 7 cannot open"), std::string::npos) << said;
    EXPECT_NE(said.find("zorwex-points --equip 7"), std::string::npos) << said;
    odbc::Statement count(db.Connection());
    count.ExecDirect("SELECT COUNT(*) FROM UPS_ZORWEX_UPS_ANALOG_OPT");
    ASSERT_TRUE(count.Fetch());
    EXPECT_EQ(count.GetInt(1), 0);
    lib.FreeDrv()();
}

} // namespace
