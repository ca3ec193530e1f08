// Without a window system the parameter dialog cannot open; the point-table
// command runs the same generator instead.
#include "param_dialog.h"

#include <cstdio>

int CEquipParamDlg::DoModal() {
    (void)m_pParent;
    std::fprintf(stderr,
                 "ZORWEX: the parameter dialog of equipment %s cannot open without a window "
                 "system; generate its point tables with zorwex-points --equip %s\n",
                 m_strEquipNo.c_str(), m_strEquipNo.c_str());
    return kDialogCannotOpen;
}
