/*
 * Sweeps a range of device addresses over an open serial line and maps the units behind each one
 * that answers. Scan hands over to Run, whose Go loop asks code 01 at each address and calls Map
 * on a reply; Map asks for settings, modules and PDUs, then repeats a few requests with
 * silence-ended reads. All requests pass through Prober::Ask, which reuses one CEquip, so they
 * must run one after another. Findings collect in the caller's ScanResult, and a stopped scan or
 * lost line keeps the devices already stored.
 */
#include "scan.h"

#include "clock.h"
#include "command_codes.h"
#include "verdict_text.h"

#include <cstring>

namespace scan {

namespace {

// The silence-ended reads of a found device: per code, the sub-address of
// its first unit that answered.
struct Characterisation {
    uint8_t code;
    uint8_t sub;
};

// Any received byte counts as an answer, even if no valid frame can be made of it, so a device
// with garbled replies is still found and mapped.
bool Answered(const Answer& a) {
    return !a.Silent();
}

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

Answer Prober::Ask(uint8_t addr, uint8_t code, uint8_t sub, bool byLength) {
    Answer a;
    a.code = code;
    a.sub = sub;
    a.byLength = byLength;
    m_equip.m_byAddr = addr;
    m_equip.m_byCmd = code;
    const CommandCode* row = FindCommandCode(code);
    const SubAddressKind kind = row ? row->sub : SubAddressKind::None;
    // m_equip keeps its fields between requests, so the sub-address that does not apply is reset
    // to 0; otherwise the last module or PDU asked for would linger. A code without a table row
    // gets 0 for both.
    m_equip.m_byModuleAddr = kind == SubAddressKind::Module ? sub : 0;
    m_equip.m_byPduAddr = kind == SubAddressKind::Pdu ? sub : 0;
    uint8_t request[kRequestMaxLen];
    const int32_t n = m_equip.BuildRequest(request, kRequestMaxLen);
    CSerialPort& line = m_port.m_serial;
    // A request that could not be built or sent returns an Answer with no raw bytes, which looks
    // like silence. Callers tell a lost line apart by asking LineOpen.
    if (n <= 0 || !line.Write(request, n)) return a;
    const uint64_t sent = MonotonicMs();
    uint8_t raw[kRespBufSize];
    int32_t got =
        line.ReadAnswer(raw, kRespBufSize, byLength ? &CEquip::FrameBytesWanted : nullptr);
    a.ms = static_cast<uint32_t>(MonotonicMs() - sent);
    // A negative or oversized count is treated as silence, so the copies below stay within raw.
    if (got < 0 || got > kRespBufSize) got = 0;
    a.raw.assign(raw, raw + got);
    if (got == 0) return a;
    a.frames = CountFrames(raw, got);
    // Trimming works on the equipment's own buffer, while a.raw keeps the bytes as they arrived.
    // That buffer must hold up to kRespBufSize bytes.
    uint8_t* buf = m_equip.BufferOf(code);
    std::memcpy(buf, raw, static_cast<size_t>(got));
    const int32_t len = CEquip::TrimFrame(buf, got);
    // Must be set before JudgeResponse, which takes no arguments and works from the state of
    // m_equip.
    m_equip.m_nRespLen = len;
    if (len < 0) {
        a.verdict = ResponseVerdict::Length;
        a.detail = std::to_string(got) +
                   " bytes without a frame (no start byte EA with an end byte 16 behind it)";
        return a;
    }
    a.frame.assign(buf, buf + len);
    a.verdict = m_equip.JudgeResponse();
    a.detail = VerdictDetail(a.verdict, buf, len, m_equip);
    return a;
}

namespace {

class Run {
  public:
    Run(Prober& prober, const ScanOptions& options, ProgressSink& progress,
        const volatile std::sig_atomic_t& stop, ScanResult& result)
        : m_prober(prober), m_options(options), m_progress(progress), m_stop(stop),
          m_result(result) {}

