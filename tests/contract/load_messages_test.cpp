// What the driver says in the system log when the library loads with
// settings it cannot use: the user hears of each, once, and the driver still
// starts with the defaults.
#include "tests/contract/driver_library.h"
#include "tests/contract/module_ini.h"
#include "tests/fixtures/equip_db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>

namespace {

class LoadMessages : public ::testing::Test {
  protected:
    void SetUp() override {
        m_log = fixture::Env("ZORWEX_BIN_DIR") + "/load-messages-" +
                std::to_string(std::random_device{}()) + ".txt";
        fixture::WriteFile(m_log, "");
        fixture::SetEnv("ZORWEX_SYSTEM_LOG", fixture::NativePath(m_log));
    }
    void TearDown() override {
        m_lib.reset();
        m_ini.reset();
        fixture::SetEnv("ZORWEX_SYSTEM_LOG", "");
        std::remove(fixture::NativePath(m_log).c_str());
    }
    // Loads the library under a Module.ini of this text; false when the
    // test cannot have a Module.ini of its own.
    bool LoadWith(const std::string& ini) {
        m_ini.emplace(ini);
        if (!m_ini->Why().empty()) return false;
        m_lib = std::make_unique<DriverLibrary>();
        return m_lib->Loaded();
    }
    std::string Log() const { return fixture::ReadFile(m_log); }

    std::string m_log;
    std::optional<ScopedModuleIni> m_ini;
    std::unique_ptr<DriverLibrary> m_lib;
};

} // namespace

TEST_F(LoadMessages, SwitchesThatAreNoNumbersAreNamed) {
    if (!LoadWith("[LOGFILE]\r\nHadLog=yes\r\nHexLog=0x\r\n"))
        GTEST_SKIP() << "no Module.ini of our own";
    const std::string log = Log();
    EXPECT_NE(log.find("ZORWEX: Module.ini [LOGFILE] HadLog=yes: not a number; it reads as 0: no "
                       "frame is traced"),
              std::string::npos)
        << log;
    // "0x" starts with a digit: read as 0 and said nothing of, as 1 ; x is 1.
    EXPECT_EQ(log.find("HexLog"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

#if !defined(_WIN32)
// Only MODULE_INI names a file; the Windows profile has no such name.
TEST_F(LoadMessages, ANamedProfileFileThatIsMissingIsOneLine) {
    const std::string missing = fixture::Env("ZORWEX_BIN_DIR") + "/no-such-dir/Module.ini";
    fixture::SetEnv("MODULE_INI", missing);
    m_lib = std::make_unique<DriverLibrary>();
    ASSERT_TRUE(m_lib->Loaded());
    fixture::SetEnv("MODULE_INI", "");
    const std::string log = Log();
    const std::string line = "ZORWEX: profile file " + missing +
                             " named by MODULE_INI cannot be read: No such file or directory "
                             "(errno 2); every setting keeps its default";
    EXPECT_EQ(log.rfind(line, 0), 0u) << log;
    // The load reads the file once per setting: still one line.
    EXPECT_EQ(log.find(line, 1), std::string::npos) << log;
}
#endif
