// The parameter dialog through SetEquipParm, driven like an operator from a
// second thread: the test registers itself under a private X server (see
// tests/pointgen.cmake) and skips without a display.
#include "tests/contract/driver_library.h"
#include "tests/fixtures/equip_db.h"
#include "tests/fixtures/point_fixture.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace {

constexpr int kModuleCount = 4000, kModuleAddr = 4005, kPduCount = 4006, kPduAddr = 4007;
constexpr auto kWindowWait = std::chrono::seconds(30); // catches a dialog that never shows

// Polls until done() holds; false when kWindowWait passes first.
bool AwaitCondition(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kWindowWait;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A top-level dialog-class window of this process with the caption, other
// than skip.
HWND AwaitDialog(const char* caption, HWND skip = nullptr) {
    HWND dialog = nullptr;
    AwaitCondition([&] {
        while ((dialog = FindWindowExA(nullptr, dialog, "#32770", caption)) != nullptr) {
            DWORD pid = 0;
            GetWindowThreadProcessId(dialog, &pid);
            if (dialog != skip && pid == GetCurrentProcessId() && IsWindowVisible(dialog))
                return true;
        }
        return false;
    });
    return dialog;
}

// The window that has the keyboard focus on the thread of window.
HWND FocusOn(HWND window) {
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &gui)) return nullptr;
    return gui.hwndFocus;
}

std::string Text(HWND window) {
    char text[512] = "";
    GetWindowTextA(window, text, sizeof text);
    return text;
}

std::string ItemText(HWND dialog, int id) {
    return Text(GetDlgItem(dialog, id));
}

// The texts of a message box's static controls, joined.
std::string MessageText(HWND box) {
    std::string all;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char cls[32] = "";
        GetClassNameA(child, cls, sizeof cls);
        if (lstrcmpiA(cls, "Static") == 0) all += Text(child);
    }
    return all;
}

