// Placeholder until the loader lands: nothing loads, every lookup misses.
#include "acquisition/equip.h"
#include "acquisition/number_text.h"
#include "driver/entry_bodies.h"
#include "driver/equip_driver.h"
#include "driver/host_records.h"
#include "serial/com_port.h"

int CEquipDriver::LoadEquipList(LoadMode) { return 0; }
CEquip* CEquipDriver::FindEquip(int32_t) { return nullptr; }
CComPort* CEquipDriver::FindPort(CEquip*) { return nullptr; }
int CEquipDriver::OpenAllPorts(DrvParam*) { return 0; }
int CEquipDriver::CloseAllPorts() { return 1; }
int CEquipDriver::FreeAll() {
    m_listEquip.clear();
    m_listPort.clear();
    return 0;
}
CEquip* CEquipDriver::LookupWithReload(const char*) { return nullptr; }

void DoInitDrv(DrvParam* param) {
    if (param) param->result = kInitFailed;
}
void DoFreeDrv() {}
