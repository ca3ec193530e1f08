// The metrics file through the entry points, on both builds: with
// [ZORWEX METRICS] set, the point reads leave zorwex.prom in the folder with
// the healthy line's valid exchanges and the silent line's status 2; without
// it, no file. ZORWEX_METRICS_KEEP names a folder to write into and leave
// the file in, for the test that has node_exporter and Prometheus read it.
#include "tests/contract/driver_fixture.h"
#include "tests/contract/module_ini.h"
#include "tests/contract/sim_line.h"
#include "tests/fixtures/equip_db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

// Every module and PDU address answers codes 02 and 05.
const char kProfile[] = "01 01 * 14 6=3412\n01 02 * 14\n01 04 * 14\n01 05 * 14\n";
const std::string kGbkName = "\xB9\xA4\xB3\xCC\xC3\xFB";              // 工程名 in GBK
const std::string kUtf8Name = "\xE5\xB7\xA5\xE7\xA8\x8B\xE5\x90\x8D"; // and in UTF-8

// A label value as the file writes it (the port names hold backslashes
// under Wine).
std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

class MetricsContract : public DriverFixture {
  protected:
    void SetUp() override {
        StartSimulators({&m_healthy, &m_silent}, kProfile);
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(m_silent.Control("fault silence 0")) << m_silent.Error();
        CaptureSystemLog("metrics-log");
        const std::string keep = fixture::Env("ZORWEX_METRICS_KEEP");
        m_keep = !keep.empty();
        m_dir = m_keep ? keep
                       : fixture::Env("ZORWEX_BIN_DIR") + "/metrics-contract-" +
                             std::to_string(std::random_device{}());
        fs::create_directories(fixture::NativePath(m_dir));
        m_file = m_dir + "/zorwex.prom";
        std::error_code ignored;
        fs::remove(fixture::NativePath(m_file), ignored);
        OpenDatabase();
        fixture::EquipRow row;
        row.equipNo = "1";
        row.equipNm = kGbkName;
        row.comAdr = m_healthy.PortName();
        m_db->Insert(row);
        row.equipNo = "2";
        row.equipNm = "silent UPS";
        row.comAdr = m_silent.PortName();
        m_db->Insert(row);
    }

    void TearDown() override {
        DriverFixture::TearDown();
        m_ini.reset();
        std::error_code ignored;
        if (!m_keep && !m_dir.empty()) fs::remove_all(fixture::NativePath(m_dir), ignored);
    }

    // The silent line's exchange ends after one attempt of 300 ms.
    void Load(const std::string& metrics, const std::string& exchange = "") {
        m_ini.emplace(metrics + "[ZORWEX EXCHANGE]\r\nReplyTimeout=300\r\nAttempts=1\r\n" +
                      exchange);
        if (!m_ini->Why().empty()) GTEST_SKIP() << m_ini->Why();
        LoadLibrary();
        if (HasFatalFailure()) return;
        ASSERT_EQ(Init(), 1);
    }

    YcValue Yc(const char* equip, const char* command) {
        YcValue v{-1, -1.0f};
        m_lib->GetYC()(equip, command, "6_0_16", &v);
        return v;
    }

    // One host cycle: the "#" point and a cached point of each equipment.
    void Cycle() {
        const YcValue healthy = Yc("1", "01#");
        EXPECT_EQ(healthy.status, 1);
        EXPECT_EQ(healthy.value, 4660.0f);
        EXPECT_EQ(Yc("1", "01").status, 1);
        EXPECT_EQ(Yc("2", "01#").status, 2);
        Yc("2", "01");
    }

    SimLine m_healthy, m_silent;
    std::optional<ScopedModuleIni> m_ini;
    std::string m_dir, m_file;
    bool m_keep = false;
};

} // namespace

