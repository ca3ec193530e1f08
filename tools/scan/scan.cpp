#include "scan.h"

#include "clock.h"
#include "command_codes.h"
#include "verdict_text.h"

#include <cstring>
#include <memory>

namespace scan {

namespace {

// The silence-ended reads of a found device: per code, the sub-address of
// its first unit that answered.
struct Characterisation {
    uint8_t code;
    uint8_t sub;
};

} // namespace

int CountFrames(const uint8_t* bytes, int32_t count) {
    int frames = 0;
    int32_t i = 0;
    // At least four bytes must remain, which also keeps the read of the length byte at i + 1
    // inside the data.
    while (i + 3 < count) {
        if (bytes[i] != kFrameStart) {
            ++i;
            continue;
        }
        // The length byte L counts all but six bytes of a frame: L = 2 makes 8 bytes, and the
        // largest L, 255, makes 261.
        const int32_t whole = bytes[i + 1] + 6;
        // The driver's own rule says when bytes from a start byte are one
        // whole frame.
        if (i + whole <= count && CEquip::FrameBytesWanted(bytes + i, whole) == 0) {
            ++frames;
            i += whole;
        } else {
            // Moves on by one byte, not by the claimed length, because a start value inside noise
            // may claim a length that covers a real frame.
            ++i;
        }
    }
    return frames;
}

uint32_t WidestReplyTimeout(const LineOptions& line) {
    const int32_t t = line.readTimeOut < 0 ? 0 : line.readTimeOut;
    return kReadTotalPerByteMs * static_cast<uint32_t>(kRespBufSize) + static_cast<uint32_t>(t);
}

uint32_t TimeoutCovering(uint32_t ms) {
    uint32_t t = ms * 2;
    if (t < ms + 50) t = ms + 50;
    return (t + 9) / 10 * 10;
}

void JudgeBytes(Answer& a, uint8_t addr, const uint8_t* raw, int32_t got) {
    a.raw.assign(raw, raw + got);
    if (got <= 0) return;
    a.frames = CountFrames(raw, got);
    // The driver's own trimming and checks, on a copy of the bytes.
    const auto equip = std::make_unique<CEquip>();
    equip->m_byAddr = addr;
    equip->m_byCmd = a.code;
    uint8_t* buf = equip->BufferOf(a.code);
    if (buf == nullptr) return;
    std::memcpy(buf, raw, static_cast<size_t>(got));
    const int32_t len = CEquip::TrimFrame(buf, got);
    equip->m_nRespLen = len;
    if (len < 0) {
        a.verdict = ResponseVerdict::Length;
        a.detail = std::to_string(got) +
                   " bytes without a frame (no start byte EA with an end byte 16 behind it)";
        return;
    }
    a.frame.assign(buf, buf + len);
    a.verdict = equip->JudgeResponse();
    a.detail = VerdictDetail(a.verdict, buf, len, *equip);
    if (a.verdict == ResponseVerdict::Address && len > 5) {
        // Whether it is a whole, valid answer of another device, to any code
        // (a late answer of its may be to another request than this one).
        const auto other = std::make_unique<CEquip>();
        other->m_byAddr = buf[4];
        other->m_byCmd = buf[5];
        uint8_t* into = other->BufferOf(buf[5]);
        if (into == nullptr) return;
        std::memcpy(into, buf, static_cast<size_t>(len));
        other->m_nRespLen = len;
        if (other->JudgeResponse() == ResponseVerdict::Valid) a.from = buf[4];
    }
}

namespace {

bool StartsWith(const uint8_t* bytes, int32_t got, const uint8_t* prefix, size_t n) {
    return n > 0 && got >= 0 && static_cast<size_t>(got) >= n && std::memcmp(bytes, prefix, n) == 0;
}

} // namespace

Answer Prober::Ask(uint8_t addr, uint8_t code, uint8_t sub, bool byLength, const Timing& timing) {
    Answer a;
    a.code = code;
    a.sub = sub;
    a.byLength = byLength;
    a.waitedMs = timing.replyTimeoutMs;
    m_equip.m_byAddr = addr;
    m_equip.m_byCmd = code;
    const CommandCode* row = FindCommandCode(code);
    const SubAddressKind kind = row ? row->sub : SubAddressKind::None;
    m_equip.m_byModuleAddr = kind == SubAddressKind::Module ? sub : 0;
    m_equip.m_byPduAddr = kind == SubAddressKind::Pdu ? sub : 0;
    uint8_t request[kRequestMaxLen];
    const int32_t n = m_equip.BuildRequest(request, kRequestMaxLen);
    CSerialPort& line = m_port.m_serial;
    // The pacing gap is listened to: a late answer that comes in it names
    // its device, where the request's purge would silently drop it.
    const uint32_t elapsed = TickCount() - line.m_dwLastTick;
    if (line.m_bOpen && elapsed < timing.pacingMs) {
        const Answer stray = Listen(timing.pacingMs - elapsed);
        if (stray.from >= 0) a.strayFrom = stray.from;
    }
    line.m_timing.pacingMs = timing.pacingMs;
    line.m_timing.replyTimeoutMs = timing.replyTimeoutMs;
    if (n <= 0 || !line.Write(request, n)) return a;
    const uint64_t sent = MonotonicMs();
    std::vector<uint8_t> prior(request, request + n);
    prior.swap(m_last);
    uint8_t raw[kRespBufSize];
    // The read's own bound must not cut a wide reply time-out short.
    const bool wide = timing.replyTimeoutMs >= kReadTotalPerByteMs * kProbeCapacity;
    int32_t got = byLength ? line.ReadAnswer(raw, wide ? kRespBufSize : kProbeCapacity,
                                             &CEquip::FrameBytesWanted)
                           : line.ReadAnswer(raw, kRespBufSize, nullptr);
    a.ms = static_cast<uint32_t>(MonotonicMs() - sent);
    if (got < 0 || got > kRespBufSize) got = 0;
    a.echo = StartsWith(raw, got, request, static_cast<size_t>(n)) ||
             StartsWith(raw, got, prior.data(), prior.size());
    JudgeBytes(a, addr, raw, got);
    // Behind an echoing adapter a device may still answer after the copy:
    // its answer is heard out here, so that it cannot land in the next
    // request's wait and pass for a late device.
    if (a.echo && got == n && a.ms < timing.replyTimeoutMs) Listen(timing.replyTimeoutMs - a.ms);
    return a;
}

Answer Prober::Listen(uint32_t ms) {
    Answer a;
    a.code = 0x01;
    a.byLength = true;
    a.waitedMs = ms;
    CSerialPort& line = m_port.m_serial;
    line.m_timing.replyTimeoutMs = ms;
    uint8_t raw[kRespBufSize];
    const uint64_t start = MonotonicMs();
    int32_t got = line.ReadAnswer(raw, kProbeCapacity, &CEquip::FrameBytesWanted);
    a.ms = static_cast<uint32_t>(MonotonicMs() - start);
    if (got < 0 || got > kRespBufSize) got = 0;
    JudgeBytes(a, 0x00, raw, got);
    if (a.Valid()) a.from = 0x00;
    // The last request's own echo, late: no device's answer.
    if (StartsWith(raw, got, m_last.data(), m_last.size())) {
        a.echo = true;
        a.from = -1;
    }
    return a;
}

namespace {

uint32_t Longer(uint32_t a, uint32_t b) {
    return a > b ? a : b;
}

std::string WhatWasAsked(uint8_t code, uint8_t sub) {
    const CommandCode* row = FindCommandCode(code);
    std::string what = "the code " + Hex2(code) + " request";
    if (row != nullptr && row->sub == SubAddressKind::Module) what += " for module " + Hex2(sub);
    if (row != nullptr && row->sub == SubAddressKind::Pdu) what += " for PDU " + Hex2(sub);
    return what;
}

class Run {
  public:
    Run(Line& line, const ScanOptions& options, ProgressSink& progress,
        const volatile std::sig_atomic_t& stop, ScanResult& result)
        : m_line(line), m_options(options), m_progress(progress), m_stop(stop), m_result(result),
          m_widest(WidestReplyTimeout(options.line)) {}

