// The parameter dialog over the Win32 dialog manager, from template 4000 in
// the driver's own resources.
#include "dialog_ids.h"
#include "module_state.h"
#include "param_dialog.h"

#include <windows.h>

#include <vector>

namespace {

// Caption of the dialog's own message boxes.
const char* const kMessageCaption = "ZORWEX";

// Borrows the window handle without owning it; DialogProc builds one on the stack for each message
// it handles.
class Win32DialogWindow : public DialogWindow {
  public:
    explicit Win32DialogWindow(HWND hwnd) : m_hwnd(hwnd) {}

    std::string ItemText(int id) override {
        HWND item = GetDlgItem(m_hwnd, id);
        const int length = item ? GetWindowTextLengthA(item) : 0;
        // One character more than the length, for the terminator: "B0" needs a buffer of 3. A
        // missing control leaves a single zero, which reads as empty text.
        std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
        if (item) GetWindowTextA(item, text.data(), length + 1);
        return text.data();
    }

    void SetItemText(int id, const std::string& text) override {
        SetDlgItemTextA(m_hwnd, id, text.c_str());
    }

    void RefuseEntry(int id, const char* prompt) override {
        MessageBoxA(m_hwnd, prompt, kMessageCaption, MB_OK | MB_ICONEXCLAMATION);
        HWND item = GetDlgItem(m_hwnd, id);
        if (!item) return;
        // TRUE says that wParam is a control handle. Going through the dialog manager, unlike a
        // bare SetFocus, keeps the default button's state in step with the focus.
        SendMessageA(m_hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(item), TRUE);
        // Selects the whole entry, so that typing replaces it.
        SendMessageA(item, EM_SETSEL, 0, -1);
    }

    void ShowError(const std::string& message) override {
        MessageBoxA(m_hwnd, message.c_str(), kMessageCaption, MB_OK | MB_ICONERROR);
    }

    void End(int result) override { EndDialog(m_hwnd, result); }

  private:
    HWND m_hwnd;
};

INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // lParam is the object DoModal passed; it is kept with the window because later messages
        // do not carry it. Messages that arrive before this one find null below and get the
        // default handling.
        SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
        auto* dialog = reinterpret_cast<CEquipParamDlg*>(lParam);
        Win32DialogWindow window(hwnd);
        return dialog->OnInitDialog(window) ? TRUE : FALSE;
    }
    auto* dialog = reinterpret_cast<CEquipParamDlg*>(GetWindowLongPtrA(hwnd, DWLP_USER));
    if (!dialog || message != WM_COMMAND) return FALSE;
    Win32DialogWindow window(hwnd);
    switch (LOWORD(wParam)) {
    case IDOK:
        // Nothing may unwind through the dialog manager.
        try {
            dialog->OnOK(window);
        } catch (const std::exception& e) {
            window.ShowError(e.what());
        } catch (...) {
        }
        // Handled even after an exception; the dialog then stays open, because OnOK calls End only
        // as its last step.
        return TRUE;
    case IDCANCEL:
        EndDialog(hwnd, kDialogCancel);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

int CEquipParamDlg::DoModal() {
    const INT_PTR result = DialogBoxParamA(
        static_cast<HINSTANCE>(CurrentResourceModule()), MAKEINTRESOURCEA(IDD_EQUIP_PARAM),
        static_cast<HWND>(m_pParent), DialogProc, reinterpret_cast<LPARAM>(this));
    // DialogBoxParamA itself returns -1 or 0 when it fails, so the results given to EndDialog must
    // be other values, as 1 and 2 are.
    if (result == -1 || result == 0) return kDialogCannotOpen;
    return static_cast<int>(result);
}
