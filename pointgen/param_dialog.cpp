/*
 * Moves the parameter dialog's entries between a DialogWindow and the object's fields, and on OK
 * hands them to the point generator. One exchange routine serves both directions: initialisation
 * fills the controls from the fields, and confirmation reads them back before anything is
 * generated. The outcome of the run then decides whether the dialog ends and with which result.
 */
#include "param_dialog.h"

#include "dialog_ids.h"
#include "point_generator.h"
#include "point_text.h"

#include <utility>

const char* const kIntegerPrompt = "请输入一个整数。";
const char* const kDatabaseErrorFormat = "动态库读取软件数据库时出错，错误信息:%s";

CEquipParamDlg::CEquipParamDlg(std::string equipNo, void* parentWindow)
    : m_strEquipNo(std::move(equipNo)), m_pParent(parentWindow) {}

void CEquipParamDlg::AddToHexAddress(std::string& address, int32_t n) {
    ::AddToHexAddress(address, n);
}

namespace {

bool ExchangeInteger(DialogWindow& window, int id, int32_t& field, bool save) {
    if (!save) {
        window.SetItemText(id, std::to_string(field));
        return true;
    }
    int32_t value = 0;
    if (!ParseDialogInteger(window.ItemText(id).c_str(), value)) {
        window.RefuseEntry(id, kIntegerPrompt);
        return false;
    }
    // Assigned only after the parse succeeds, so a refused entry leaves the previous count in
    // place.
    field = value;
    return true;
}

void ExchangeText(DialogWindow& window, int id, std::string& field, bool save) {
    if (save)
        field = window.ItemText(id);
    else
        window.SetItemText(id, field);
}

} // namespace

bool CEquipParamDlg::DoDataExchange(DialogWindow& window, bool save) {
    if (!ExchangeInteger(window, IDC_MODULE_COUNT, m_nModuleCount, save)) return false;
    ExchangeText(window, IDC_MODULE_ADDR, m_strModuleAddr, save);
    // If this count is refused after a module count of 3 was accepted, m_nModuleCount is already 3
    // and both PDU fields are unchanged.
    if (!ExchangeInteger(window, IDC_PDU_COUNT, m_nPduCount, save)) return false;
    ExchangeText(window, IDC_PDU_ADDR, m_strPduAddr, save);
    return true;
}

bool CEquipParamDlg::OnInitDialog(DialogWindow& window) {
    DoDataExchange(window, false);
    return true; // the default focus: the first tab stop, the OK button
}

void CEquipParamDlg::OnOK(DialogWindow& window) {
    if (!DoDataExchange(window, true)) return;
    GeneratorSettings settings;
    settings.equipNo = m_strEquipNo;
    settings.moduleCount = m_nModuleCount;
    settings.moduleAddr = m_strModuleAddr;
    settings.pduCount = m_nPduCount;
    settings.pduAddr = m_strPduAddr;
    try {
        if (RunPointGenerator(m_strDataSource, settings, nullptr) == GeneratorOutcome::Stopped)
            return;
    } catch (const CAdoError& e) {
        std::string message = kDatabaseErrorFormat;
        // Replaces the two characters of the marker instead of formatting, so a percent sign
        // inside the description is shown as it stands.
        message.replace(message.find("%s"), 2, e.Description());
        window.ShowError(message);
        window.End(kDialogCancel);
        return;
    }
    window.End(kDialogOk);
}
