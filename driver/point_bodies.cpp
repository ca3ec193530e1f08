// Bodies of GetYC and GetYX: find the equipment, make sure its line is open,
// then leave the exchange and the extraction to the read path.
#include "com_port.h"
#include "entry_bodies.h"
#include "equip.h"
#include "equip_driver.h"
#include "host_records.h"
#include "point_read.h"

namespace {

// The host may hand null for any text; the read path treats it as empty.
const char* OrEmpty(const char* text) {
    return text ? text : "";
}

// The equipment of the number text with an open port, or none. A port that
// will not open is tried again at the next call.
CEquip* EquipWithOpenPort(const char* equipNo) {
    CEquip* equip = TheDriver().LookupWithReload(OrEmpty(equipNo));
    if (equip == nullptr || equip->m_pComPort == nullptr) return nullptr;
    if (!equip->m_pComPort->m_bOpen && !equip->m_pComPort->EnsureOpen()) return nullptr;
    return equip;
}

} // namespace

void DoGetYC(const char* equipNo, const char* command, const char* cmdParam, YcValue* out) {
    if (out == nullptr) return;
    CEquip* equip = EquipWithOpenPort(equipNo);
    if (equip == nullptr) return;
    double value = 0;
    switch (ReadAnalogPoint(*equip, OrEmpty(command), OrEmpty(cmdParam), value)) {
    case PointReadResult::Valid:
        out->value = static_cast<float>(value);
        out->status = kStatusValid;
        break;
    case PointReadResult::ExchangeFailed:
        out->status = kStatusExchangeFailed;
        break;
    case PointReadResult::NoValue:
        break;
    }
}

void DoGetYX(const char* equipNo, const char* /*command: never read*/, const char* cmdParam,
             YxValue* out) {
    if (out == nullptr) return;
    CEquip* equip = EquipWithOpenPort(equipNo);
    if (equip == nullptr) return;
    int32_t value = 0;
    if (ReadDigitalPoint(*equip, OrEmpty(cmdParam), value) == PointReadResult::Valid) {
        out->value = value;
        out->status = kStatusValid;
    }
}
