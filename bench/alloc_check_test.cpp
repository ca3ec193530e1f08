// The allocation rules of the hot paths, as counts rather than times: a
// cached read, an exchange and a write and read with tracing off make no heap
// allocation. Each path runs once first, so that one-time set-up is not
// taken for a per-call cost.
#include "bench/alloc_counter.h"
#include "bench/read_world.h"
#include "com_port.h"
#include "equip.h"
#include "equip_driver.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class AllocationTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { s_world = std::make_unique<ReadWorld>(); }
    static void TearDownTestSuite() { s_world.reset(); }
    static std::unique_ptr<ReadWorld> s_world;
};
std::unique_ptr<ReadWorld> AllocationTest::s_world;

TEST_F(AllocationTest, CachedReadsAllocateNothing) {
    for (int count : {1, 64}) {
        {
            // A load allocates inside the library: proof that the counter
            // sees the library's allocations and not only the program's.
            const alloc_counter::Scope load;
            s_world->Load(count);
            ASSERT_GT(load.Taken(), 0u);
        }
        const char* target = s_world->Target();
        YcValue yc{};
        YxValue yx{};
        s_world->GetYC(target, "01", kYcParam, &yc);
        s_world->GetYX(target, "01", kYxParam, &yx);
        const alloc_counter::Scope scope;
        for (int i = 0; i < 1000; ++i) {
            s_world->GetYC(target, "01", kYcParam, &yc);
            s_world->GetYX(target, "01", kYxParam, &yx);
        }
        EXPECT_EQ(scope.Taken(), 0u) << count << " equipments";
        EXPECT_EQ(yc.status, kStatusValid);
        EXPECT_EQ(yx.status, kStatusValid);
    }
}

TEST_F(AllocationTest, ExchangeAllocatesNothing) {
    s_world->Load(1);
    const char* target = s_world->Target();
    YcValue value{};
    s_world->GetYC(target, "01#", kYcParam, &value);
    const alloc_counter::Scope scope;
    for (int i = 0; i < 3; ++i)
        s_world->GetYC(target, "01#", kYcParam, &value);
    EXPECT_EQ(scope.Taken(), 0u);
    EXPECT_EQ(value.status, kStatusValid);
}

// The engine on its own, below the entry points: one request and its answer.
TEST_F(AllocationTest, TraceOffWriteAndReadAllocateNothing) {
    TheDriver().m_bHadLog = 0;
    // The library of the other tests holds the line exclusively; let go of it.
    s_world->Release();
    CSerialPort port;
    port.SetCommParams(s_world->Sim().LinkPath(), 9600, "N", 8, 1, 100);
    ASSERT_TRUE(port.Open());
    CEquip request;
    request.m_byCmd = 0x01;
    request.m_byAddr = 0x01;
    uint8_t frame[kRequestMaxLen];
    const int32_t n = request.BuildRequest(frame, kRequestMaxLen);
    ASSERT_GT(n, 0);
    static uint8_t answer[kRespBufSize];
    ASSERT_EQ(port.Write(frame, n), 1);
    ASSERT_GT(port.Read(answer, kRespBufSize, 1), 0);

    const alloc_counter::Scope scope;
    int32_t got = 0;
    for (int i = 0; i < 2; ++i) {
        port.Write(frame, n);
        got = port.Read(answer, kRespBufSize, 1);
    }
    EXPECT_EQ(scope.Taken(), 0u);
    EXPECT_GT(got, 0);
    port.Close();
}

} // namespace
