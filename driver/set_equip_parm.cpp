// Body of SetEquipParm: find the equipment, then run the parameter dialog.
#include "entry_bodies.h"
#include "entry_gate.h"
#include "equip.h"
#include "equip_driver.h"
#include "param_dialog.h"

#include <string>

void DoSetEquipParm(void* parentWindow, const char* equipNo, DrvParam* param) {
    if (param) param->result = kParmFailed;
    std::string number;
    {
        // Through the gate for the lookup only: the dialog can stay open for
        // minutes, and the host keeps polling (and may run FreeDrv) meanwhile.
        const GateCall call(TheDriver().Gate());
        // Without a text the project stays as InitDrv left it.
        if (param && param->msgBlock && param->msgBlock->text)
            TheDriver().ParseProjectInfo(ProjectText(param).c_str());
        const CEquip* equip = TheDriver().LookupWithReload(equipNo);
        if (!equip) return;
        number = equip->m_strEquipNo;
    }
    CEquipParamDlg dialog(number, parentWindow);
    if (dialog.DoModal() == kDialogOk && param) param->result = kParmConfirmed;
}
