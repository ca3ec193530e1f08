// The host may unload the driver while an operator message is still open:
// nothing of the driver may still run in the process then.
#include "tests/contract/driver_library.h"
#include "tests/fixtures/equip_db.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

TEST(NotifyUnload, UnloadingWhileTheMessageIsOpenIsSafe) {
    if (fixture::Env("ZORWEX_NO_DATA_SOURCE") == "1") GTEST_SKIP() << "no data source";
    // A message program that keeps its message open for a while.
    char dir[] = "/tmp/zorwex-msgbox-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string program = std::string(dir) + "/MsgBox.exe";
    fixture::WriteFile(program, "#!/bin/sh\nsleep 1\n");
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    const std::string savedPath = fixture::Env("PATH");
    fixture::SetEnv("PATH", std::string(dir) + ":" + savedPath);

    fixture::EquipDb db;
    db.Execute("DROP TABLE equip"); // the start fails and tells the operator
    {
        DriverLibrary lib;
        ASSERT_TRUE(lib.Loaded()) << DriverLibrary::DefaultPath();
        char area[100] = "";
        DrvMsgBlock block{1, 0, {0, 0}, area};
        DrvParam param{-1, &block};
        lib.InitDrv()(0, &param);
        EXPECT_EQ(param.result, 0);
    } // unloaded while the message program runs
    // Outlive the program: whatever waited for it would wake up now.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    fixture::SetEnv("PATH", savedPath);
    unlink(program.c_str());
    rmdir(dir);
    db.Reset();
}

// Without the message program the notice goes to standard error and the
// system log; the host may unload the library right after the call that
// raised it, again and again.
TEST(NotifyUnload, WithoutTheProgramUnloadingRightAfterANoticeIsSafe) {
    if (fixture::Env("ZORWEX_NO_DATA_SOURCE") == "1") GTEST_SKIP() << "no data source";
    char dir[] = "/tmp/zorwex-nomsgbox-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string savedPath = fixture::Env("PATH");
    fixture::SetEnv("PATH", dir); // an empty directory: no MsgBox.exe anywhere
    const std::string capture = std::string(dir) + "/stderr.txt";
    const int savedStderr = dup(STDERR_FILENO);
    const int fd = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);

    fixture::EquipDb db;
    db.Execute("DROP TABLE equip"); // every start fails and tells the operator
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        DriverLibrary lib;
        ASSERT_TRUE(lib.Loaded()) << DriverLibrary::DefaultPath();
        char area[100] = "";
        DrvMsgBlock block{1, 0, {0, 0}, area};
        DrvParam param{-1, &block};
        lib.InitDrv()(0, &param);
        EXPECT_EQ(param.result, 0);
        EXPECT_EQ(lib.FreeDrv()(), 0);
    } // unloaded at once, every round
    // Whatever of the library might still be running would run into the
    // unmapped code now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);
    fixture::SetEnv("PATH", savedPath);
    std::istringstream lines(fixture::ReadFile(capture));
    int notices = 0;
    for (std::string line; std::getline(lines, line);) {
        // Every notice whole and in UTF-8.
        EXPECT_EQ(line.rfind(u8"ZORWEX: 初始化设备信息（读取equip表时）出错，系统信息：", 0), 0u)
            << line;
        ++notices;
    }
    EXPECT_EQ(notices, kRounds);
    unlink(capture.c_str());
    rmdir(dir);
    db.Reset();
}

} // namespace
