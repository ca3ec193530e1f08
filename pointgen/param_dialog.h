// The parameter dialog of SetEquipParm: the operator gives the number of
// power modules and PDUs and the bus address of the first of each; OK
// regenerates the equipment's point tables.
#pragma once

#include <cstdint>
#include <string>

// What the dialog logic needs from the window that shows it; the platform
// layer implements it over a real dialog, tests over a stand-in.
class DialogWindow {
  public:
    virtual ~DialogWindow() = default;
    virtual std::string ItemText(int id) = 0;
    virtual void SetItemText(int id, const std::string& text) = 0;
    // Tells the operator why the entry of control id was refused and puts
    // the focus on it.
    virtual void RefuseEntry(int id, const char* prompt) = 0;
    // A modal message box with an OK button.
    virtual void ShowError(const std::string& message) = 0;
    virtual void End(int result) = 0;
};

// Results of a modal run.
constexpr int kDialogCannotOpen = -1;
constexpr int kDialogOk = 1;
constexpr int kDialogCancel = 2;

class CEquipParamDlg {
  public:
    // The dialog keeps the equipment's number text rather than the equipment
    // itself: FreeDrv may free the equipment list while the dialog is open.
    CEquipParamDlg(std::string equipNo, void* parentWindow);

    std::string m_strEquipNo;
    int32_t m_nModuleCount = 1;
    std::string m_strModuleAddr = "00";
    int32_t m_nPduCount = 1;
    std::string m_strPduAddr = "B0";
    // The host's configuration database.
    std::string m_strDataSource = "MODULE MDB";

    // Shows the dialog modally: kDialogOk, kDialogCancel, or
    // kDialogCannotOpen where no dialog can be shown. Platform layer.
    int DoModal();

    // save: from the controls into the fields, validating the counts; false
    // when an entry was refused (the fields before it keep their new values).
    bool DoDataExchange(DialogWindow& window, bool save);
    bool OnInitDialog(DialogWindow& window);
    // Takes the entries and regenerates the point tables. A refused entry or
    // a quiet stop of the generator leaves the dialog open; a database error
    // is shown and ends the dialog as cancelled.
    void OnOK(DialogWindow& window);

    static void AddToHexAddress(std::string& address, int32_t n);

  private:
    void* m_pParent;
};

// The prompt for a count field that does not hold an integer.
extern const char* const kIntegerPrompt;
// The message after a database error; %s is the error's description.
extern const char* const kDatabaseErrorFormat;
