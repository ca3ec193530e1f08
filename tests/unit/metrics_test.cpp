// The metrics file: its text, its atomic replacement, and its folder's
// faults reported once per change.
#include "com_port.h"
#include "equip.h"
#include "file_replace.h"
#include "metrics.h"

#include "tests/fixtures/equip_db.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

const std::string kGbkName = "\xB9\xA4\xB3\xCC\xC3\xFB";              // 工程名 in GBK
const std::string kUtf8Name = "\xE5\xB7\xA5\xE7\xA8\x8B\xE5\x90\x8D"; // and in UTF-8

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A folder of the test's own, and the system log in a file.
class MetricsFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_dir = std::string(ZORWEX_TEST_BINARY_DIR) + "/metrics-" + name + "-" +
                std::to_string(std::random_device{}());
        fs::create_directories(fixture::NativePath(m_dir));
        m_log = m_dir + ".log";
        fixture::WriteFile(m_log, "");
        fixture::SetEnv("ZORWEX_SYSTEM_LOG", fixture::NativePath(m_log));
    }
    void TearDown() override {
        fixture::SetEnv("ZORWEX_SYSTEM_LOG", "");
        std::error_code ignored;
        fs::remove_all(fixture::NativePath(m_dir), ignored);
        fs::remove(fixture::NativePath(m_log), ignored);
    }
    std::string Log() const { return fixture::ReadFile(m_log); }
    std::string FilePath() const { return m_dir + "/" + kMetricsFileName; }

    std::string m_dir, m_log;
};

// Two lines and three equipments with what exchanges would have left.
struct Plant {
    CComPort com1, odd;
    CEquip ups, cabinet, twin;
    std::vector<const CComPort*> ports;
    std::vector<const CEquip*> equips;

    Plant() {
        com1.m_strPort = "COM1";
        odd.m_strPort = "COM\"9\\" + kGbkName; // a name with every character to escape
        ups.m_strEquipNo = "1";
        ups.m_strEquipName = kGbkName + " \"A\"\\B\nC";
        ups.m_pComPort = &com1;
        cabinet.m_strEquipNo = "2";
        cabinet.m_strEquipName = "cabinet";
        cabinet.m_pComPort = &odd;
        twin.m_strEquipNo = "1"; // a second row of number 1: never in the file
        twin.m_strEquipName = "twin";
        twin.m_pComPort = &com1;
        LineStats& s = com1.m_serial.m_stats;
        for (int i = 0; i < 7; ++i)
            s.Count(LineOutcome::Valid);
        s.Count(LineOutcome::Silent);
        s.CountRefused(RefusedCheck::Checksum);
        s.retries.Add(3);
        s.reopens.Add(2);
        s.lastValidMs.store(95000);
        ups.m_exchangeRecord.Record(0x01, false, 0, 1, 99000, 251);
        ups.m_exchangeRecord.Record(0x02, true, 0xB1, 2, 98500, 25700);
        cabinet.m_exchangeRecord.Record(0x05, true, 0x03, 0, 100000, 0);
        twin.m_exchangeRecord.Record(0x01, false, 0, 1, 99000, 1);
        ports = {&com1, &odd, &com1};
        equips = {&ups, &cabinet, &twin};
    }
};

#if !defined(_WIN32)
// What Prometheus' own checker says of a file: "" when it passes.
std::string PromtoolVerdict(const std::string& file) {
    const std::string out = file + ".promtool";
    const std::string command =
        "promtool check metrics < '" + file + "' > '" + out + "' 2>&1; echo $? >> '" + out + "'";
    if (std::system(command.c_str()) != 0) return "cannot run promtool";
    const std::string said = fixture::ReadFile(out);
    std::remove(out.c_str());
    return said == "0\n" ? "" : said;
}
#endif

} // namespace

