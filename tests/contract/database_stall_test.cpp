// A database that stalls (a writer holding the SQLite file locked) must hold
// neither a poll of an unknown number beyond the loader's time-outs nor
// FreeDrv, and a database that fails tells the operator once per failure.
#include "tests/contract/driver_library.h"
#include "tests/contract/module_ini.h"
#include "tests/fixtures/equip_db.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// InitDrv with a project text in a block of four slots; the result.
int32_t InitWith(const DriverLibrary& lib, const std::string& projectText) {
    char area[400] = "";
    std::memcpy(area, projectText.data(), std::min(projectText.size(), sizeof area - 1));
    DrvMsgBlock block{4, 0, {0, 0}, area};
    DrvParam param{-1, &block};
    lib.InitDrv()(0, &param);
    return param.result;
}

int32_t PollStatus(const DriverLibrary& lib, const char* equipNo) {
    YcValue v{-1, 0};
    lib.GetYC()(equipNo, "01#", "6_0_16", &v);
    return v.status;
}

// Whether the library at path is loaded in this process.
bool Loaded(const std::string& path) {
#if defined(_WIN32)
    return GetModuleHandleA(path.c_str()) != nullptr;
#else
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
#endif
}

// Waits until the library at path has left the process: the reloads that
// hold it have ended. Under Wine a process that exits while a thread is still
// inside the ODBC driver's calls may die in Wine's own teardown of that
// thread, so a case that leaves reloads behind waits for them.
bool AwaitUnloaded(const std::string& path) {
    const auto start = Clock::now();
    while (Loaded(path) && MsSince(start) < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !Loaded(path);
}

class DatabaseStall : public ::testing::Test {
  protected:
    void SetUp() override {
        if (fixture::Env("ZORWEX_NO_DATA_SOURCE") == "1") GTEST_SKIP() << "no data source";
        // A reload is waited for at most 1 + 1 s.
        m_ini.emplace("[ZORWEX DATABASE]\nLoginTimeout=1\nQueryTimeout=1\n");
        if (!m_ini->Why().empty()) GTEST_SKIP() << m_ini->Why();
        m_messages.emplace(fixture::Env("ZORWEX_BIN_DIR"));
        m_db.emplace();
        fixture::EquipRow row;
        row.comAdr = "ZXNOPORT1"; // never opens: no line is needed here
        m_db->Insert(row);
        m_lib = std::make_unique<DriverLibrary>();
        ASSERT_TRUE(m_lib->Loaded()) << DriverLibrary::DefaultPath();
    }
    void TearDown() override {
        if (m_lib) m_lib->FreeDrv()();
    }

    std::optional<ScopedModuleIni> m_ini;
    std::optional<fixture::MessageLog> m_messages;
    std::optional<fixture::EquipDb> m_db;
    std::unique_ptr<DriverLibrary> m_lib;
};

TEST_F(DatabaseStall, ALockedDatabaseHoldsNeitherAPollNorFreeDrv) {
    InitWith(*m_lib, "");
    // Another program holds the file locked; the driver's connection waits
    // for it up to the data source's busy time-out (100 s).
    m_db->Execute("BEGIN EXCLUSIVE");
    const auto polled = Clock::now();
    EXPECT_EQ(PollStatus(*m_lib, "99"), 0);
    const long long pollMs = MsSince(polled);
    EXPECT_LT(pollMs, 6000) << "a poll of an unknown number waited " << pollMs << " ms";

    // FreeDrv while a poll waits for its reload.
    long long waitingPollMs = -1;
    std::thread waiting([&] {
        const auto start = Clock::now();
        EXPECT_EQ(PollStatus(*m_lib, "98"), 0);
        waitingPollMs = MsSince(start);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto freed = Clock::now();
    EXPECT_EQ(m_lib->FreeDrv()(), 0);
    const long long freeMs = MsSince(freed);
    waiting.join();
    EXPECT_LT(freeMs, 1500) << "FreeDrv waited " << freeMs << " ms for the reload";
    EXPECT_LT(waitingPollMs, 2000) << "the waiting poll took " << waitingPollMs << " ms";

    // Once the lock is gone, the driver starts and finds its rows again;
    // what the abandoned reloads read is not added twice.
    m_db->Execute("COMMIT");
    InitWith(*m_lib, "");
    EXPECT_EQ(PollStatus(*m_lib, "1"), 0); // found; its port does not open
    EXPECT_TRUE(m_messages->Lines().empty()) << "a stall is no failure to report";
    EXPECT_EQ(m_lib->FreeDrv()(), 0);
    m_lib.reset();
    EXPECT_TRUE(AwaitUnloaded(DriverLibrary::DefaultPath()))
        << "an abandoned reload never let the library go";
}

// A host that unloads the library while a reload is stuck in the database:
// the reload's thread keeps the library loaded until its call returns, and
// then lets it go without running any of its code afterwards.
TEST_F(DatabaseStall, AnAbandonedReloadKeepsTheLibraryUntilItsCallReturns) {
    InitWith(*m_lib, "");
    m_db->Execute("BEGIN EXCLUSIVE");
    EXPECT_EQ(PollStatus(*m_lib, "99"), 0); // its reload goes on, waiting for the lock
    EXPECT_EQ(m_lib->FreeDrv()(), 0);
    m_lib.reset();
    const std::string path = DriverLibrary::DefaultPath();
    EXPECT_TRUE(Loaded(path)) << "unloaded under the reload's thread";
    m_db->Execute("COMMIT");
    EXPECT_TRUE(AwaitUnloaded(path)) << "the reload's thread never let the library go";
}

TEST_F(DatabaseStall, AFailingDatabaseIsShownOncePerFailure) {
    // The credential fragment ends the connect string: it also sets the
    // data source's wait for a lock, here 300 ms, after which a read fails.
    const std::string project =
        "工程名:演示|工程路径:/tmp|软件密码:Timeout=300;PWD=QMT529047;UID=Admin;|";
    ASSERT_EQ(InitWith(*m_lib, project), 0); // the port does not open
    m_db->Execute("BEGIN EXCLUSIVE");
    for (const char* number : {"99", "98", "97"})
        EXPECT_EQ(PollStatus(*m_lib, number), 0) << number;
    m_db->Execute("COMMIT");
    EXPECT_EQ(PollStatus(*m_lib, "99"), 0); // reads again: the failure has ended
    m_db->Execute("BEGIN EXCLUSIVE");
    EXPECT_EQ(PollStatus(*m_lib, "99"), 0); // a new failure
    m_db->Execute("COMMIT");
    const auto lines = m_messages->Await(2);
    EXPECT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
}

} // namespace