    void Go() {
        const uint64_t start = MonotonicMs();
        const AddressRange& range = m_options.devices;
        for (int a = range.first; a <= range.last && !Over(); ++a) {
            const int index = a - range.first;
            const int left = range.Size() - index;
            m_progress.Sweep(static_cast<uint8_t>(a), index + 1, range.Size(),
                             static_cast<int>(m_result.devices.size()),
                             uint64_t{SweepTiming().replyTimeoutMs} * static_cast<uint64_t>(left));
            ++m_result.addressesProbed;
            Probe(static_cast<uint8_t>(a), SweepTiming());
            AskNamed();
        }
        // A device at the end of the range that answers after its probe
        // has no later probe to be heard in; a device found at the last
        // address leaves none before it unheard.
        if (!Over() && Known(range.last) == nullptr) {
            const Answer tail = m_line.Listen(kTailListenMs);
            if (!LineGone() && !tail.Silent() && !tail.echo) {
                if (tail.from >= 0) {
                    Named(static_cast<uint8_t>(tail.from), -1, tail);
                    AskNamed();
                } else
                    m_result.lineWarnings.push_back(
                        std::to_string(tail.raw.size()) +
                        " bytes that are no frame came after the last request of the sweep: "
                        "noise on the line, or a device of another protocol");
            }
        }
        if (m_result.requests > 0 && m_result.echoes == m_result.requests)
            m_result.lineWarnings.insert(m_result.lineWarnings.begin(),
                                         "the line echoes every request: a 2-wire adapter with "
                                         "echo on? Turn its echo off; a device behind it is not "
                                         "heard");
        else if (m_result.echoes > 0)
            m_result.lineWarnings.insert(
                m_result.lineWarnings.begin(),
                std::to_string(m_result.echoes) + " of " + std::to_string(m_result.requests) +
                    " requests came back as their own echo: a 2-wire adapter with echo on?");
        m_result.interrupted = Stopped();
        m_result.elapsedMs = MonotonicMs() - start;
        m_progress.Finished();
    }