// The text is the contract with the collectors and the agent: names, HELP
// and TYPE lines, escaped UTF-8 labels, one series per label set.
TEST_F(MetricsFolder, TextNamesEverySeriesOnceWithEscapedUtf8Labels) {
    Plant plant;
    std::string text;
    AppendMetricsText(text, plant.ports, plant.equips, MetricsClock{100000, 1767000000123});

    EXPECT_NE(text.find("zorwex_metrics_written_timestamp_seconds 1767000000.123\n"),
              std::string::npos);
    const char* expected[] = {
        "# TYPE zorwex_line_exchanges_total counter\n",
        "zorwex_line_exchanges_total{port=\"COM1\",outcome=\"valid\"} 7\n",
        "zorwex_line_exchanges_total{port=\"COM1\",outcome=\"silent\"} 1\n",
        "zorwex_line_exchanges_total{port=\"COM1\",outcome=\"refused\"} 1\n",
        "zorwex_line_exchanges_total{port=\"COM1\",outcome=\"lost\"} 0\n",
        "zorwex_line_refused_exchanges_total{port=\"COM1\",check=\"checksum\"} 1\n",
        "zorwex_line_refused_exchanges_total{port=\"COM1\",check=\"no_frame\"} 0\n",
        "zorwex_line_retries_total{port=\"COM1\"} 3\n",
        "zorwex_line_reopens_total{port=\"COM1\"} 2\n",
        "zorwex_line_port_open{port=\"COM1\"} 0\n",
        // 5 s before the file's time.
        "zorwex_line_last_valid_answer_timestamp_seconds{port=\"COM1\"} 1766999995.123\n",
        "# TYPE zorwex_exchange_status gauge\n",
        "zorwex_exchange_status{equip=\"1\",name=\"",
        ",port=\"COM1\",code=\"01\",sub=\"\"} 1\n",
        ",port=\"COM1\",code=\"02\",sub=\"B1\"} 2\n",
        "zorwex_exchange_age_seconds{equip=\"1\",",
        "code=\"01\",sub=\"\"} 1.000\n",
        "code=\"02\",sub=\"B1\"} 1.500\n",
        "code=\"02\",sub=\"B1\"} 25.700\n",
        "zorwex_exchange_duration_seconds{equip=\"2\",name=\"cabinet\",port=\"COM\\\"9\\\\",
        "zorwex_exchange_unlisted_total{equip=\"2\",name=\"cabinet\",",
    };
    for (const char* line : expected)
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
    // GBK converted, then escaped: quote, backslash, line feed.
    EXPECT_NE(text.find("name=\"" + kUtf8Name + " \\\"A\\\"\\\\B\\nC\""), std::string::npos);
    EXPECT_NE(text.find("port=\"COM\\\"9\\\\" + kUtf8Name + "\""), std::string::npos);
    EXPECT_EQ(text.find(kGbkName), std::string::npos) << "no GBK byte reaches the file";
    // The line listed twice and the second row of number 1 add nothing.
    EXPECT_EQ(CountOf(text, "zorwex_line_retries_total{port=\"COM1\"}"), 1u);
    EXPECT_EQ(CountOf(text, "twin"), 0u);
    EXPECT_EQ(CountOf(text, "zorwex_exchange_status{"), 3u);
    // Every family has its HELP and TYPE, and the line without a valid
    // answer has no timestamp.
    EXPECT_EQ(CountOf(text, "# HELP "), CountOf(text, "# TYPE "));
    EXPECT_EQ(CountOf(text, "zorwex_line_last_valid_answer_timestamp_seconds{"), 1u);
#if !defined(_WIN32)
    const std::string file = m_dir + "/check.prom";
    fixture::WriteFile(file, text);
    EXPECT_EQ(PromtoolVerdict(file), "");
#endif
}

// An equipment whose points name more codes and sub-addresses than the file
// keeps has its first ones listed and the rest counted.
TEST_F(MetricsFolder, SeriesPerEquipmentAreBounded) {
    CComPort port;
    port.m_strPort = "COM2";
    CEquip equip;
    equip.m_strEquipNo = "7";
    equip.m_pComPort = &port;
    for (int round = 0; round < 2; ++round)
        for (int sub = 0; sub < kExchangeSeriesPerEquip + 4; ++sub)
            equip.m_exchangeRecord.Record(0x02, true, static_cast<uint8_t>(sub), 1, 1000, 10);
    std::string text;
    AppendMetricsText(text, {&port}, {&equip}, MetricsClock{2000, 1767000000000});
    EXPECT_EQ(CountOf(text, "zorwex_exchange_status{"), size_t(kExchangeSeriesPerEquip));
    EXPECT_NE(text.find("zorwex_exchange_unlisted_total{equip=\"7\",name=\"\",port=\"COM2\"} 8\n"),
              std::string::npos)
        << text;
}

