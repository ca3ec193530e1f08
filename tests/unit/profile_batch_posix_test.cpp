// A batch of profile reads answers from one reading of the file; only a
// regular file of a sane size is read.
#include "port_path.h"
#include "profile.h"

#include "tests/support/module_ini_posix.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

using ProfileBatch = TempModuleIni;

TEST_F(ProfileBatch, ReadsTheFileOnceForItsWholeLife) {
    Write("[ZORWEX PORTS]\nCOM1=/dev/first\n");
    {
        const ProfileReadBatch outer;
        Write("[ZORWEX PORTS]\nCOM1=/dev/second\n");
        EXPECT_EQ(DevicePathForPort("COM1"), "/dev/first");
        {
            const ProfileReadBatch inner; // the outer one's reading stands
            EXPECT_EQ(ProfileString("zorwex ports", "com1", "-"), "/dev/first");
        }
        EXPECT_EQ(ProfileString("ZORWEX PORTS", "COM1", "-"), "/dev/first");
        EXPECT_EQ(ProfileInt("ZORWEX PORTS", "missing", 5), 5);
    }
    // Outside a batch every lookup reads the file as it is now.
    EXPECT_EQ(DevicePathForPort("COM1"), "/dev/second");
}

// One lookup on a thread of its own, so that a lookup that blocks fails
// the test instead of hanging it; the bound only catches the hang.
std::optional<int32_t> LookupWithin(std::chrono::seconds bound) {
    auto result = std::make_shared<std::promise<int32_t>>();
    std::future<int32_t> answer = result->get_future();
    std::thread([result] { result->set_value(ProfileInt("LOGFILE", "HadLog", 7)); }).detach();
    if (answer.wait_for(bound) != std::future_status::ready) return std::nullopt;
    return answer.get();
}

std::string LogLines(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(ProfileBatch, OnlyARegularFileIsRead) {
    const std::string log = m_path + ".log";
    setenv("ZORWEX_SYSTEM_LOG", log.c_str(), 1);
    const std::string fifo = m_path + ".fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero"), fifo}) {
        SCOPED_TRACE(path);
        setenv("MODULE_INI", path.c_str(), 1);
        EXPECT_EQ(LookupWithin(std::chrono::seconds(10)), std::optional<int32_t>(7));
        EXPECT_EQ(LookupWithin(std::chrono::seconds(10)), std::optional<int32_t>(7));
    }
    unsetenv("ZORWEX_SYSTEM_LOG");
    // One line per refusal as it begins, naming the file.
    const std::string expected =
        "ZORWEX: profile file " + fifo +
        " is not a regular file; its settings are not used (check MODULE_INI)\n"
        "ZORWEX: profile file /dev/zero is not a regular file; its settings are not used "
        "(check MODULE_INI)\n"
        "ZORWEX: profile file " +
        fifo + " is not a regular file; its settings are not used (check MODULE_INI)\n";
    EXPECT_EQ(LogLines(log), expected);
    std::remove(fifo.c_str());
    std::remove(log.c_str());
}

TEST_F(ProfileBatch, AnOversizedFileIsReadUpToItsLimit) {
    const std::string log = m_path + ".log";
    setenv("ZORWEX_SYSTEM_LOG", log.c_str(), 1);
    std::string text = "[LOGFILE]\nHadLog=1\n";
    const std::string filler = "; " + std::string(77, 'x') + "\n";
    while (text.size() < 2 * 1024 * 1024)
        text += filler;
    text += "HexLog=1\n"; // beyond the first megabyte
    Write(text);
    EXPECT_EQ(ProfileInt("LOGFILE", "HadLog", 0), 1);
    EXPECT_EQ(ProfileInt("LOGFILE", "HexLog", 0), 0);
    unsetenv("ZORWEX_SYSTEM_LOG");
    EXPECT_EQ(LogLines(log), "ZORWEX: profile file " + m_path +
                                 " is larger than 1024 KB; only the lines within its first 1024 "
                                 "KB are used\n");
    std::remove(log.c_str());
}

} // namespace
