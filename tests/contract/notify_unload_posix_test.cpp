// The host may unload the driver while an operator message is still open:
// nothing of the driver may still run in the process then.
#include "tests/contract/driver_library.h"
#include "tests/fixtures/equip_db.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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

} // namespace
