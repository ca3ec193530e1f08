/*
 * Checks the text rules behind the generated points and the parameter dialog that collects the
 * settings. The first tests call the address, name, command and integer helpers directly. The
 * dialog tests pass a FakeWindow to CEquipParamDlg, set its texts as a user would and then look at
 * what the dialog stored or asked the window to do. No test here gets as far as a database.
 */
#include "dialog_ids.h"
#include "param_dialog.h"
#include "point_text.h"

#include <gtest/gtest.h>

#include <map>

namespace {

TEST(AddToHexAddress, AdvancesTheFirstTwoCharacters) {
    struct Case {
        const char* before;
        int32_t n;
        const char* after;
    };
    // The first two characters count as a hex number modulo 256: FE + 3 = 101 gives 01, 00 - 1
    // gives FF, and adding 256 changes nothing. A shorter text is filled up with zeros on the
    // left, and whatever follows the second character is kept.
    const Case cases[] = {
        {"00", 1, "01"}, {"0F", 1, "10"},   {"B0", 1, "B1"},   {"FF", 1, "00"},  {"b0", 1, "F1"},
        {"Bx", 1, "00"}, {"B0x", 1, "B1x"}, {"FE", 3, "01"},   {"10", -1, "0F"}, {"00", -1, "FF"},
        {"5", 1, "06"},  {"", 1, "01"},     {"C1", 256, "C1"},
    };
    for (const Case& c : cases) {
        std::string address = c.before;
        CEquipParamDlg::AddToHexAddress(address, c.n);
        EXPECT_EQ(address, c.after) << "\"" << c.before << "\" + " << c.n;
    }
}

TEST(CopyText, NamesAndCommandsCarryTheAddress) {
    EXPECT_EQ(CopyName(CopyKind::Module, "00", "输入电压"), "00号模组输入电压");
    EXPECT_EQ(CopyName(CopyKind::Pdu, "B0x", "支路1电流"), "B0x号PDU支路1电流");
    EXPECT_EQ(CopyCommand("02", "01"), "02_01");
    // The "#" has to stay last, because it marks the row as the triggering one of its group.
    EXPECT_EQ(CopyCommand("02#", "01"), "02_01#");
    EXPECT_EQ(CopyCommand("05", "B0x"), "05_B0");
    EXPECT_EQ(CopyCommand("5", "B0"), "5_B0");
    EXPECT_EQ(CopyCommand("", "B0"), "_B0");
    // Padding adds zeros on the left but does not change the case of letters.
    EXPECT_EQ(StartAddress("7"), "07");
    EXPECT_EQ(StartAddress(""), "00");
    EXPECT_EQ(StartAddress("b0"), "b0");
}

TEST(ParseDialogInteger, AcceptsOnlyAnIntegerWithBlanksAround) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    const Case cases[] = {
        {"2", true, 2},
        {"2 ", true, 2},
        {"\t 12\t", true, 12},
        {"-3", true, -3},
        {"+4", true, 4},
        {"0", true, 0},
        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"", false, 0},
        {"  ", false, 0},
        {"2a", false, 0},
        {"a2", false, 0},
        {"2 3", false, 0},
        {"-", false, 0},
        {"0x10", false, 0},
        {"2147483648", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        // The value is compared on success alone, so what a refused text leaves in it is not part
        // of the contract tested here.
        int32_t value = -99;
        EXPECT_EQ(ParseDialogInteger(c.text, value), c.ok) << "\"" << c.text << "\"";
        if (c.ok) {
            EXPECT_EQ(value, c.value) << "\"" << c.text << "\"";
        }
    }
}

// The controls of the dialog, without a window system.
class FakeWindow : public DialogWindow {
  public:
    std::map<int, std::string> texts;
    // 0 stands for "nothing refused", which works as long as no control has the id 0.
    int refusedId = 0;
    std::string prompt;
    std::string error;
    int ended = 0;

    // Indexing the map adds an empty text for an id that was not set, so an unknown control reads
    // as an empty field.
    std::string ItemText(int id) override { return texts[id]; }
    void SetItemText(int id, const std::string& text) override { texts[id] = text; }
    void RefuseEntry(int id, const char* text) override {
        refusedId = id;
        prompt = text;
    }
    void ShowError(const std::string& message) override { error = message; }
    void End(int result) override { ended = result; }
};

TEST(ParamDialog, InitShowsTheDefaults) {
    CEquipParamDlg dialog("7", nullptr);
    FakeWindow window;
    EXPECT_TRUE(dialog.OnInitDialog(window));
    EXPECT_EQ(window.texts[IDC_MODULE_COUNT], "1");
    EXPECT_EQ(window.texts[IDC_MODULE_ADDR], "00");
    EXPECT_EQ(window.texts[IDC_PDU_COUNT], "1");
    EXPECT_EQ(window.texts[IDC_PDU_ADDR], "B0");
}

TEST(ParamDialog, ExchangeStopsAtTheRefusedFieldKeepingEarlierOnes) {
    CEquipParamDlg dialog("7", nullptr);
    FakeWindow window;
    window.texts = {{IDC_MODULE_COUNT, "2 "},
                    {IDC_MODULE_ADDR, "b0"},
                    {IDC_PDU_COUNT, "2a"},
                    {IDC_PDU_ADDR, "C1"}};
    EXPECT_FALSE(dialog.DoDataExchange(window, true));
    EXPECT_EQ(window.refusedId, IDC_PDU_COUNT);
    EXPECT_EQ(window.prompt, kIntegerPrompt);
    // The fields are read in the order module count, module address, PDU count, PDU address. The
    // first two have taken the new entries, while the refused count and the address after it still
    // hold their defaults.
    EXPECT_EQ(dialog.m_nModuleCount, 2);
    EXPECT_EQ(dialog.m_strModuleAddr, "b0"); // address texts are not validated
    EXPECT_EQ(dialog.m_nPduCount, 1);
    EXPECT_EQ(dialog.m_strPduAddr, "B0");

    window.texts[IDC_MODULE_COUNT] = "";
    // Clearing the recorded id makes sure that the next check sees a new refusal.
    window.refusedId = 0;
    EXPECT_FALSE(dialog.DoDataExchange(window, true));
    EXPECT_EQ(window.refusedId, IDC_MODULE_COUNT);
}

TEST(ParamDialog, RefusedEntryWritesNothingAndKeepsTheDialogOpen) {
    CEquipParamDlg dialog("7", nullptr);
    dialog.m_strDataSource = "NO SUCH DATA SOURCE"; // must never be reached
    FakeWindow window;
    // Fills all four fields with valid defaults, so that the module count changed below is the one
    // bad entry.
    dialog.OnInitDialog(window);
    window.texts[IDC_MODULE_COUNT] = "2a";
    dialog.OnOK(window);
    EXPECT_EQ(window.refusedId, IDC_MODULE_COUNT);
    EXPECT_EQ(window.ended, 0);
    // Had the run started, the unknown data source would have led to an error message here.
    EXPECT_EQ(window.error, "");
}

} // namespace
