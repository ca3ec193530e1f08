// The point read path: the addressing of a Command text, the exchange of a
// "#" point with its attempts and pauses, and every point answered from the
// response cached for its command code.
//
// Nothing here allocates: the request frame lives on the stack and responses
// go straight into the equipment's fixed buffers, so a cached read costs an
// extraction only.
#include "point_read.h"

#include "clock.h"
#include "com_port.h"
#include "command_codes.h"
#include "equip.h"

#include <cstring>

namespace {

constexpr uint32_t kRetryPauseMs = 50;

// A code that names no response buffer, for a Command text too short to
// name one: what HexPairToByte makes of two characters that are not digits.
constexpr uint8_t kNoCode = 0xFF;

// True when the texts address an exchange; false for a configuration error:
// a text too short for its code or its sub-address, a code the protocol does
// not have, or an id shorter than two characters.
bool AddressesAnExchange(const CommandText& text, const std::string& equipId) {
    return text.fault == CommandFault::None && equipId.size() >= 2;
}

// Applies what a Command text and the equipment's id say: the current code
// and address, and the sub-addresses of the table's codes (any other code
// leaves them as they were). This happens at every read that gets past the
// lookup and the port, also for a text that is refused, so that the digital
// points that follow read the group this text names, and no other. Returns
// AddressesAnExchange of the texts.
bool ApplyAddressing(CEquip& equip, const char* command) {
    const CommandText text = ReadCommandText(command);
    if (text.fault == CommandFault::NoCode) {
        equip.m_byCmd = kNoCode;
        return false;
    }
    equip.m_byCmd = text.code;
    const std::string& id = equip.m_strEquipId;
    if (id.size() >= 2) equip.m_byAddr = CEquip::HexPairToByte(id[0], id[1]);
    if (text.row != nullptr && (!text.row->HasSubAddress() || text.fault == CommandFault::None)) {
        equip.m_byModuleAddr = text.row->sub == SubAddressKind::Module ? text.sub : 0;
        equip.m_byPduAddr = text.row->sub == SubAddressKind::Pdu ? text.sub : 0;
    }
    return AddressesAnExchange(text, id);
}

// A "#" anywhere in the Command text. The texts are a few characters long;
// a plain loop costs less than the library search on every read.
bool TriggersExchange(const char* command) {
    for (const char* p = command; *p != '\0'; ++p)
        if (*p == '#') return true;
    return false;
}

enum class ExchangeOutcome { Answered, Failed, Cancelled };

// How one attempt ended, for the line's counts.
struct AttemptEnd {
    LineOutcome outcome = LineOutcome::Silent;
    RefusedCheck check = RefusedCheck::NoFrame; // when refused
};

RefusedCheck CheckOf(ResponseVerdict verdict) {
    switch (verdict) {
    case ResponseVerdict::Length:
    case ResponseVerdict::Valid:
        break;
    case ResponseVerdict::StartBytes:
        return RefusedCheck::StartBytes;
    case ResponseVerdict::Address:
        return RefusedCheck::Address;
    case ResponseVerdict::Code:
        return RefusedCheck::Code;
    case ResponseVerdict::LengthByte:
        return RefusedCheck::LengthByte;
    case ResponseVerdict::Checksum:
        return RefusedCheck::Checksum;
    case ResponseVerdict::EndByte:
        return RefusedCheck::EndByte;
    }
    return RefusedCheck::Length;
}

RefusedCheck CheckOf(CEquip::BelongsFault fault) {
    switch (fault) {
    case CEquip::BelongsFault::FrameLength:
        return RefusedCheck::FrameLength;
    case CEquip::BelongsFault::SubAddress:
        return RefusedCheck::SubAddress;
    case CEquip::BelongsFault::None:
    case CEquip::BelongsFault::Length:
        break;
    }
    return RefusedCheck::Length;
}

// A request and its answer; the checks run in the order of CheckResponse
// and then AnswerBelongs, and the first that refuses names the fault.
AttemptEnd Attempt(CEquip& equip, const CSerialPort& line) {
    AttemptEnd end;
    equip.m_nReadBytes = 0;
    if (equip.SendRequest() && equip.ReadResponse()) {
        const ResponseVerdict verdict = equip.JudgeResponse();
        const CEquip::BelongsFault fault =
            verdict == ResponseVerdict::Valid ? equip.JudgeBelongs() : CEquip::BelongsFault::None;
        if (verdict == ResponseVerdict::Valid && fault == CEquip::BelongsFault::None) {
            end.outcome = LineOutcome::Valid;
            return end;
        }
        end.outcome = LineOutcome::Refused;
        end.check = verdict != ResponseVerdict::Valid ? CheckOf(verdict) : CheckOf(fault);
    } else if (equip.m_nReadBytes > 0) {
        end.outcome = LineOutcome::Refused;
        end.check = RefusedCheck::NoFrame;
    }
    if (line.Cancelled())
        end.outcome = LineOutcome::Cancelled;
    else if (!line.m_bOpen)
        end.outcome = LineOutcome::Lost;
    return end;
}

// The request/response attempts of one exchange, 50 ms apart: four, or as
// the settings say. Leaves m_bValid as the outcome of the last attempt. A
// line cancelled meanwhile (the driver is shutting down) ends the attempts
// at once: unless its answer had arrived whole, the exchange is cancelled,
// not failed, because the UPS was never given all its attempts.
ExchangeOutcome RunAttempts(CEquip& equip, AttemptEnd& last) {
    const ExchangeSettings& settings = equip.m_exchange;
    CSerialPort& line = equip.m_pComPort->m_serial;
    // After a failed exchange, a dead equipment costs one reply time-out
    // per exchange instead of all its attempts.
    const int attempts = (settings.failFast && equip.m_bFailing) ? 1 : settings.attempts;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (attempt > 1) line.m_stats.retries.Add();
        last = Attempt(equip, line);
        if (last.outcome == LineOutcome::Valid) {
            equip.m_bValid = 1;
            equip.m_bFailing = 0;
            const int32_t slot = CEquip::BufferSlot(equip.m_byCmd);
            if (slot >= 0) {
                equip.m_answeredAtMs[slot] = equip.m_ageClock();
                equip.m_bAnswered[slot] = true;
            }
            return ExchangeOutcome::Answered;
        }
        // The buffer may hold part of an answer now: nothing cached is valid.
        equip.m_bValid = 0;
        // The equipment is no more failing than before: the driver stopped it.
        if (line.Cancelled()) {
            last.outcome = LineOutcome::Cancelled;
            return ExchangeOutcome::Cancelled;
        }
        // A port closed on a lost device is opened again by the next call;
        // the attempts left could not reach it.
        if (!line.m_bOpen) break;
        if (attempt < attempts && !line.Pause(kRetryPauseMs)) {
            last.outcome = LineOutcome::Cancelled;
            return ExchangeOutcome::Cancelled;
        }
    }
    equip.m_bFailing = 1;
    equip.m_failedAtMs = equip.m_ageClock();
    // A device that opens but never answers may be the wrong one: its link
    // was moved to another device. The next exchange goes to that one.
    if (!line.Cancelled()) line.FollowMovedPath();
    return ExchangeOutcome::Failed;
}

