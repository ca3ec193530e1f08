#include "system_log.h"

#include "tests/fixtures/equip_db.h"

#include <gtest/gtest.h>

#include <cerrno>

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

TEST(GbkToUtf8, ConvertsAndMarksBadBytes) {
    EXPECT_EQ(GbkToUtf8("\xB9\xA4\xB3\xCC\xC3\xFB"), "\xE5\xB7\xA5\xE7\xA8\x8B\xE5\x90\x8D");
    EXPECT_EQ(GbkToUtf8("COM1"), "COM1");
    EXPECT_EQ(GbkToUtf8(""), "");
#if !defined(_WIN32)
    // A lead byte without its trail byte is shown, not dropped.
    EXPECT_EQ(GbkToUtf8("A\xB9"), "A\xEF\xBF\xBD");
#endif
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
