// Resource ids of the parameter dialog, shared by the resource script and
// the dialog code (plain macros: the resource compiler reads this file too).
#pragma once

#define IDD_EQUIP_PARAM 4000
#define IDC_MODULE_COUNT 4000
#define IDC_MODULE_ADDR 4005
#define IDC_PDU_COUNT 4006
#define IDC_PDU_ADDR 4007
