// Bodies of GetYC and GetYX: find the equipment, make sure its line is open,
// then leave the exchange and the extraction to the read path.
#include "com_port.h"
#include "entry_bodies.h"
#include "equip.h"
#include "equip_driver.h"
#include "host_records.h"
#include "point_read.h"
#include "sync.h"

#include <optional>

namespace {

// The host may hand null for any text; the read path treats it as empty.
const char* OrEmpty(const char* text) {
    return text ? text : "";
}

// One point read: through the driver's gate, so that FreeDrv frees nothing
// while it runs, and on the equipment's line alone, with the line's lock held
// from the port check to the end of the extraction. The lookup takes no
// line's lock, so it never waits for another line's exchange.
class PointCall {
  public:
    explicit PointCall(const char* equipNo) : m_gate(TheDriver().Gate()) {
        CEquip* equip = TheDriver().LookupWithReload(OrEmpty(equipNo));
        if (equip == nullptr || equip->m_pComPort == nullptr) return;
        m_line.emplace(TheDriver().LineLock(*equip->m_pComPort));
        m_equip = equip;
    }

    // The equipment of the number text, with a port whose line is held, or
    // none.
    CEquip* Equip() const { return m_equip; }

  private:
    GateCall m_gate;
    std::optional<LockGuard> m_line;
    CEquip* m_equip = nullptr;
};

// Whether the equipment's port is open, opening it if it is closed (also
// when its device went away since the last call). A port that will not open
// is tried again at the next call.
bool PortOpen(CEquip& equip) {
    return equip.m_pComPort->EnsureOpen() != 0;
}

} // namespace

void DoGetYC(const char* equipNo, const char* command, const char* cmdParam, YcValue* out) {
    if (out == nullptr) return;
    const PointCall call(equipNo);
    CEquip* equip = call.Equip();
    if (equip == nullptr) return;
    if (!PortOpen(*equip)) {
        // A line whose device went away and has not come back is a failed
        // exchange to the host, which raises its alarm on it.
        if (equip->m_pComPort->Lost() &&
            ReadAnalogPointOnLostLine(*equip, OrEmpty(command)) == PointReadResult::ExchangeFailed)
            out->status = kStatusExchangeFailed;
        return;
    }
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
    const PointCall call(equipNo);
    CEquip* equip = call.Equip();
    if (equip == nullptr || !PortOpen(*equip)) return;
    int32_t value = 0;
    if (ReadDigitalPoint(*equip, OrEmpty(cmdParam), value) == PointReadResult::Valid) {
        out->value = value;
        out->status = kStatusValid;
    }
}
