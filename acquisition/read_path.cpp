// The point read path behind GetYC and GetYX: find the equipment, make sure
// its line is open, run the exchange of a "#" point, and answer every point
// from the response cached for its command code.
//
// Nothing here allocates: the request frame lives on the stack and responses
// go straight into the equipment's fixed buffers, so a cached read costs a
// lookup and an extraction only.
#include "acquisition/equip.h"
#include "driver/entry_bodies.h"
#include "driver/equip_driver.h"
#include "driver/host_records.h"
#include "serial/clock.h"
#include "serial/com_port.h"

#include <cstring>

namespace {

constexpr int kExchangeAttempts = 4;
constexpr uint32_t kRetryPauseMs = 50;

// The host may hand null for any text; the read path treats it as empty.
const char* OrEmpty(const char* text) {
    return text ? text : "";
}

bool IsKnownCode(uint8_t code) {
    return code == 0x01 || code == 0x02 || code == 0x04 || code == 0x05;
}

bool HasSubAddress(uint8_t code) {
    return code == 0x02 || code == 0x05;
}

// The addressing that one Command text and the equipment's id give. The
// texts are checked before any of it is applied, so that a misconfigured
// point leaves the equipment's state and the line alone.
struct Addressing {
    uint8_t code = 0;
    uint8_t addr = 0;
    uint8_t subAddr = 0;
};

// False when the texts are too short to hold what they must or name a code
// the protocol does not have: a configuration error, answered "no value".
bool ParseAddressing(const char* command, const std::string& equipId, Addressing& out) {
    if (command[0] == '\0' || command[1] == '\0') return false;
    if (equipId.size() < 2) return false;
    out.code = CEquip::HexPairToByte(command[0], command[1]);
    if (!IsKnownCode(out.code)) return false;
    if (HasSubAddress(out.code)) {
        // Characters 2 to 4 must all be present; checking one by one never
        // reads past the terminator.
        if (command[2] == '\0' || command[3] == '\0' || command[4] == '\0') return false;
        out.subAddr = CEquip::HexPairToByte(command[3], command[4]);
    }
    out.addr = CEquip::HexPairToByte(equipId[0], equipId[1]);
    return true;
}

// A "#" anywhere in the Command text. The texts are a few characters long;
// a plain loop costs less than the library search on every read.
bool TriggersExchange(const char* command) {
    for (const char* p = command; *p != '\0'; ++p)
        if (*p == '#') return true;
    return false;
}

void ApplyAddressing(CEquip& equip, const Addressing& a) {
    equip.m_byCmd = a.code;
    equip.m_byAddr = a.addr;
    equip.m_byModuleAddr = (a.code == 0x02) ? a.subAddr : 0;
    equip.m_byPduAddr = (a.code == 0x05) ? a.subAddr : 0;
}

// The equipment of the number text with an open port, or none. A port that
// will not open is tried again at the next call.
CEquip* EquipWithOpenPort(const char* equipNo) {
    CEquip* equip = TheDriver().LookupWithReload(OrEmpty(equipNo));
    if (equip == nullptr || equip->m_pComPort == nullptr) return nullptr;
    if (!equip->m_pComPort->m_bOpen && !equip->m_pComPort->EnsureOpen()) return nullptr;
    return equip;
}

// Up to four request/response attempts, 50 ms apart. Leaves m_bValid as the
// outcome of the last attempt.
bool Exchange(CEquip& equip) {
    for (int attempt = 1; attempt <= kExchangeAttempts; ++attempt) {
        if (equip.SendRequest() && equip.ReadResponse() && equip.CheckResponse()) {
            equip.m_bValid = 1;
            return true;
        }
        equip.m_bValid = 0;
        if (attempt < kExchangeAttempts) SleepMs(kRetryPauseMs);
    }
    return false;
}

} // namespace

bool CEquip::SendRequest() {
    if (m_pComPort == nullptr) return false;
    uint8_t frame[kRequestMaxLen];
    const int32_t n = BuildRequest(frame, kRequestMaxLen);
    if (n <= 0) return false;
    return m_pComPort->m_serial.Write(frame, n) != 0;
}

bool CEquip::ReadResponse() {
    uint8_t* buf = BufferOf(m_byCmd);
    if (buf == nullptr) return m_nRespLen > 0;
    if (m_pComPort == nullptr) return false;
    int32_t count = m_pComPort->m_serial.Read(buf, kRespBufSize, 1);
    // The engine never reports more than it was asked for; a count out of
    // range would make the trim walk outside the buffer.
    if (count < 0 || count > kRespBufSize) count = 0;
    m_nRespLen = count;
    m_nRespLen = TrimFrame(buf, count);
    return m_nRespLen > 0;
}

void DoGetYC(const char* equipNo, const char* command, const char* cmdParam, YcValue* out) {
    if (out == nullptr) return;
    const char* cmd = OrEmpty(command);
    CEquip* equip = EquipWithOpenPort(equipNo);
    if (equip == nullptr) return;

    Addressing addressing;
    if (!ParseAddressing(cmd, equip->m_strEquipId, addressing)) return;
    ApplyAddressing(*equip, addressing);
    equip->ParseCmdParam(OrEmpty(cmdParam), equip->m_param);

    if (TriggersExchange(cmd) && !Exchange(*equip)) {
        out->status = kStatusExchangeFailed;
        return;
    }
    if (!equip->m_bValid) return;
    const std::optional<double> value = equip->GetYcValue();
    if (!value) return; // the point's bytes lie outside the buffer
    out->value = static_cast<float>(*value);
    out->status = kStatusValid;
}

void DoGetYX(const char* equipNo, const char* /*command: never read*/, const char* cmdParam,
             YxValue* out) {
    if (out == nullptr) return;
    CEquip* equip = EquipWithOpenPort(equipNo);
    if (equip == nullptr) return;
    equip->ParseCmdParam(OrEmpty(cmdParam), equip->m_param);
    if (!equip->m_bValid) return;
    const std::optional<int32_t> value = equip->GetYxValue();
    if (!value) return;
    out->value = *value;
    out->status = kStatusValid;
}