  private:
    Line& m_line;
    const ScanOptions& m_options;
    ProgressSink& m_progress;
    const volatile std::sig_atomic_t& m_stop;
    ScanResult& m_result;
    const uint32_t m_widest;
    std::map<uint8_t, int> m_requests; // code 01 requests per address, at most two
    std::map<uint8_t, bool> m_widened; // addresses asked again with the widest time-out
    // Devices whose answers came to requests of a map, to be asked when it
    // is done.
    struct NamedAnswer {
        uint8_t named;
        uint8_t heardAt;
        Answer answer;
    };
    std::vector<NamedAnswer> m_named;

    void AskNamed() {
        while (!m_named.empty() && !Over()) {
            const NamedAnswer n = m_named.front();
            m_named.erase(m_named.begin());
            if (Known(n.named) == nullptr) Named(n.named, n.heardAt, n.answer);
        }
    }

    bool Stopped() const { return m_stop != 0; }
    bool Over() { return Stopped() || LineGone(); }

    // A probe waits for the next request's time anyway: an answer that
    // comes in the gap is heard rather than thrown away by that request.
    Timing SweepTiming() const {
        return {Longer(m_options.replyTimeoutMs, m_options.pacingMs), m_options.pacingMs};
    }

    // A hang-up or a vanished adapter ends the scan with what it found.
    bool LineGone() {
        if (m_result.failure == LineFailure::Lost) return true;
        if (m_line.LineOpen()) return false;
        m_result.failure = LineFailure::Lost;
        m_result.failureText = "the device " + m_line.DevicePath() +
                               " went away during the scan (hung up or unplugged); check the "
                               "adapter and its cable";
        return true;
    }

    DeviceFinding* Known(uint8_t addr) {
        for (DeviceFinding& d : m_result.devices)
            if (d.address == addr) return &d;
        return nullptr;
    }

    bool InRange(uint8_t addr) const {
        return addr >= m_options.devices.first && addr <= m_options.devices.last;
    }

    // One code 01 request to an address of the sweep, and what its answer
    // tells.
    void Probe(uint8_t addr, const Timing& timing) {
        if (Over() || Known(addr) != nullptr || m_requests[addr] >= 2) return;
        ++m_requests[addr];
        ++m_result.requests;
        const Answer a = m_line.Ask(addr, 0x01, 0, true, timing);
        if (a.strayFrom >= 0) Stray(static_cast<uint8_t>(a.strayFrom), addr);
        if (LineGone() || a.Silent()) return;
        if (a.echo) {
            ++m_result.echoes;
            return;
        }
        if (a.Valid()) {
            Found(addr, a, false, -1);
            return;
        }
        if (a.from >= 0) {
            Named(static_cast<uint8_t>(a.from), addr, a);
            return;
        }
        m_result.lineWarnings.push_back("device address " + Hex2(addr) + ": " + a.detail + " (" +
                                        VerdictCause(a.verdict) +
                                        "), not a frame of its own: noise, a device of another "
                                        "protocol, or two devices on one address");
    }

