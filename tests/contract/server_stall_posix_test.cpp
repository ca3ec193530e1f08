// InitDrv against a database server that stops answering for a while (a
// server restarting, a machine that hangs): the host waits for its start as
// long as the database takes, unless the site bounds the wait. Runs beside a
// private PostgreSQL server (tests/servers/with_server.sh), which, unlike
// the SQLite driver, takes the login and query time-outs.
#include "tests/contract/driver_library.h"
#include "tests/contract/module_ini.h"
#include "tests/fixtures/equip_db.h"
#include "tests/servers/stopped_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kInitFailed[] = "初始化动态库QUELLAN.DLL时出错！无法装载设备信息！";
constexpr char kPortFailed[] = "端口:ZXNOPORT1初始化出错！";
constexpr char kLoadFailedPrefix[] = "初始化设备信息（读取equip表时）出错";
// How long the server stays stopped.
constexpr auto kStopped = std::chrono::seconds(20);

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// One InitDrv on a thread of its own, with the project text that gives the
// server's user; what it wrote into the message block once it returned.
class InitOnThread {
  public:
    InitOnThread(const DriverLibrary& lib, const std::string& credential) {
        const std::string project = "工程名:演示|工程路径:/tmp|软件密码:" + credential + "|";
        std::memcpy(m_area, project.data(), std::min(project.size(), sizeof m_area - 1));
        m_thread = std::thread([this, &lib] {
            lib.InitDrv()(0, &m_param);
            m_tookMs = MsSince(m_start);
            m_done = true;
        });
    }
    ~InitOnThread() { Join(); }
    InitOnThread(const InitOnThread&) = delete;
    InitOnThread& operator=(const InitOnThread&) = delete;

    // Whether InitDrv returned within ms.
    bool Returned(long long ms) const {
        while (!m_done && MsSince(m_start) < ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return m_done;
    }
    void Join() {
        if (m_thread.joinable()) m_thread.join();
    }
    long long TookMs() const { return m_tookMs; }
    // The block's messages, one per slot.
    std::vector<std::string> Messages() const {
        std::vector<std::string> out;
        for (int i = 0; i < m_block.count; ++i)
            out.emplace_back(m_area + i * kDrvMsgSlotSize);
        return out;
    }

  private:
    char m_area[4 * kDrvMsgSlotSize] = "";
    DrvMsgBlock m_block{4, 0, {0, 0}, m_area};
    DrvParam m_param{-1, &m_block};
    const Clock::time_point m_start = Clock::now();
    std::atomic<bool> m_done{false};
    std::atomic<long long> m_tookMs{-1};
    std::thread m_thread;
};

class ServerStall : public ::testing::Test {
  protected:
    void SetUp() override {
        if (fixture::Env("ZORWEX_DB_KIND") != "postgresql")
            GTEST_SKIP() << "needs the private PostgreSQL server of tests/servers/with_server.sh";
        m_messages.emplace(fixture::Env("ZORWEX_BIN_DIR"));
        m_db.emplace("equip_schema.postgresql.sql");
        fixture::EquipRow row;
        row.comAdr = "ZXNOPORT1"; // never opens: its message shows the rows were read
        m_db->Insert(row);
    }
    void TearDown() override {
        if (m_lib) m_lib->FreeDrv()();
    }

    // Loads the library under a Module.ini of this text.
    void Load(const std::string& moduleIni) {
        m_ini.emplace(moduleIni);
        ASSERT_TRUE(m_ini->Why().empty()) << m_ini->Why();
        m_lib = std::make_unique<DriverLibrary>();
        ASSERT_TRUE(m_lib->Loaded()) << DriverLibrary::DefaultPath();
    }
    static std::string Credential() {
        return "PWD=" + fixture::Env("ZORWEX_DB_PASSWORD") +
               ";UID=" + fixture::Env("ZORWEX_DB_USER") + ";";
    }

    std::optional<fixture::MessageLog> m_messages;
    std::optional<fixture::EquipDb> m_db;
    std::optional<ScopedModuleIni> m_ini;
    std::unique_ptr<DriverLibrary> m_lib;
};

TEST_F(ServerStall, InitDrvWaitsForAStoppedServerWithoutBounds) {
    Load("");
    std::optional<InitOnThread> init;
    {
        server_stop::StoppedServer stopped(fixture::Env("ZORWEX_DB_DIR"), false);
        ASSERT_TRUE(stopped.Ok()) << "no server processes under " << fixture::Env("ZORWEX_DB_DIR");
        init.emplace(*m_lib, Credential());
        EXPECT_FALSE(init->Returned(std::chrono::milliseconds(kStopped).count()))
            << "InitDrv gave up on a stopped server after " << init->TookMs() << " ms";
    }
    // Going on, the server answers the load that waited for it.
    ASSERT_TRUE(init->Returned(120000)) << "InitDrv did not return once the server went on";
    init->Join();
    EXPECT_GE(init->TookMs(), std::chrono::milliseconds(kStopped).count());
    EXPECT_EQ(init->Messages(), std::vector<std::string>{kPortFailed});
    EXPECT_TRUE(m_messages->Lines().empty()) << ::testing::PrintToString(m_messages->Lines());
}

TEST_F(ServerStall, InitDrvGivesUpOnAStoppedServerWithTheSiteBounds) {
    Load("[ZORWEX DATABASE]\nLoginTimeout=2\nQueryTimeout=2\n");
    std::optional<InitOnThread> init;
    {
        server_stop::StoppedServer stopped(fixture::Env("ZORWEX_DB_DIR"), false);
        ASSERT_TRUE(stopped.Ok()) << "no server processes under " << fixture::Env("ZORWEX_DB_DIR");
        init.emplace(*m_lib, Credential());
        EXPECT_TRUE(init->Returned(std::chrono::milliseconds(kStopped).count()))
            << "InitDrv still waits for a stopped server with the bounds set";
    }
    init->Join();
    EXPECT_EQ(init->Messages(), std::vector<std::string>{kInitFailed});
    const std::vector<std::string> notices = m_messages->Await(1);
    ASSERT_FALSE(notices.empty()) << "the operator heard nothing";
    EXPECT_EQ(notices.front().rfind(kLoadFailedPrefix, 0), 0u) << notices.front();
}

} // namespace