// A reader sees the old file or the new one, whole, never a mixture or a
// part, and no temporary file stays behind.
TEST_F(MetricsFolder, ReplacementIsAtomicForReaders) {
    MetricsWriter writer;
    writer.Configure(MetricsSettings{fixture::NativePath(m_dir), 10});
    const std::string a(256 * 1024, 'a'), b(128 * 1024, 'b');
    ASSERT_TRUE(writer.WriteText(a));
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            const std::string seen = fixture::ReadFile(FilePath());
            // Under Wine a reader may find the name absent for a moment.
            if (seen.empty()) continue;
            ++reads;
            if (seen != a && seen != b) ++torn;
        }
    });
    for (int i = 0; i < 200; ++i)
        writer.WriteText(i % 2 ? a : b);
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_GT(reads.load(), 0);
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(fixture::NativePath(m_dir))) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1u) << "the temporary file was left behind";
#if !defined(_WIN32)
    // Windows refuses to replace a file while a reader holds it; the writer
    // tries again for a moment and otherwise keeps the old file whole.
    EXPECT_EQ(Log().find("cannot be written"), std::string::npos) << Log();
#endif
}

// A folder that is missing, then no folder, then whose file name is taken
// by a folder: one line per change of state, none per write, one when it
// is written again.
TEST_F(MetricsFolder, FolderFaultsAreOneLinePerChangeOfState) {
    const std::string folder = m_dir + "/out";
    MetricsWriter writer;
    writer.Configure(MetricsSettings{fixture::NativePath(folder), 10});
    const std::string text = "zorwex_metrics_written_timestamp_seconds 1\n";
    struct Step {
        const char* what;
        bool written;
        size_t faults; // "cannot be written" lines so far
        size_t again;  // "is written again" lines so far
    };
    auto run = [&](const Step& step) {
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(writer.WriteText(text), step.written) << step.what;
        const std::string log = Log();
        EXPECT_EQ(CountOf(log, "cannot be written"), step.faults) << step.what << "\n" << log;
        EXPECT_EQ(CountOf(log, "is written again"), step.again) << step.what << "\n" << log;
    };
    run({"missing folder", false, 1, 0});
    EXPECT_NE(Log().find(fixture::NativePath(folder)), std::string::npos)
        << "the line names the folder";
    // POSIX tells a file in the folder's place from no folder; Windows
    // gives both the same error, which is the same state.
#if defined(_WIN32)
    const size_t kFileForFolder = 1;
#else
    const size_t kFileForFolder = 2;
#endif
    fixture::WriteFile(folder, "a file where the folder should be");
    run({"a file in the folder's place", false, kFileForFolder, 0});
    fs::remove(fixture::NativePath(folder));
    fs::create_directories(fixture::NativePath(folder));
    run({"the folder is there", true, kFileForFolder, 1});
    EXPECT_EQ(fixture::ReadFile(folder + "/" + kMetricsFileName), text);
    fs::remove(fixture::NativePath(folder + "/" + kMetricsFileName));
    fs::create_directories(fixture::NativePath(folder + "/" + kMetricsFileName + "/inside"));
    run({"a folder in the file's place", false, kFileForFolder + 1, 1});
}

namespace {

// The names an attacker would have planted files under, then a free one.
constexpr uint64_t kGuessed[] = {0x1111111111111111ull, 0x2222222222222222ull,
                                 0x3333333333333333ull};
std::atomic<int> g_guess{0};
uint64_t GuessedNames() {
    return kGuessed[g_guess++ % 3];
}

#if !defined(_WIN32)
bool IsFifo(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}
#endif

} // namespace