TEST_F(MetricsContract, PointReadsWriteTheFileWithBothLinesState) {
    Load("[ZORWEX METRICS]\r\nFolder=" + fixture::NativePath(m_dir) + "\r\nInterval=1\r\n");
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string healthy = "port=\"" + Escaped(m_healthy.PortName()) + "\"";
    const std::string silent = "port=\"" + Escaped(m_silent.PortName()) + "\"";
    const std::string wanted[] = {
        "zorwex_line_exchanges_total{" + healthy + ",outcome=\"valid\"} ",
        "zorwex_line_exchanges_total{" + silent + ",outcome=\"silent\"} ",
        "zorwex_line_port_open{" + healthy + "} 1\n",
        "zorwex_line_last_valid_answer_timestamp_seconds{" + healthy + "} ",
        "zorwex_exchange_status{equip=\"1\",name=\"" + kUtf8Name + "\"," + healthy +
            ",code=\"01\",sub=\"\"} 1\n",
        "zorwex_exchange_status{equip=\"2\",name=\"silent UPS\"," + silent +
            ",code=\"01\",sub=\"\"} 2\n",
        "zorwex_exchange_duration_seconds{equip=\"2\",",
    };
    // The file is due at the first read, then once a second: cycles go on
    // until a file holds both lines' exchanges (bounded to catch a hang).
    std::string text;
    bool complete = false;
    for (int cycle = 0; cycle < 20 && !complete; ++cycle) {
        Cycle();
        text = fixture::ReadFile(m_file);
        complete = true;
        for (const std::string& w : wanted)
            complete = complete && text.find(w) != std::string::npos;
        if (!complete) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    for (const std::string& w : wanted)
        EXPECT_NE(text.find(w), std::string::npos) << w << "\nin:\n" << text;
    EXPECT_EQ(text.find(kGbkName), std::string::npos) << "the name is UTF-8 in the file";
    EXPECT_EQ(text.find("zorwex_line_last_valid_answer_timestamp_seconds{" + silent),
              std::string::npos);
    // Nothing but the file is left in the folder.
    for (const auto& entry : fs::directory_iterator(fixture::NativePath(m_dir)))
        EXPECT_EQ(entry.path().filename().string(), "zorwex.prom");
    // The load says where the file goes, and no write failed.
    EXPECT_NE(SystemLogText().find("zorwex.prom is written at most every 1 s"), std::string::npos)
        << SystemLogText();
    EXPECT_EQ(SystemLogText().find("cannot be written"), std::string::npos) << SystemLogText();
}

TEST_F(MetricsContract, NoFileUnlessTheFolderIsSet) {
    Load("[ZORWEX METRICS]\r\nInterval=1\r\n");
    if (IsSkipped() || HasFatalFailure()) return;
    Cycle();
    Cycle();
    EXPECT_FALSE(fs::exists(fixture::NativePath(m_file)));
}

// Two host threads, one per line, each exchange able to find the file due:
// the writer reads the counts while the other line's exchange writes them
// (the thread sanitizer's run watches this case), and the file stays whole.
TEST_F(MetricsContract, HostThreadsOnBothLinesShareTheWriter) {
    Load("[ZORWEX METRICS]\r\nFolder=" + fixture::NativePath(m_dir) + "\r\nInterval=1\r\n");
    if (IsSkipped() || HasFatalFailure()) return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    auto poll = [&](const char* equip, int32_t status) {
        int wrong = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (Yc(equip, "01#").status != status) ++wrong;
            Yc(equip, "01");
        }
        return wrong;
    };
    int healthyWrong = 0, silentWrong = 0;
    std::thread silent([&] { silentWrong = poll("2", 2); });
    healthyWrong = poll("1", 1);
    silent.join();
    EXPECT_EQ(healthyWrong, 0);
    EXPECT_EQ(silentWrong, 0);
    const std::string text = fixture::ReadFile(m_file);
    EXPECT_EQ(text.rfind("# HELP zorwex_metrics_written_timestamp_seconds ", 0), 0u) << text;
    EXPECT_NE(text.find("zorwex_exchange_unlisted_total{equip=\"2\""), std::string::npos) << text;
    EXPECT_EQ(SystemLogText().find("cannot be written"), std::string::npos) << SystemLogText();
}