// The host's status of an exchange's points.
int32_t HostStatusOf(ExchangeOutcome outcome) {
    switch (outcome) {
    case ExchangeOutcome::Answered:
        return 1;
    case ExchangeOutcome::Failed:
        return 2;
    case ExchangeOutcome::Cancelled:
        break;
    }
    return 0;
}

// What the metrics file says of an exchange: its line's counts and its
// equipment's entry for the code and sub-address.
void RecordExchange(CEquip& equip, const AttemptEnd& last, int32_t status, uint64_t startMs,
                    const CommandCode* row, uint8_t sub) {
    LineStats& stats = equip.m_pComPort->m_serial.m_stats;
    if (last.outcome == LineOutcome::Refused)
        stats.CountRefused(last.check);
    else
        stats.Count(last.outcome);
    const uint64_t now = MonotonicMs();
    if (last.outcome == LineOutcome::Valid) stats.lastValidMs.store(now, std::memory_order_relaxed);
    if (row == nullptr) return;
    const uint64_t took = now >= startMs ? now - startMs : 0;
    equip.m_exchangeRecord.Record(row->code, row->HasSubAddress(), sub, status, now,
                                  took > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(took));
}

ExchangeOutcome Exchange(CEquip& equip) {
    const uint64_t startMs = MonotonicMs();
    AttemptEnd last;
    const ExchangeOutcome outcome = RunAttempts(equip, last);
    const CommandCode* row = FindCommandCode(equip.m_byCmd);
    RecordExchange(equip, last, HostStatusOf(outcome), startMs, row,
                   row != nullptr ? equip.SubAddressFor(*row) : 0);
    return outcome;
}

// A "#" read that DeadRetry answers without an exchange: the group's status
// is the failed one the host gets, recorded for the metrics file, while the
// line's counts stay those of exchanges that were made.
PointReadResult AnswerWithoutExchange(CEquip& equip) {
    equip.m_bValid = 0;
    const CommandCode* row = FindCommandCode(equip.m_byCmd);
    if (row != nullptr)
        equip.m_exchangeRecord.Record(row->code, row->HasSubAddress(), equip.SubAddressFor(*row), 2,
                                      MonotonicMs(), 0);
    return PointReadResult::ExchangeFailed;
}