// Another user who may write the folder plants a FIFO and a file of his
// under temporary names and a FIFO under the file's own name: the write
// opens none of them (a FIFO would hold it until a reader came), adds
// nothing to the planted file, and replaces the FIFO in the file's place.
TEST_F(MetricsFolder, PlantedFilesAreNeitherOpenedNorWrittenInto) {
    const std::string fifo = m_dir + "/" + TemporaryName(kMetricsFileName, kGuessed[0]);
    const std::string planted = m_dir + "/" + TemporaryName(kMetricsFileName, kGuessed[1]);
    const std::string injected = "zorwex_line_port_open{port=\"injected\"} 1\n";
#if defined(_WIN32)
    fixture::WriteFile(fifo, injected);
#else
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo(FilePath().c_str(), 0666), 0);
#endif
    fixture::WriteFile(planted, injected);
    const std::string text = "zorwex_metrics_written_timestamp_seconds 1\n";
    g_guess = 0;
    ReplaceFailure failure;
    auto write = std::async(std::launch::async, [&] {
        return ReplaceFileContents(fixture::NativePath(m_dir), kMetricsFileName, text.data(),
                                   text.size(), failure, GuessedNames);
    });
    // Generous, to catch a hang only; a writer caught in the FIFO is let go
    // by a reader, so that the case ends.
    if (write.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the write waits on a planted FIFO";
#if !defined(_WIN32)
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        write.wait();
        if (reader >= 0) ::close(reader);
#endif
    }
    ASSERT_TRUE(write.get()) << failure.step << " " << failure.temp << " " << failure.error;
    EXPECT_EQ(g_guess.load(), 3) << "two names taken, the third free";
    EXPECT_EQ(fixture::ReadFile(FilePath()), text);
    EXPECT_EQ(fixture::ReadFile(planted), injected);
#if !defined(_WIN32)
    EXPECT_TRUE(IsFifo(fifo));
    EXPECT_FALSE(IsFifo(FilePath())) << "the file itself stays the attacker's FIFO";
#endif
    // Every write takes a new name of its own.
    ReplaceFailure first, second;
    ASSERT_TRUE(ReplaceFileContents(fixture::NativePath(m_dir), kMetricsFileName, text.data(),
                                    text.size(), first));
    ASSERT_TRUE(ReplaceFileContents(fixture::NativePath(m_dir), kMetricsFileName, text.data(),
                                    text.size(), second));
    EXPECT_NE(first.temp, second.temp);
    // All names taken: the write gives up, leaving what is there.
    const std::string third = m_dir + "/" + TemporaryName(kMetricsFileName, kGuessed[2]);
    fixture::WriteFile(third, injected);
    EXPECT_FALSE(ReplaceFileContents(fixture::NativePath(m_dir), kMetricsFileName, text.data(),
                                     text.size(), failure, GuessedNames));
    EXPECT_STREQ(failure.step, "create");
    EXPECT_EQ(fixture::ReadFile(FilePath()), text);
    EXPECT_EQ(fixture::ReadFile(third), injected);
}

#if !defined(_WIN32)
// In a folder that every user may write, anyone may replace the file after
// the rename: refused with one line, until the folder gets its sticky bit
// (then nobody but its owner may rename or remove the driver's file).
TEST_F(MetricsFolder, AFolderEveryUserMayWriteNeedsTheStickyBit) {
    MetricsWriter writer;
    writer.Configure(MetricsSettings{m_dir, 10});
    const std::string text = "zorwex_metrics_written_timestamp_seconds 1\n";
    ASSERT_EQ(::chmod(m_dir.c_str(), 0777), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(writer.WriteText(text));
    EXPECT_EQ(CountOf(Log(), "may be written by every user and has no sticky bit"), 1u) << Log();
    EXPECT_NE(Log().find(m_dir), std::string::npos) << Log();
    EXPECT_TRUE(fs::is_empty(m_dir)) << "nothing was made in the folder";
    ASSERT_EQ(::chmod(m_dir.c_str(), 01777), 0);
    EXPECT_TRUE(writer.WriteText(text));
    EXPECT_EQ(fixture::ReadFile(FilePath()), text);
    EXPECT_EQ(CountOf(Log(), "is written again"), 1u) << Log();
    // Writable by its group only: the group is the site's to choose.
    ASSERT_EQ(::chmod(m_dir.c_str(), 0770), 0);
    EXPECT_TRUE(writer.WriteText(text));
}
#endif