    // An answer of device named came to the request for heardAt (-1: after
    // the sweep's last request).
    void Named(uint8_t named, int heardAt, const Answer& a) {
        const std::string where = heardAt >= 0
                                      ? "to the request for " + Hex2(static_cast<uint8_t>(heardAt))
                                      : "after the last request of the sweep";
        if (DeviceFinding* known = Known(named)) {
            known->contradictions.push_back(
                "an answer of device " + Hex2(named) + " came " + where +
                ": it answers late or twice, so an answer of its map may be another request's");
        } else if (!InRange(named)) {
            m_result.lineWarnings.push_back(
                "an answer of device " + Hex2(named) + " came " + where + ", " +
                std::to_string(a.ms) + " ms after that request: device " + Hex2(named) +
                " is outside --devices and answers late; scan it with --devices " + Hex2(named));
        } else if (!m_widened[named] && m_requests[named] < 2) {
            // The answer is late: the device named gets the widest time-out.
            m_widened[named] = true;
            ++m_requests[named];
            ++m_result.requests;
            const Answer again = m_line.Ask(named, 0x01, 0, true, {m_widest, m_options.pacingMs});
            if (LineGone()) return;
            if (again.echo) ++m_result.echoes;
            if (!again.Valid()) {
                m_result.lineWarnings.push_back(
                    "an answer of device " + Hex2(named) + " came " + where + ", but " +
                    Hex2(named) + " gave no answer of its own to a request with a " +
                    std::to_string(m_widest) +
                    " ms time-out: a device that answers with a wrong address?");
            } else {
                Found(named, again, true, heardAt);
                // The addresses whose probes its late answer ran over are
                // asked again with a time-out that would have heard a
                // device as slow as it.
                const DeviceFinding* slow = Known(named);
                const uint32_t wider = slow ? slow->mapped.replyTimeoutMs : m_widest;
                const Timing sweep = SweepTiming();
                const Timing timing{Longer(wider, sweep.replyTimeoutMs), sweep.pacingMs};
                const int last = heardAt >= 0 ? heardAt : m_options.devices.last;
                for (int x = named + 1; x <= last && !Over(); ++x)
                    if (x == heardAt || timing.replyTimeoutMs > sweep.replyTimeoutMs)
                        Probe(static_cast<uint8_t>(x), timing);
                return;
            }
        }
        // The request whose answer it took is asked once more.
        if (heardAt >= 0) Probe(static_cast<uint8_t>(heardAt), SweepTiming());
    }

    void Found(uint8_t addr, const Answer& cabinet, bool late, int lateAt) {
        DeviceFinding device;
        device.address = addr;
        device.cabinet = cabinet;
        device.late = late;
        device.lateAt = lateAt;
        // Its own answers' time with a margin, and never less than the
        // sweep's, for the requests that may get no answer.
        const uint32_t timeout = Longer(m_options.replyTimeoutMs, TimeoutCovering(cabinet.ms));
        device.mapped = {timeout < m_widest ? timeout : m_widest, m_options.pacingMs};
        Map(device);
        m_result.devices.push_back(device);
        m_progress.Found(m_result.devices.back());
    }

    // A late answer heard before the request for heardAt.
    void Stray(uint8_t named, uint8_t heardAt) {
        if (DeviceFinding* known = Known(named)) {
            if (named != heardAt)
                known->contradictions.push_back("an answer of device " + Hex2(named) +
                                                " came before the request for " + Hex2(heardAt) +
                                                ": it answers late or twice");
        } else if (InRange(named) && !m_widened[named]) {
            Answer none;
            m_named.push_back({named, heardAt, none});
        }
    }

    // A request of a device's map. An answer of another device to it says
    // that one is late; an echo, that the map cannot be trusted.
    Answer Ask(DeviceFinding& device, uint8_t code, uint8_t sub, bool byLength,
               const Timing& timing) {
        Answer a = m_line.Ask(device.address, code, sub, byLength, timing);
        if (a.strayFrom >= 0) Stray(static_cast<uint8_t>(a.strayFrom), device.address);
        if (a.echo) {
            device.contradictions.push_back(WhatWasAsked(code, sub) + " came back as its own echo");
        } else if (a.from >= 0) {
            const uint8_t other = static_cast<uint8_t>(a.from);
            const std::string text = "an answer of device " + Hex2(other) + " came to " +
                                     WhatWasAsked(code, sub) + " of device " + Hex2(device.address);
            if (DeviceFinding* known = Known(other))
                known->contradictions.push_back(text + ": it answers late or twice");
            else if (InRange(other) && !m_widened[other])
                m_named.push_back({other, device.address, a}); // asked once this map is done
            else
                m_result.lineWarnings.push_back(text + ": a device that answers late or with a "
                                                       "wrong address?");
        }
        return a;
    }

