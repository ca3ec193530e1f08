// Start-up and shutdown through the exported entry points: the equip rows of
// the private "MODULE MDB" database, ports that fail or open, and what the
// host finds in its message block.
#include "tests/contract/driver_fixture.h"
#include "tests/contract/sim_line.h"
#include "tests/fixtures/equip_db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

const char kProjectInfo[] = "管理站|工程名:演示|工程路径:D:\\Proj|软件密码:PWD=x;UID=y;|";
const char kLoadFailed[] = "初始化动态库QUELLAN.DLL时出错！无法装载设备信息！";
const char kLoadErrorPrefix[] = "初始化设备信息（读取equip表时）出错，系统信息：";

// A port name that no system resolves to a device.
std::string MissingPort(int n) {
    return "ZXNOPORT" + std::to_string(n);
}

struct Start {
    int32_t result = -1;
    int count = -1;
    std::vector<std::string> messages;
    std::string area;
};

class InitDrv : public DriverFixture {
  protected:
    void SetUp() override {
        if (fixture::Env("ZORWEX_NO_DATA_SOURCE") == "1")
            GTEST_SKIP() << "this run has no data source";
        OpenDatabase();
        LoadLibrary();
    }

    void AddEquip(const std::string& no, const std::string& port) {
        DriverFixture::AddEquip(no, "01", port);
    }

    Start Init(uint8_t capacity, const char* projectInfo = kProjectInfo) {
        std::vector<char> area(capacity * 100u + 1, '\0');
        std::strncpy(area.data(), projectInfo, area.size() - 1);
        DrvMsgBlock block{capacity, 0, {0, 0}, area.data()};
        DrvParam param{-1, &block};
        EXPECT_EQ(m_lib->InitDrv()(0, &param), &param);
        Start s;
        s.result = param.result;
        s.count = block.count;
        for (int i = 0; i < block.count && i < capacity; ++i)
            s.messages.push_back(&area[i * 100]);
        s.area.assign(area.data(), area.size() - 1);
        return s;
    }
};

TEST_F(InitDrv, WithoutRowsSucceedsAndLeavesTheTextAlone) {
    fixture::EquipRow other;
    other.drv = "OTHER.DLL";
    m_db->Insert(other);
    const Start s = Init(2);
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(std::string(s.area.c_str()), kProjectInfo);
    EXPECT_TRUE(m_messages->Await(0).empty());
}

TEST_F(InitDrv, EmptyProjectTextStillLoads) {
    const Start s = Init(1, "");
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.count, 0);
}

TEST_F(InitDrv, PortFailuresFillTheFreeSlotsOnly) {
    for (int i = 1; i <= 3; ++i)
        AddEquip(std::to_string(i), MissingPort(i));
    const Start s = Init(2);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.count, 2);
    ASSERT_EQ(s.messages.size(), 2u);
    EXPECT_EQ(s.messages[0], "端口:" + MissingPort(1) + "初始化出错！");
    EXPECT_EQ(s.messages[1], "端口:" + MissingPort(2) + "初始化出错！");
}

// The host's text says only which port failed; the system log says where
// and why, once per change however often the host polls the closed port.
TEST_F(InitDrv, PortFailuresAreLoggedOnceWithPathAndCause) {
    const std::string log = fixture::Env("ZORWEX_BIN_DIR") + "/port-failures.log";
    fixture::WriteFile(log, "");
    fixture::SetEnv("ZORWEX_SYSTEM_LOG", fixture::NativePath(log));
    AddEquip("1", MissingPort(1));
    const Start s = Init(2);
    ASSERT_EQ(s.messages.size(), 1u);
    EXPECT_EQ(s.messages[0], "端口:" + MissingPort(1) + "初始化出错！");
    for (int i = 0; i < 5; ++i) {
        YcValue v{-1, 0};
        m_lib->GetYC()("1", "01#", "6_0_16", &v);
        EXPECT_EQ(v.status, 0);
    }
    fixture::SetEnv("ZORWEX_SYSTEM_LOG", "");
    const std::string text = fixture::ReadFile(log);
    std::remove(fixture::NativePath(log).c_str());
#if defined(_WIN32)
    const std::string path = "\\\\.\\" + MissingPort(1);
    const std::string cause = "(error 2)";
#else
    const std::string path = "/dev/" + MissingPort(1);
    const std::string cause = "No such file or directory (errno 2)";
#endif
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(text.rfind("ZORWEX: port " + MissingPort(1) + " (" + path + "): ", 0), 0u) << text;
    EXPECT_NE(text.find(cause), std::string::npos) << text;
    EXPECT_NE(text.find("; check "), std::string::npos) << text;
}