// False when the settings give cached answers an age limit and the buffer of
// the current code is older, or never held an answer.
bool FreshEnough(const CEquip& equip) {
    const uint32_t maxAge = equip.m_exchange.maxAgeMs;
    if (maxAge == 0) return true;
    const int32_t slot = CEquip::BufferSlot(equip.m_byCmd);
    if (slot < 0) return true;
    if (!equip.m_bAnswered[slot]) return false;
    const uint64_t now = equip.m_ageClock();
    const uint64_t at = equip.m_answeredAtMs[slot];
    return now >= at && now - at <= maxAge;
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
    int32_t count = m_pComPort->m_serial.ReadAnswer(
        buf, kRespBufSize, m_exchange.frameEndByLength ? &CEquip::FrameBytesWanted : nullptr);
    // The engine never reports more than it was asked for; a count out of
    // range would make the trim walk outside the buffer.
    if (count < 0 || count > kRespBufSize) count = 0;
    m_nReadBytes = count;
    m_nRespLen = count;
    m_nRespLen = TrimFrame(buf, count);
    return m_nRespLen > 0;
}

bool MakesExchange(const CEquip& equip, const char* command) {
    return TriggersExchange(command) &&
           AddressesAnExchange(ReadCommandText(command), equip.m_strEquipId);
}

PointReadResult ReadAnalogPoint(CEquip& equip, const char* command, const char* cmdParam,
                                double& value) {
    const bool addressed = ApplyAddressing(equip, command);
    equip.ParseCmdParam(cmdParam, equip.m_param);
    if (!addressed) return PointReadResult::NoValue;

    const bool exchange = TriggersExchange(command);
    if (exchange) {
        if (equip.m_pComPort == nullptr) return PointReadResult::ExchangeFailed;
        // Another read of this equipment may have failed while this one
        // waited for the line.
        if (WaitsOutDeadRetry(equip)) return AnswerWithoutExchange(equip);
        const ExchangeOutcome outcome = Exchange(equip);
        if (outcome == ExchangeOutcome::Failed) return PointReadResult::ExchangeFailed;
        if (outcome == ExchangeOutcome::Cancelled) return PointReadResult::NoValue;
    }
    if (!equip.m_bValid) return PointReadResult::NoValue;
    if (!exchange && !FreshEnough(equip)) return PointReadResult::NoValue;
    const std::optional<double> read = equip.GetYcValue();
    if (!read) return PointReadResult::NoValue; // the point's bytes lie outside the buffer
    value = *read;
    return PointReadResult::Valid;
}

bool WaitsOutDeadRetry(const CEquip& equip) {
    const uint32_t pauseS = equip.m_exchange.deadRetryS;
    if (pauseS == 0 || !equip.m_bFailing) return false;
    const uint64_t now = equip.m_ageClock();
    // A clock that went back (a test's) ends the pause rather than making it
    // endless.
    return now >= equip.m_failedAtMs && now - equip.m_failedAtMs < uint64_t{pauseS} * 1000u;
}

PointReadResult ReadAnalogPointWithoutExchange(CEquip& equip, const char* command,
                                               const char* cmdParam) {
    const bool addressed = ApplyAddressing(equip, command);
    equip.ParseCmdParam(cmdParam, equip.m_param);
    if (!addressed || !TriggersExchange(command)) return PointReadResult::NoValue;
    return AnswerWithoutExchange(equip);
}

PointReadResult ReadDigitalPoint(CEquip& equip, const char* cmdParam, int32_t& value) {
    equip.ParseCmdParam(cmdParam, equip.m_param);
    if (!equip.m_bValid || !FreshEnough(equip)) return PointReadResult::NoValue;
    const std::optional<int32_t> read = equip.GetYxValue();
    if (!read) return PointReadResult::NoValue;
    value = *read;
    return PointReadResult::Valid;
}

PointReadResult ReadAnalogPointOnLostLine(CEquip& equip, const char* command) {
    if (!AddressesAnExchange(ReadCommandText(command), equip.m_strEquipId) ||
        !TriggersExchange(command))
        return PointReadResult::NoValue;
    equip.m_bValid = 0;
    // Counted as an exchange that the lost device failed, for the metrics.
    const CommandText text = ReadCommandText(command);
    AttemptEnd lost;
    lost.outcome = LineOutcome::Lost;
    if (equip.m_pComPort != nullptr)
        RecordExchange(equip, lost, 2, MonotonicMs(), text.row, text.sub);
    return PointReadResult::ExchangeFailed;
}
