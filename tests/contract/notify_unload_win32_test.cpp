// The host may unload the driver while the operator still has the driver's
// fallback message box open: the box's thread must not return into code that
// is gone.
#include "tests/contract/driver_library.h"
#include "tests/fixtures/equip_db.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

template <typename Done> bool WaitFor(Done done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(DisplayNotifyUnload, UnloadingWhileTheBoxIsOpenIsSafe) {
    if (fixture::Env("DISPLAY").empty()) GTEST_SKIP() << "the message box needs a display";
    if (fixture::Env("ZORWEX_NO_DATA_SOURCE") == "1") GTEST_SKIP() << "no data source";
    fixture::EquipDb db;
    db.Execute("DROP TABLE equip"); // the start fails and tells the operator
    HWND box = nullptr, ok = nullptr;
    {
        DriverLibrary lib;
        ASSERT_TRUE(lib.Loaded()) << DriverLibrary::DefaultPath();
        char area[100] = "";
        DrvMsgBlock block{1, 0, {0, 0}, area};
        DrvParam param{-1, &block};
        lib.InitDrv()(0, &param);
        EXPECT_EQ(param.result, 0);
        // No MsgBox.exe on this run's search path: the driver's own box
        // opens. The box has its caption while the system still builds it
        // (a click on a button of that moment is lost with the button), so
        // the box counts once it is shown, with its OK button.
        ASSERT_TRUE(WaitFor(
            [&] {
                box = FindWindowA(nullptr, "ZORWEX");
                DWORD pid = 0;
                if (box != nullptr) GetWindowThreadProcessId(box, &pid);
                ok = box != nullptr ? GetDlgItem(box, IDOK) : nullptr;
                return pid == GetCurrentProcessId() && IsWindowVisible(box) && ok != nullptr &&
                       IsWindowVisible(ok);
            },
            10000))
            << "no message box of this process with an OK button";
    } // unloaded by the host while the box is open
    PostMessageA(ok, BM_CLICK, 0, 0);
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(box); }, 10000));
    // The box's thread has left MessageBoxA; its reference was the last, so
    // the library goes once the thread has let go of it.
    const std::string library = DriverLibrary::DefaultPath();
    EXPECT_TRUE(WaitFor([&] { return GetModuleHandleA(library.c_str()) == nullptr; }, 10000))
        << "the box's thread still holds " << library;
    db.Reset();
}

} // namespace