TEST_F(InitDrv, AHugeTimeOutIsCutAndTheRowNamed) {
    const std::string log = fixture::Env("ZORWEX_BIN_DIR") + "/time-out.log";
    fixture::WriteFile(log, "");
    fixture::SetEnv("ZORWEX_SYSTEM_LOG", fixture::NativePath(log));
    fixture::EquipRow row;
    row.equipNo = "7";
    row.comAdr = MissingPort(7);
    row.timeOut = 2147483647;
    m_db->Insert(row);
    Init(2);
    fixture::SetEnv("ZORWEX_SYSTEM_LOG", "");
    const std::string text = fixture::ReadFile(log);
    std::remove(fixture::NativePath(log).c_str());
    EXPECT_NE(text.find("ZORWEX: equip row 7 (port " + MissingPort(7) +
                        "): time_out 2147483647 ms is above the maximum of 86400000 ms"),
              std::string::npos)
        << text;
}

TEST_F(InitDrv, ASharedPortThatFailsIsReportedForEachEquipment) {
    AddEquip("1", MissingPort(2));
    AddEquip("2", MissingPort(2));
    const Start s = Init(4);
    EXPECT_EQ(s.result, 0);
    ASSERT_EQ(s.count, 2);
    EXPECT_EQ(s.messages[0], s.messages[1]);
}

TEST_F(InitDrv, ALongPortNameIsCutToTheSlot) {
    const std::string name = "ZX" + std::string(198, 'P');
    AddEquip("1", name);
    const Start s = Init(1);
    EXPECT_EQ(s.result, 0);
    ASSERT_EQ(s.count, 1);
    const std::string full = "端口:" + name + "初始化出错！";
    EXPECT_EQ(s.messages[0], full.substr(0, 99));
}

TEST_F(InitDrv, EveryPortOpenGivesOneAndNoMessage) {
    const std::string why = SimLine::Unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    SimLine sim;
    ASSERT_TRUE(sim.Start("01 01 * 14 6=3412\n")) << sim.Error();
    AddEquip("1", sim.PortName());
    AddEquip("2", sim.PortName());
    const Start s = Init(2);
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(std::string(s.area.c_str()), kProjectInfo);
    // Shutdown closes the line and empties the lists; a read reloads them
    // from the database and opens the line again on demand.
    EXPECT_EQ(m_lib->FreeDrv()(), 0);
    YcValue v{-1, 0};
    m_lib->GetYC()("1", "01#", "6_0_16", &v);
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.value, 4660.0f);
    sim.Stop();
}

TEST_F(InitDrv, FreeDrvBeforeInitDrvChangesNothing) {
    AddEquip("1", MissingPort(1));
    m_db->Execute("DROP TABLE equip"); // any database trip would notify
    EXPECT_EQ(m_lib->FreeDrv()(), 0);
    EXPECT_EQ(m_lib->FreeDrv()(), 0);
    // Before the first start-up a miss does not reload.
    YcValue v{-1, 1.5f};
    m_lib->GetYC()("1", "01#", "6_0_16", &v);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.value, 1.5f);
    EXPECT_TRUE(m_messages->Await(0).empty());
}

TEST_F(InitDrv, AMissingTableFailsTheStartAndMissesRetryWithoutNewNotices) {
    m_db->Execute("DROP TABLE equip");
    const Start s = Init(2);
    EXPECT_EQ(s.result, 0);
    ASSERT_EQ(s.count, 1);
    EXPECT_EQ(s.messages[0], std::string(kLoadFailed).substr(0, 99));
    YcValue v{-1, 0};
    m_lib->GetYC()("1", "01", "6_0_16", &v);
    EXPECT_EQ(v.status, 0);
    // The miss tries the database again; the operator already knows.
    const auto lines = m_messages->Await(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(kLoadErrorPrefix), std::string::npos) << lines[0];
}

// Runs only in the test run whose ODBC configuration lacks "MODULE MDB".
TEST(InitDrvWithoutDataSource, OneNotificationPerFailureAndNoCredential) {
    if (fixture::Env("ZORWEX_NO_DATA_SOURCE") != "1")
        GTEST_SKIP() << "needs the run without the data source";
    fixture::MessageLog messages(fixture::Env("ZORWEX_BIN_DIR"));
    DriverLibrary lib;
    ASSERT_TRUE(lib.Loaded()) << DriverLibrary::DefaultPath();
    char area[200] = "";
    // The credential comes from the project text and must not be shown.
    std::strcpy(area, "工程名:演示|工程路径:D:\\Proj|软件密码:PWD=Sekr1t99;UID=OpUser;");
    DrvMsgBlock block{2, 0, {0, 0}, area};
    DrvParam param{-1, &block};
    lib.InitDrv()(0, &param);
    EXPECT_EQ(param.result, 0);
    ASSERT_EQ(block.count, 1);
    EXPECT_EQ(std::string(area), std::string(kLoadFailed).substr(0, 99));
    auto lines = messages.Await(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(kLoadErrorPrefix), std::string::npos) << lines[0];

    // Later misses try the database again; the operator was told once.
    YcValue v{-1, 0};
    lib.GetYC()("3", "01#", "6_0_16", &v);
    EXPECT_EQ(v.status, 0);
    YxValue x{-1, 0};
    lib.GetYX()("3", "01", "9_0_1", &x);
    EXPECT_EQ(x.status, 0);
    lines = messages.Await(1);
    EXPECT_EQ(lines.size(), 1u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("Sekr1t99"), std::string::npos) << line;
        EXPECT_EQ(line.find("OpUser"), std::string::npos) << line;
    }
    EXPECT_EQ(lib.FreeDrv()(), 0);
}

