// Bodies of GetYC and GetYX: find the equipment, make sure its line is open,
// then leave the exchange and the extraction to the read path.
#include "com_port.h"
#include "entry_bodies.h"
#include "equip.h"
#include "equip_driver.h"
#include "fair_lock.h"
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
// while it runs. The lookup takes no line, so it never waits for an exchange.
class PointCall {
  public:
    PointCall(CEquipDriver& driver, const char* equipNo) : m_driver(driver), m_gate(driver.Gate()) {
        CEquip* equip = driver.LookupWithReload(OrEmpty(equipNo));
        if (equip != nullptr && equip->m_pComPort != nullptr) m_equip = equip;
    }
    // The read's own locks, taken after the call, are released by now; the
    // gate still keeps the records that the metrics file lists. Only an
    // exchange asks whether the file is due: it is what changes the file's
    // figures, and it costs milliseconds where a cached read costs tens of
    // nanoseconds, which a clock reading would add to measurably.
    ~PointCall() {
        if (m_bExchanged) m_driver.m_metrics.PollDue(m_driver);
    }
    PointCall(const PointCall&) = delete;
    PointCall& operator=(const PointCall&) = delete;

    // The equipment of the number text, with a port, or none.
    CEquip* Equip() const { return m_equip; }
    // The read makes an exchange (or finds its line lost).
    void MarkExchange() { m_bExchanged = true; }

  private:
    CEquipDriver& m_driver;
    GateCall m_gate;
    CEquip* m_equip = nullptr;
    bool m_bExchanged = false;
};

// Whether the equipment's port is open, opening it if it is closed (also
// when its device went away since the last call). A port that will not open
// is tried again at the next call. Under the line.
bool PortOpen(CEquip& equip) {
    return equip.m_pComPort->EnsureOpen() != 0;
}

// For a read that makes no exchange: whether its port is open, taking the
// line only when it is not (to open it), so that such a read never waits for
// an exchange of another equipment while the port is open.
bool PortOpenWithoutExchange(CEquipDriver& driver, CEquip& equip) {
    if (equip.m_pComPort->OpenNow()) return true;
    const FairLockGuard line(driver.LineLock(*equip.m_pComPort));
    return PortOpen(equip);
}

} // namespace

void DoGetYC(const char* equipNo, const char* command, const char* cmdParam, YcValue* out) {
    if (out == nullptr) return;
    CEquipDriver& driver = TheDriver();
    PointCall call(driver, equipNo);
    CEquip* equip = call.Equip();
    if (equip == nullptr) return;
    command = OrEmpty(command);
    // An exchange takes its line's turn first and its equipment's lock
    // inside it, so that the equipment's other reads wait for this exchange
    // at most, never for the line's queue.
    std::optional<FairLockGuard> line;
    if (MakesExchange(*equip, command)) {
        // A failing equipment in its DeadRetry pause answers without waiting
        // for the line, which its healthy neighbours are using. The settings
        // never change once the record is published: without the key the
        // read goes to the line as it always did.
        if (equip->m_exchange.deadRetryS > 0) {
            const LockGuard own(driver.EquipLock(*equip));
            if (WaitsOutDeadRetry(*equip)) {
                if (ReadAnalogPointWithoutExchange(*equip, command, OrEmpty(cmdParam)) ==
                    PointReadResult::ExchangeFailed)
                    out->status = kStatusExchangeFailed;
                return;
            }
        }
        call.MarkExchange();
        line.emplace(driver.LineLock(*equip->m_pComPort));
        if (!PortOpen(*equip)) {
            // A line whose device went away and has not come back is a
            // failed exchange to the host, which raises its alarm on it.
            const LockGuard own(driver.EquipLock(*equip));
            if (equip->m_pComPort->Lost() &&
                ReadAnalogPointOnLostLine(*equip, command) == PointReadResult::ExchangeFailed)
                out->status = kStatusExchangeFailed;
            return;
        }
    } else if (!PortOpenWithoutExchange(driver, *equip)) {
        return;
    }
    const LockGuard own(driver.EquipLock(*equip));
    double value = 0;
    switch (ReadAnalogPoint(*equip, command, OrEmpty(cmdParam), value)) {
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
    CEquipDriver& driver = TheDriver();
    const PointCall call(driver, equipNo);
    CEquip* equip = call.Equip();
    if (equip == nullptr || !PortOpenWithoutExchange(driver, *equip)) return;
    const LockGuard own(driver.EquipLock(*equip));
    int32_t value = 0;
    if (ReadDigitalPoint(*equip, OrEmpty(cmdParam), value) == PointReadResult::Valid) {
        out->value = value;
        out->status = kStatusValid;
    }
}