    // Exchanges that must all be answered validly, at the pacings tried
    // from the shortest; the units are then asked at the first that held,
    // when it is shorter than the line's.
    void TryPacings(DeviceFinding& device) {
        std::vector<uint8_t> codes = {0x01};
        // Two codes in turn: an answer late for one exchange then shows as
        // the wrong code in the next.
        if (device.settings.Valid()) codes.push_back(0x04);
        for (uint32_t pacing : kPacingTrials) {
            PacingTrial trial;
            trial.pacingMs = pacing;
            const Timing timing{device.mapped.replyTimeoutMs, pacing};
            for (int i = 0; i < kPacingExchanges; ++i) {
                if (Over()) return;
                m_progress.Mapping(device.address, "pacing", static_cast<uint8_t>(pacing));
                const uint8_t code = codes[static_cast<size_t>(i) % codes.size()];
                device.paced.push_back(Ask(device, code, 0, true, timing));
                const Answer& a = device.paced.back();
                ++trial.exchanges;
                if (a.Valid()) {
                    ++trial.valid;
                    continue;
                }
                trial.failure =
                    "exchange " + std::to_string(i + 1) + " (code " + Hex2(code) + ") " +
                    (a.Silent()
                         ? "got no answer within " + std::to_string(timing.replyTimeoutMs) + " ms"
                         : "failed: " + std::string(VerdictCause(a.verdict)));
                break;
            }
            device.trials.push_back(trial);
            if (trial.Passed()) {
                if (pacing < device.mapped.pacingMs) device.mapped.pacingMs = pacing;
                return;
            }
        }
    }

    // The units of one kind from the start of their range, past gaps, until
    // the range ends or stopAfter addresses in a row give no valid answer.
    // An invalid answer is asked once more: a unit is one that answered
    // validly.
    void MapUnits(DeviceFinding& device, uint8_t code, const AddressRange& range,
                  std::vector<Answer>& into) {
        int silentRun = 0;
        const Timing timing{Longer(device.mapped.replyTimeoutMs, device.mapped.pacingMs),
                            device.mapped.pacingMs};
        for (int s = range.first; s <= range.last; ++s) {
            if (Over()) return;
            m_progress.Mapping(device.address, code == 0x02 ? "module" : "PDU",
                               static_cast<uint8_t>(s));
            into.push_back(Ask(device, code, static_cast<uint8_t>(s), true, timing));
            if (!into.back().Silent() && !into.back().Valid() && !Over())
                into.push_back(Ask(device, code, static_cast<uint8_t>(s), true, timing));
            silentRun = into.back().Valid() ? 0 : silentRun + 1;
            if (silentRun >= m_options.stopAfter) return;
        }
    }

    void Map(DeviceFinding& device) {
        if (Over()) return;
        const Timing timing{Longer(device.mapped.replyTimeoutMs, device.mapped.pacingMs),
                            device.mapped.pacingMs};
        m_progress.Mapping(device.address, "settings", 0);
        device.settings = Ask(device, 0x04, 0, true, timing);
        // The answers as the driver reads them by default, ended by the
        // line's silence, so that their whole length and any second answer
        // show; the cabinet's before the pacing trials make their pace.
        Characterise(device, {0x01, 0});
        if (device.settings.Valid()) Characterise(device, {0x04, 0});
        TryPacings(device);
        MapUnits(device, 0x02, m_options.modules, device.modules);
        MapUnits(device, 0x05, m_options.pdus, device.pdus);
        for (const std::vector<Answer>* units : {&device.modules, &device.pdus})
            for (const Answer& u : *units)
                if (u.Valid()) {
                    Characterise(device, {u.code, u.sub});
                    break;
                }
    }

    void Characterise(DeviceFinding& device, const Characterisation& c) {
        for (int i = 0; i < m_options.reads; ++i) {
            if (Over()) return;
            m_progress.Mapping(device.address, "reading", c.code);
            device.characterised.push_back(Ask(device, c.code, c.sub, false, device.mapped));
        }
    }
};

} // namespace

void Scan(Line& line, const ScanOptions& options, ProgressSink& progress,
          const volatile std::sig_atomic_t& stop, ScanResult& result) {
    Run(line, options, progress, stop, result).Go();
}

} // namespace scan