// A copy of the built library under another file name, removed with it.
class RenamedLibrary {
  public:
    explicit RenamedLibrary(const std::string& stem) {
#if defined(_WIN32)
        char dir[MAX_PATH];
        GetTempPathA(sizeof dir, dir);
        m_path = std::string(dir) + stem + ".dll";
        m_copied = CopyFileA(DriverLibrary::DefaultPath().c_str(), m_path.c_str(), FALSE) != 0;
        if (!m_copied) m_error = GetLastError();
#else
        char dir[] = "/tmp/zorwex-name-XXXXXX";
        if (mkdtemp(dir) == nullptr) return;
        m_dir = dir;
        m_path = m_dir + "/" + stem + ".so";
        std::ifstream in(DriverLibrary::DefaultPath(), std::ios::binary);
        std::ofstream out(m_path, std::ios::binary);
        out << in.rdbuf();
        m_copied = in.good() && out.good();
#endif
    }
    ~RenamedLibrary() {
        std::remove(m_path.c_str());
        if (!m_dir.empty()) std::remove(m_dir.c_str());
    }
    RenamedLibrary(const RenamedLibrary&) = delete;
    RenamedLibrary& operator=(const RenamedLibrary&) = delete;
    const std::string& Path() const {
        return m_path;
    }
    bool Copied() const {
        return m_copied;
    }
    // Windows: the system's error when the copy failed.
    unsigned long Error() const {
        return m_error;
    }

  private:
    std::string m_dir;
    std::string m_path;
    bool m_copied = false;
    unsigned long m_error = 0;
};

// The driver's own name is GBK text: a trail byte that looks like a letter
// or a backslash is neither upper-cased nor taken for a separator.
TEST(DriverName, GbkFileNamesServeTheirOwnRows) {
    if (fixture::Env("ZORWEX_NO_DATA_SOURCE") == "1") GTEST_SKIP() << "no data source";
    fixture::MessageLog messages(fixture::Env("ZORWEX_BIN_DIR"));
    struct {
        const char* stem;    // 乤 ends in 'a', 嘰 in a backslash
        const char* own;     // the rows that must be served
        const char* mistook; // what a byte-wise reading made of the name
    } const cases[] = {
        {"驱动乤", "驱动乤.DLL", "驱动丄.DLL"},
        {"驱动嘰", "驱动嘰.DLL", ".DLL"}, // cut at the backslash: the extension alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.own);
        fixture::EquipDb db;
        fixture::EquipRow own, other;
        own.equipNo = "1";
        own.drv = c.own;
        own.comAdr = MissingPort(1);
        db.Insert(own);
        other.equipNo = "2";
        other.drv = c.mistook;
        other.comAdr = MissingPort(2);
        db.Insert(other);
        RenamedLibrary copy(std::string(c.stem));
#if defined(_WIN32)
        // A Wine whose Unix side runs without a UTF-8 locale cannot name a
        // file in Chinese (the unit case DriverName.ReadsThePathAsGbkText
        // checks the same rule without a file).
        if (!copy.Copied() && copy.Error() == ERROR_FILE_NOT_FOUND)
            GTEST_SKIP() << "this system cannot create " << copy.Path();
#endif
        ASSERT_TRUE(copy.Copied()) << copy.Path();
        DriverLibrary lib(copy.Path());
        ASSERT_TRUE(lib.Loaded()) << copy.Path();
        char area[201] = "";
        DrvMsgBlock block{2, 0, {0, 0}, area};
        DrvParam param{-1, &block};
        lib.InitDrv()(0, &param);
        // Only the own row loaded, so only its port was tried.
        ASSERT_EQ(block.count, 1);
        EXPECT_EQ(std::string(area), "端口:" + MissingPort(1) + "初始化出错！");
        lib.FreeDrv()();
    }
}

} // namespace
