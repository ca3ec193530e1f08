#include "system_log.h"

#include "gbk_text.h"

#include "tests/fixtures/equip_db.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Points ZORWEX_SYSTEM_LOG at a fresh file for one test.
class SystemLogFile : public ::testing::Test {
  protected:
    void SetUp() override {
        m_path = std::string(ZORWEX_TEST_BINARY_DIR) + "/system_log_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
        fixture::WriteFile(m_path, "");
        fixture::SetEnv("ZORWEX_SYSTEM_LOG", fixture::NativePath(m_path));
    }
    void TearDown() override { fixture::SetEnv("ZORWEX_SYSTEM_LOG", ""); }
    std::string Lines() const { return fixture::ReadFile(m_path); }

    std::string m_path;
};

} // namespace

// One rule on both builds: what does not convert is one replacement
// character of the target, and the conversion goes on behind it.
TEST(GbkText, ConvertsBothWaysAndReplacesWhatDoesNotConvert) {
    const std::string kName = "\xB9\xA4\xB3\xCC\xC3\xFB";                 // 工程名 in GBK
    const std::string kNameUtf8 = "\xE5\xB7\xA5\xE7\xA8\x8B\xE5\x90\x8D"; // and in UTF-8
    const std::string u = kUtf8Replacement;
    struct Case {
        std::string gbk, utf8;
    };
    const Case both[] = {{"", ""}, {"COM1", "COM1"}, {kName + "|A", kNameUtf8 + "|A"}};
    for (const Case& c : both) {
        EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
        EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk);
    }
    const Case toUtf8[] = {
        {"A\xB9", "A" + u},              // a lead byte without its trail byte
        {"\xFF" + kName, u + kNameUtf8}, // a byte that begins no character
        {"\xB9\x7F", u + "\x7F"},        // no pair: the second byte stands alone
    };
    for (const Case& c : toUtf8)
        EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8) << c.gbk;
    const Case toGbk[] = {
        {"A?", "A\xE5"}, // a cut last character
        {"?B", "\xF0\x9F\x98\x80"
               "B"},                            // a character that GBK lacks: one "?"
        {"??" + kName, "\xC0\x80" + kNameUtf8}, // an overlong form: two stray bytes
        {"???", "\xED\xA0\x80"},                // a surrogate: three stray bytes
    };
    for (const Case& c : toGbk)
        EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk) << c.utf8;
}

TEST(SystemErrorText, NamesTheCode) {
#if defined(_WIN32)
    const uint32_t code = 2; // ERROR_FILE_NOT_FOUND
    EXPECT_NE(SystemErrorText(code).find("(error 2)"), std::string::npos);
#else
    EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory (errno 2)");
#endif
}

TEST_F(SystemLogFile, LineInUtf8) {
    SystemLog("\xB6\xCB\xBF\xDA COM7: gone"); // 端口
    EXPECT_EQ(Lines(), "ZORWEX: \xE7\xAB\xAF\xE5\x8F\xA3 COM7: gone\n");
}

TEST_F(SystemLogFile, StateLogReportsEachChangeOnce) {
    StateLog state;
    EXPECT_FALSE(state.Report(0, "quiet"));
    for (int i = 0; i < 3; ++i)
        state.Report(1, "lost");
    EXPECT_TRUE(state.Report(0, "back"));
    EXPECT_FALSE(state.Report(0, "back"));
    EXPECT_EQ(Lines(), "ZORWEX: lost\nZORWEX: back\n");
}

#if !defined(_WIN32)
// A tool shows the lines to its user through its terminal or a pipe; one
// that nobody reads drops them instead of holding up the caller.
TEST(SystemLogSink, APipeTakesTheLinesAndAFullOneDropsThem) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string path = "/proc/self/fd/" + std::to_string(fds[1]);
    fixture::SetEnv("ZORWEX_SYSTEM_LOG", path);
    SystemLog("to the pipe");
    char buf[64] = {};
    const ssize_t n = read(fds[0], buf, sizeof buf - 1);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "ZORWEX: to the pipe\n");
    // Filled to the brim: the next line must not wait for a reader.
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'x');
    while (write(fds[1], block.data(), block.size()) > 0) {
    }
    const auto start = std::chrono::steady_clock::now();
    SystemLog("dropped");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    fixture::SetEnv("ZORWEX_SYSTEM_LOG", "");
    close(fds[0]);
    close(fds[1]);
}
#endif
