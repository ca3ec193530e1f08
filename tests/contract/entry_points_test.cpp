/*
 * Checks the driver's exported interface without a database row or a line: each test loads the
 * library afresh, resolves entries through DriverLibrary and calls them with no InitDrv before, so
 * the results are those of a driver that holds no equipment.
 */
#include "tests/contract/driver_library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(EntryPoints, ResolveByNameAndOrdinal) {
    DriverLibrary lib;
    ASSERT_TRUE(lib.Loaded()) << DriverLibrary::DefaultPath();
    for (const char* name : {"InitDrv", "Initialize", "SetEquipParm", "GetYC", "GetYX", "FreeDrv"})
        EXPECT_NE(lib.ByName(name), nullptr) << name;
    EXPECT_EQ(lib.ByName("LoadEquipList"), nullptr);
    // The stdcall decorations, where 8 is the bytes of two 4-byte arguments, must not be exported;
    // a lookup by plain name depends on that.
    EXPECT_EQ(lib.ByName("_InitDrv@8"), nullptr);
    EXPECT_EQ(lib.ByName("InitDrv@8"), nullptr);
#if defined(_WIN32)
    EXPECT_EQ(lib.ByOrdinal(1), lib.ByName("InitDrv"));
    EXPECT_EQ(lib.ByOrdinal(2), lib.ByName("Initialize"));
    EXPECT_EQ(lib.ByOrdinal(4), lib.ByName("SetEquipParm"));
    EXPECT_EQ(lib.ByOrdinal(5), lib.ByName("GetYC"));
    EXPECT_EQ(lib.ByOrdinal(6), lib.ByName("GetYX"));
    EXPECT_EQ(lib.ByOrdinal(10), lib.ByName("FreeDrv"));
    // The gaps between the used ordinals, and the one past the last, must stay empty.
    for (int empty : {3, 7, 8, 9, 11})
        EXPECT_EQ(lib.ByOrdinal(empty), nullptr) << empty;
#endif
}

TEST(EntryPoints, InitializeReturnsOne) {
    DriverLibrary lib;
    ASSERT_TRUE(lib.Loaded());
    EXPECT_EQ(lib.Initialize()(0, 0), 1);
    EXPECT_EQ(lib.Initialize()(0xFFFFFFFFu, 12345), 1);
}

TEST(EntryPoints, ResultPointersComeBack) {
    DriverLibrary lib;
    ASSERT_TRUE(lib.Loaded());
    // The seeds differ from what the call should leave: status 7 must become 0, while 1.5 must
    // survive.
    YcValue yc{7, 1.5f};
    EXPECT_EQ(lib.GetYC()("1", "01", "6_0_16", &yc), &yc);
    EXPECT_EQ(yc.status, 0); // nothing is loaded: no value
    EXPECT_EQ(yc.value, 1.5f);
    YxValue yx{7, 42};
    EXPECT_EQ(lib.GetYX()("1", "01", "9_2_1", &yx), &yx);
    EXPECT_EQ(yx.status, 0);
    EXPECT_EQ(yx.value, 42);
    // Null texts never crash the host.
    EXPECT_EQ(lib.GetYC()(nullptr, nullptr, nullptr, &yc), &yc);
    EXPECT_EQ(lib.GetYX()(nullptr, nullptr, nullptr, &yx), &yx);
    EXPECT_EQ(lib.GetYC()("1", "01#", "6_0_16", nullptr), nullptr);
    EXPECT_EQ(lib.FreeDrv()(), 0);
}

TEST(EntryPoints, SetEquipParmWithoutEquipmentReturnsZero) {
    DriverLibrary lib;
    ASSERT_TRUE(lib.Loaded());
    char area[200] = "";
    // Capacity 2 matches the 200-byte area, at 100 bytes a slot; result starts at -1, so the 0
    // below proves a write.
    DrvMsgBlock block{2, 0, {0, 0}, area};
    DrvParam param{-1, &block};
    EXPECT_EQ(lib.SetEquipParm()(nullptr, "1", &param), &param);
    EXPECT_EQ(param.result, 0);
    EXPECT_EQ(block.count, 0);
}

} // namespace
