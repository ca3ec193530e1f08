// Without a window system the parameter dialog cannot open; the point-table
// command runs the same generator instead.
#include "pointgen/param_dialog.h"

int CEquipParamDlg::DoModal() {
    (void)m_pParent;
    return kDialogCannotOpen;
}
