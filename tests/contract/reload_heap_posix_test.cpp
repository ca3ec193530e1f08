// A host that keeps polling an equipment that is not loaded makes the driver
// reload its list, and so connect to the database, at every poll: the heap
// must not grow with the connects.
#include "tests/contract/driver_library.h"
#include "tests/fixtures/equip_db.h"

#include <gtest/gtest.h>

#include <malloc.h>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

size_t HeapInUse() {
    return mallinfo2().uordblks;
}

TEST(ReloadHeap, ConnectsAtEveryMissLeaveTheHeapAsItWas) {
    if (fixture::Env("ZORWEX_NO_DATA_SOURCE") == "1") GTEST_SKIP() << "no data source";
    // The sanitizer's allocator keeps its own books; the leak check there
    // covers this build.
    if (kSanitized) GTEST_SKIP() << "the system allocator's figures are needed";
    fixture::EquipDb db;
    fixture::EquipRow row;
    row.equipNo = "1";
    row.comAdr = "ZXNOPORT1";
    db.Insert(row);
    // As in a host, the driver's own connections are the only ones: an open
    // connection here would keep the ODBC driver's libraries loaded.
    db.Connection().Close();
    DriverLibrary lib;
    ASSERT_TRUE(lib.Loaded()) << DriverLibrary::DefaultPath();
    char area[201] = "";
    DrvMsgBlock block{2, 0, {0, 0}, area};
    DrvParam param{-1, &block};
    lib.InitDrv()(0, &param);

    // Every poll of equipment 99, which no row has, reloads the list.
    auto poll = [&](int times) {
        for (int i = 0; i < times; ++i) {
            YcValue v{-1, 0};
            lib.GetYC()("99", "01#", "6_0_16", &v);
            ASSERT_EQ(v.status, 0);
        }
    };
    poll(20); // whatever is made once
    const size_t before = HeapInUse();
    constexpr int kPolls = 300;
    poll(kPolls);
    const size_t after = HeapInUse();
    // Growth of a few bytes per connect is noise of the allocator's books;
    // a leak per connect shows as kilobytes.
    const long long perPoll =
        (static_cast<long long>(after) - static_cast<long long>(before)) / kPolls;
    EXPECT_LT(perPoll, 256) << "heap grew by " << (after - before) << " bytes over " << kPolls
                            << " reloads";
    lib.FreeDrv()();
}

} // namespace