namespace {

std::string Hex2(int n) {
    static const char kDigits[] = "0123456789ABCDEF";
    return std::string(1, kDigits[(n >> 4) & 0xF]) + kDigits[n & 0xF];
}

} // namespace

// A 16-module, 8-PDU cabinet (modules 00-0F, PDUs B0-B7) has 26 groups, and
// the file lists every one of them: none is left to the unlisted count.
TEST_F(MetricsContract, AFullCabinetHasEveryGroupInTheFile) {
    Load("[ZORWEX METRICS]\r\nFolder=" + fixture::NativePath(m_dir) + "\r\nInterval=1\r\n",
         "Pacing=0\r\n");
    if (IsSkipped() || HasFatalFailure()) return;
    std::vector<std::string> commands = {"01#", "04#"};
    for (int m = 0x00; m < 0x10; ++m)
        commands.push_back("02_" + Hex2(m) + "#");
    for (int p = 0xB0; p < 0xB8; ++p)
        commands.push_back("05_" + Hex2(p) + "#");
    const std::string equip = "zorwex_exchange_status{equip=\"1\",";
    auto listed = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = text.find(equip); at != std::string::npos; at = text.find(equip, at + 1))
            ++n;
        return n;
    };
    // Each round exchanges every group; the file written at the first
    // exchange after the interval holds them all (bounded to catch a hang).
    std::string text;
    for (int round = 0; round < 20 && listed(text) < commands.size(); ++round) {
        for (const std::string& c : commands)
            EXPECT_EQ(Yc("1", c.c_str()).status, 1) << c;
        text = fixture::ReadFile(m_file);
        if (listed(text) < commands.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
    EXPECT_EQ(listed(text), commands.size()) << text;
    for (const char* group : {"code=\"02\",sub=\"0E\"} 1\n", "code=\"02\",sub=\"0F\"} 1\n",
                              "code=\"05\",sub=\"B0\"} 1\n", "code=\"05\",sub=\"B7\"} 1\n",
                              "code=\"04\",sub=\"\"} 1\n"})
        EXPECT_NE(text.find(group), std::string::npos) << group << "\nin:\n" << text;
    EXPECT_NE(text.find("zorwex_exchange_unlisted_total{equip=\"1\",name=\"" + kUtf8Name + "\"," +
                        "port=\"" + Escaped(m_healthy.PortName()) + "\"} 0\n"),
              std::string::npos)
        << text;
}

#if !defined(_WIN32)
// Another user planted a FIFO under the file's name and made the folder
// writable by every user with the sticky bit (as /tmp is): the polls go on
// at their own pace, the FIFO gives way to the file, and FreeDrv ends
// (the bounds are generous, to catch a hang only).
TEST_F(MetricsContract, APlantedFifoHoldsUpNeitherThePollsNorFreeDrv) {
    ASSERT_EQ(::mkfifo(m_file.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(m_dir.c_str(), 01777), 0);
    Load("[ZORWEX METRICS]\r\nFolder=" + fixture::NativePath(m_dir) + "\r\nInterval=1\r\n");
    if (IsSkipped() || HasFatalFailure()) return;
    using Clock = std::chrono::steady_clock;
    const auto longest = [](Clock::time_point from) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
    };
    // The silent line's exchange takes 300 ms; a poll caught in the FIFO
    // would take until someone read it.
    const auto end = Clock::now() + std::chrono::milliseconds(2500);
    long long slowest = 0;
    while (Clock::now() < end) {
        const auto start = Clock::now();
        Cycle();
        slowest = std::max<long long>(slowest, longest(start));
    }
    EXPECT_LT(slowest, 20000) << "ms for one cycle";
    const auto freeing = Clock::now();
    m_lib->FreeDrv()();
    EXPECT_LT(longest(freeing), 20000) << "ms for FreeDrv";
    const std::string text = fixture::ReadFile(m_file);
    EXPECT_EQ(text.rfind("# HELP zorwex_metrics_written_timestamp_seconds ", 0), 0u) << text;
    EXPECT_EQ(SystemLogText().find("cannot be written"), std::string::npos) << SystemLogText();
}
#endif
