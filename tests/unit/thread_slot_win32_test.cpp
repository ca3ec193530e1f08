// The tables that give the runtime's thread slots and semaphores back at an
// unload have a fixed room. More than they hold is counted and logged once,
// and what found no room still works and is freed or closed for real: it is
// only left out of the release at the unload.
#include "thread_slot.h"

#include "tests/fixtures/equip_db.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <random>
#include <string>
#include <vector>

namespace {

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(RuntimeTracking, MoreThanTheTablesHoldIsLoggedOnceAndStillFreed) {
    const std::string log = std::string(ZORWEX_TEST_BINARY_DIR) + "/runtime-tracking-" +
                            std::to_string(std::random_device{}()) + ".log";
    fixture::WriteFile(log, "");
    fixture::SetEnv("ZORWEX_SYSTEM_LOG", fixture::NativePath(log));
    const RuntimeTracking before = RuntimeTrackingOverflow();

    // Through the import pointers, as the runtime calls them.
    std::vector<DWORD> slots;
    for (int i = 0; i < 40; ++i) {
        const DWORD index = TlsAlloc();
        ASSERT_NE(index, TLS_OUT_OF_INDEXES);
        ASSERT_TRUE(TlsSetValue(index, &slots));
        slots.push_back(index);
    }
    std::vector<HANDLE> semaphores;
    for (int i = 0; i < 100; ++i) {
        const HANDLE h = CreateSemaphoreW(nullptr, 0, 1, nullptr);
        ASSERT_NE(h, nullptr);
        semaphores.push_back(h);
    }
    const RuntimeTracking full = RuntimeTrackingOverflow();
    EXPECT_GE(full.slots - before.slots, 40u - 16u);
    EXPECT_GE(full.semaphores - before.semaphores, 100u - 64u);

    ReportRuntimeTracking();
    ReportRuntimeTracking();
    const std::string said = fixture::ReadFile(log);
    EXPECT_EQ(CountOf(said, "found no room in the tables"), 1u) << said;

    // Tracked or not, each works and is freed or closed for real.
    for (const DWORD index : slots) {
        EXPECT_EQ(TlsGetValue(index), &slots);
        EXPECT_TRUE(TlsFree(index)) << index;
    }
    for (const HANDLE h : semaphores) {
        EXPECT_TRUE(ReleaseSemaphore(h, 1, nullptr));
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(CloseHandle(h));
        DWORD flags = 0;
        EXPECT_FALSE(GetHandleInformation(h, &flags)) << "still open";
    }
    // The freed slots are the system's again: as many can be taken anew.
    std::vector<DWORD> again;
    for (size_t i = 0; i < slots.size(); ++i) {
        const DWORD index = TlsAlloc();
        ASSERT_NE(index, TLS_OUT_OF_INDEXES);
        again.push_back(index);
    }
    for (const DWORD index : again)
        TlsFree(index);
    fixture::SetEnv("ZORWEX_SYSTEM_LOG", "");
    std::remove(fixture::NativePath(log).c_str());
}

} // namespace