    void Go() {
        const uint64_t start = MonotonicMs();
        const AddressRange& range = m_options.devices;
        uint64_t sweepMs = 0; // time spent on addresses that did not answer
        int silentProbed = 0;
        // The counter is an int because the range may end at 0xFF: a uint8_t would wrap to 0 and
        // the loop would not end.
        for (int a = range.first; a <= range.last; ++a) {
            if (Stopped()) break;
            const int index = a - range.first;
            const int left = range.Size() - index;
            // A silent address costs what the silent ones so far cost; before
            // any, the pacing or the reply time-out, whichever is longer.
            const uint64_t perAddress =
                silentProbed > 0
                    ? sweepMs / silentProbed
                    : (m_options.pacingMs > m_options.replyTimeoutMs ? m_options.pacingMs
                                                                     : m_options.replyTimeoutMs);
            // The estimate includes the current address. With the default options the first call
            // gives 200 ms times 256 addresses, 51200 ms; once 10 silent addresses have taken 1500
            // ms, each one left counts as 150 ms.
            m_progress.Sweep(static_cast<uint8_t>(a), index + 1, range.Size(),
                             static_cast<int>(m_result.devices.size()), perAddress * left);
            const uint64_t before = MonotonicMs();
            DeviceFinding device;
            device.address = static_cast<uint8_t>(a);
            device.cabinet = Ask(device.address, 0x01, 0, true);
            ++m_result.addressesProbed;
            // Checked before the answer is looked at, since a closed line also reads as silence
            // and would be taken for an empty address.
            if (LineGone()) break;
            if (!Answered(device.cabinet)) {
                sweepMs += MonotonicMs() - before;
                ++silentProbed;
                continue;
            }
            Map(device);
            // Map may have returned early, yet the device is stored with whatever was gathered;
            // the line is checked again only afterwards.
            m_result.devices.push_back(device);
            m_progress.Found(m_result.devices.back());
            if (LineGone()) break;
        }
        m_result.interrupted = Stopped();
        m_result.elapsedMs = MonotonicMs() - start;
        m_progress.Finished();
    }

  private:
    Prober& m_prober;
    const ScanOptions& m_options;
    ProgressSink& m_progress;
    const volatile std::sig_atomic_t& m_stop;
    ScanResult& m_result;

    bool Stopped() const { return m_stop != 0; }

    // A hang-up or a vanished adapter ends the scan with what it found.
    bool LineGone() {
        // Once the loss is recorded it stays, so later calls return at once and the message is
        // composed a single time.
        if (m_result.failure == LineFailure::Lost) return true;
        if (m_prober.LineOpen()) return false;
        m_result.failure = LineFailure::Lost;
        m_result.failureText = "the device " + m_prober.DevicePath() +
                               " went away during the scan (hung up or unplugged); check the "
                               "adapter and its cable";
        return true;
    }

    Answer Ask(uint8_t addr, uint8_t code, uint8_t sub, bool byLength) {
        return m_prober.Ask(addr, code, sub, byLength);
    }

    // The units of one kind from the start of their range, past gaps, until
    // the range ends or stopAfter addresses in a row stay silent.
    void MapUnits(DeviceFinding& device, uint8_t code, const AddressRange& range,
                  std::vector<Answer>& into) {
        // With stopAfter at 4 and units 0, 1 and 3 answering, the silence at 2 is forgotten at 3,
        // and probing ends after 4, 5, 6 and 7. Silent answers are stored too, so the list shows
        // which addresses were tried.
        int silentRun = 0;
        for (int s = range.first; s <= range.last; ++s) {
            if (Stopped() || LineGone()) return;
            m_progress.Mapping(device.address, code == 0x02 ? "module" : "PDU",
                               static_cast<uint8_t>(s));
            into.push_back(Ask(device.address, code, static_cast<uint8_t>(s), true));
            silentRun = Answered(into.back()) ? 0 : silentRun + 1;
            if (silentRun >= m_options.stopAfter) return;
        }
    }

    void Map(DeviceFinding& device) {
        if (Stopped()) return;
        m_progress.Mapping(device.address, "settings", 0);
        device.settings = Ask(device.address, 0x04, 0, true);
        MapUnits(device, 0x02, m_options.modules, device.modules);
        MapUnits(device, 0x05, m_options.pdus, device.pdus);

        // The answers as the driver reads them by default, ended by the
        // line's silence, so that their whole length and any second answer
        // show.
        std::vector<Characterisation> codes;
        // Needs no check, because Map is called only for a device whose code 01 request was
        // answered.
        codes.push_back({0x01, 0});
        if (Answered(device.settings)) codes.push_back({0x04, 0});
        // One answering module is enough to represent code 02, and likewise one PDU for code 05.
        // That limits the slower reads to four codes, or 8 requests with the default of two reads
        // each.
        for (const Answer& m : device.modules)
            if (Answered(m)) {
                codes.push_back({0x02, m.sub});
                break;
            }
        for (const Answer& p : device.pdus)
            if (Answered(p)) {
                codes.push_back({0x05, p.sub});
                break;
            }
        for (const Characterisation& c : codes)
            for (int i = 0; i < m_options.reads; ++i) {
                if (Stopped() || LineGone()) return;
                m_progress.Mapping(device.address, "reading", c.code);
                device.characterised.push_back(Ask(device.address, c.code, c.sub, false));
            }
    }
};

} // namespace

// Blocks until the sweep ends. It does not fill in result.options or result.devicePath, which the
// report functions read, so the caller has to set them.
void Scan(Prober& prober, const ScanOptions& options, ProgressSink& progress,
          const volatile std::sig_atomic_t& stop, ScanResult& result) {
    Run(prober, options, progress, stop, result).Go();
}

} // namespace scan