void Press(HWND dialog, int id) {
    PostMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

void Key(HWND control, WPARAM key) {
    PostMessageA(control, WM_KEYDOWN, key, 0);
    PostMessageA(control, WM_KEYUP, key, 0);
}

class Dialog : public ::testing::Test {
  protected:
    void SetUp() override {
        if (fixture::Env("DISPLAY").empty()) GTEST_SKIP() << "the dialog needs a display";
        m_equip.emplace();
        fixture::EquipRow row;
        row.equipNo = "7";
        row.comAdr = "COM77"; // never opened: the dialog does not use the line
        m_equip->Insert(row);
        std::string fixtures = fixture::Env("ZORWEX_FIXTURE_DIR");
        if (fixtures.empty()) fixtures = fixture::Env("ZORWEX_BIN_DIR") + "/fixtures";
        point_fixture::LoadPointTables(m_equip->Connection(), fixtures);
        m_lib.emplace();
        ASSERT_TRUE(m_lib->Loaded()) << DriverLibrary::DefaultPath();
        char area[400] = "";
        DrvMsgBlock block{4, 0, {0, 0}, area};
        DrvParam param{-1, &block};
        m_lib->InitDrv()(0, &param);
    }

    void TearDown() override {
        if (m_lib && m_lib->Loaded()) m_lib->FreeDrv()();
    }

    // SetEquipParm on this thread while operator() acts on the dialog from
    // another; returns the result field.
    int32_t RunDialog(const char* equipNo, const std::function<void(HWND)>& operatorActs) {
        std::thread operatorThread([&] {
            HWND dialog = AwaitDialog("Dialog");
            ASSERT_NE(dialog, nullptr) << "the dialog did not open";
            const std::string hold = fixture::Env("ZORWEX_DIALOG_HOLD_MS");
            if (!hold.empty()) Sleep(std::stoul(hold)); // time for a screenshot
            operatorActs(dialog);
        });
        char area[200] = "";
        DrvMsgBlock block{2, 0, {0, 0}, area};
        DrvParam param{-1, &block};
        EXPECT_EQ(m_lib->SetEquipParm()(nullptr, equipNo, &param), &param);
        operatorThread.join();
        return param.result;
    }

    long long Count(const char* table) {
        odbc::Statement st(m_equip->Connection());
        st.ExecDirect(std::string("SELECT COUNT(*) FROM ") + table + " WHERE AssistNo = 7");
        return st.Fetch() ? st.GetInt(1) : -1;
    }

    std::string AnalogName(int ycNo) {
        odbc::Statement st(m_equip->Connection());
        st.ExecDirect(
            "SELECT YcName FROM UPS_ZORWEX_UPS_ANALOG_OPT WHERE AssistNo = 7 AND YcNo = " +
            std::to_string(ycNo));
        return st.Fetch() ? st.GetText(1) : "<none>";
    }

    std::optional<fixture::EquipDb> m_equip;
    std::optional<DriverLibrary> m_lib;
};

TEST_F(Dialog, FilledAndConfirmedRewritesThePointTables) {
    const int32_t result = RunDialog("007", [](HWND dialog) {
        // The template's texts and the defaults, as the operator sees them.
        EXPECT_EQ(ItemText(dialog, IDOK), "确定");
        EXPECT_EQ(ItemText(dialog, kModuleCount), "1");
        EXPECT_EQ(ItemText(dialog, kModuleAddr), "00");
        EXPECT_EQ(ItemText(dialog, kPduCount), "1");
        EXPECT_EQ(ItemText(dialog, kPduAddr), "B0");
        SetDlgItemTextA(dialog, kModuleCount, "3 ");
        SetDlgItemTextA(dialog, kModuleAddr, "10");
        SetDlgItemTextA(dialog, kPduCount, "2");
        SetDlgItemTextA(dialog, kPduAddr, "C0");
        Press(dialog, IDOK);
    });
    EXPECT_EQ(result, 3);
    EXPECT_EQ(Count("UPS_ZORWEX_UPS_ANALOG_OPT"), 21 + 3 * 5 + 2 * 5);
    EXPECT_EQ(Count("UPS_ZORWEX_UPS_DIGIT_OPT"), 9 + 3 * 5 + 2 * 4);
    EXPECT_EQ(AnalogName(22), "10号模组输入电压");
    EXPECT_EQ(AnalogName(32), "12号模组输入电压");
    EXPECT_EQ(AnalogName(46), "C1号PDU总有功功率");
}

TEST_F(Dialog, EnterWithTheDefaultsSurvivesFreeDrvWhileOpen) {
    const int32_t result = RunDialog("7", [this](HWND dialog) {
        m_lib->FreeDrv()(); // the equipment list is gone while the dialog is open
        Key(GetDlgItem(dialog, IDOK), VK_RETURN);
    });
    EXPECT_EQ(result, 3);
    EXPECT_EQ(Count("UPS_ZORWEX_UPS_ANALOG_OPT"), 21 + 5 + 5);
    EXPECT_EQ(AnalogName(22), "00号模组输入电压");
    EXPECT_EQ(AnalogName(27), "B0号PDU支路1电流");
}

TEST_F(Dialog, PointReadsGoOnWhileTheDialogIsOpen) {
    ULONGLONG took = 0;
    YcValue read{-1, 0.0f};
    const int32_t result = RunDialog("7", [&](HWND dialog) {
        // A read of the same equipment: its port (COM77) does not exist, so
        // it answers no value at once, unless something holds it up.
        const ULONGLONG start = GetTickCount();
        m_lib->GetYC()("7", "01#", "6_0_16", &read);
        took = GetTickCount() - start;
        PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0); // the close box
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read.status, 0);
    EXPECT_LT(took, 5000u) << "the point read waited for the dialog";
}

TEST_F(Dialog, NonIntegerIsRefusedAndEscapeWritesNothing) {
    const int32_t result = RunDialog("7", [](HWND dialog) {
        SetDlgItemTextA(dialog, kPduCount, "2a");
        Press(dialog, IDOK);
        HWND prompt = AwaitDialog("ZORWEX");
        ASSERT_NE(prompt, nullptr) << "no prompt for 2a";
        EXPECT_EQ(MessageText(prompt), "请输入一个整数。");
        PostMessageA(prompt, WM_COMMAND, IDOK, 0);
        // Back in the dialog, the refused field gets the focus: the dialog
        // moves it there once the prompt has gone, so the focus is awaited,
        // not looked at the moment the prompt's window is destroyed.
        const HWND field = GetDlgItem(dialog, kPduCount);
        EXPECT_TRUE(AwaitCondition([&] { return !IsWindow(prompt) && FocusOn(dialog) == field; }))
            << "the focus is on " << FocusOn(dialog) << ", the field is " << field
            << (IsWindow(prompt) ? "; the prompt is still open" : "");
        EXPECT_TRUE(IsWindowVisible(dialog));
        Key(field, VK_ESCAPE);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Count("UPS_ZORWEX_UPS_ANALOG_OPT"), 0);
}

TEST_F(Dialog, DatabaseErrorIsShownAndEndsAsCancelled) {
    m_equip->Execute("CREATE TRIGGER refuse BEFORE INSERT ON UPS_ZORWEX_UPS_DIGIT_OPT "
                     "WHEN NEW.YxNo = 3 BEGIN SELECT RAISE(ABORT, 'table locked by test'); END");
    const int32_t result = RunDialog("7", [](HWND dialog) {
        Press(dialog, IDOK);
        HWND box = AwaitDialog("ZORWEX");
        ASSERT_NE(box, nullptr) << "no error message";
        const std::string text = MessageText(box);
        EXPECT_EQ(text.rfind("动态库读取软件数据库时出错，错误信息:", 0), 0u) << text;
        EXPECT_NE(text.find("table locked by test"), std::string::npos) << text;
        PostMessageA(box, WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Count("UPS_ZORWEX_UPS_ANALOG_OPT"), 0); // rolled back with the digital rows
}

} // namespace
