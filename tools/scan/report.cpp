/*
 * Turns a finished scan into a text report, a JSON document or a settings section, and builds the
 * equip row values and the command suggested for each device. Nothing here prints or touches the
 * port: the functions return strings or values and the caller chooses the stream. Line settings
 * and totals come from the ScanResult, units and lengths from the device summaries, and the keys
 * with their reasons from the LineAdvice. The summaries point into the result's findings, so the
 * result must outlive them. TextReport and JsonReport walk the same data separately, so a new
 * finding has to be added to each.
 */
#include "report.h"

#include "exchange_settings.h"
#include "tools/common/json_text.h"

#include <cstdio>

namespace scan {

namespace {

using tool_json::JsonString;

// The number after x counts the units that answered, not the span: with 00, 01 and 03 present the
// text is "00 x3 (gap 02)".
std::string UnitText(const UnitSummary& u) {
    if (u.present.empty()) return "none";
    std::string text = Hex2(u.First()) + " x" + std::to_string(u.present.size());
    if (!u.gaps.empty()) {
        text += " (gap";
        for (uint8_t g : u.gaps)
            text += " " + Hex2(g);
        text += ")";
    }
    return text;
}

// Gives "-" when no frame was seen for the code, so that the four columns of the report keep their
// places. Lengths of 12 and 14 give "12/14", in the order they are stored.
std::string LengthsText(const std::vector<size_t>& lengths) {
    if (lengths.empty()) return "-";
    std::string text;
    for (size_t n : lengths)
        text += (text.empty() ? "" : "/") + std::to_string(n);
    return text;
}

// Fills but does not cut: a text wider than its column, such as a long list of gaps, shifts the
// rest of the row instead of losing addresses.
std::string Pad(std::string s, size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

// 12340 ms gives "12.3 s". Even the largest uint64_t needs just 21 characters, so the buffer of 32
// holds any value.
std::string Seconds(uint64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
    return text;
}

// count is the number of units that answered and span runs from the first to the last, gaps
// included: 00, 01 and 03 give a count of 3, a span of 4 and the gap "02".
std::string UnitJson(const UnitSummary& u) {
    std::string out = "{\"first\": ";
    // First() returns 0 for an empty list, which would read as a unit at address 00, so null is
    // written instead.
    out += u.present.empty() ? "null" : JsonString(Hex2(u.First()));
    out += ", \"count\": " + std::to_string(u.present.size());
    out += ", \"span\": " + std::to_string(u.Span());
    out += ", \"present\": [";
    for (size_t i = 0; i < u.present.size(); ++i)
        out += (i ? ", " : "") + JsonString(Hex2(u.present[i]));
    out += "], \"gaps\": [";
    for (size_t i = 0; i < u.gaps.size(); ++i)
        out += (i ? ", " : "") + JsonString(Hex2(u.gaps[i]));
    return out + "]}";
}

} // namespace

// The one source of the section's name for both JsonReport and SettingsSection, so the two can't
// disagree.
std::string ExchangeSectionName(const std::string& port) {
    return PortExchangeSection(port).name;
}

// Reads result.options, which holds the rate found when --baud auto was given, and not the
// request's default.
std::string LineText(const ScanResult& result) {
    const LineOptions& l = result.options.line;
    return "port " + l.port + " (" + result.devicePath + "), " + std::to_string(l.baud) +
           " baud, parity " + ParityWords(l.parity) + ", " + std::to_string(l.dataBits) +
           " data bits, " + std::to_string(l.stopBits) + " stop bit" + (l.stopBits == 1 ? "" : "s");
}

// Passes the span and not the count, because the command takes consecutive addresses: modules 00,
// 01 and 03 give "--modules 4 --module-addr 00". A negative equip prints N for the reader to fill
// in.
std::string PointsCommand(const DeviceSummary& d, long long equip, const std::string& dataSource) {
    std::string cmd = "zorwex-points";
    // Quoted because a data source name can contain spaces, as the default MODULE MDB does. An
    // empty name leaves the option out.
    if (!dataSource.empty()) cmd += " --dsn \"" + dataSource + "\"";
    cmd += " --equip " + (equip >= 0 ? std::to_string(equip) : std::string("N"));
    cmd += " --modules " + std::to_string(d.modules.Span());
    // With no unit, First() would give 00, an address at which nothing answered, so the option is
    // left out. The same holds for the PDUs below.
    if (d.modules.Span() > 0) cmd += " --module-addr " + Hex2(d.modules.First());
    cmd += " --pdus " + std::to_string(d.pdus.Span());
    if (d.pdus.Span() > 0) cmd += " --pdu-addr " + Hex2(d.pdus.First());
    return cmd;
}

// The device address becomes both the row's id and the end of its name: address 0A gives the id 0A
// and the name "UPS 0A". The parity needs no conversion, since the options already hold it in the
// row's spelling. d.device must not be null.
EquipRowValues EquipRow(const ScanResult& result, const DeviceSummary& d, long long equip) {
    const LineOptions& l = result.options.line;
    EquipRowValues row;
    row.equipNo = equip >= 0 ? std::to_string(equip) : "N";
    row.name = "UPS " + Hex2(d.device->address);
    row.id = Hex2(d.device->address);
    row.port = l.port;
    row.parity = l.parity;
    row.baud = l.baud;
    row.dataBits = l.dataBits;
    row.stopBits = l.stopBits;
    row.timeOut = l.readTimeOut;
    return row;
}

// Only the name is quoted, since it contains a space.
std::string EquipRowText(const EquipRowValues& row) {
    return "equip_no=" + row.equipNo + " equip_nm=\"" + row.name + "\" equip_id=" + row.id +
           " drv=ZORWEX.DLL com_adr=" + row.port + " baud=" + std::to_string(row.baud) +
           " parity=" + row.parity + " data_bit=" + std::to_string(row.dataBits) +
           " stop_bit=" + std::to_string(row.stopBits) + " time_out=" + std::to_string(row.timeOut);
}

std::string TextReport(const ScanResult& result, const std::vector<DeviceSummary>& devices,
                       const LineAdvice& advice, const ConfigureHint& hint) {
    const ScanOptions& o = result.options;
    std::string out = "zorwex-scan: " + LineText(result) + "\n";
    // The two counts differ after an early stop: 40 addresses of the full range read "40 of 256
    // probed".
    out += "device addresses " + Hex2(o.devices.first) + "-" + Hex2(o.devices.last) + ": " +
           std::to_string(result.addressesProbed) + " of " + std::to_string(o.devices.Size()) +
           " probed in " + Seconds(result.elapsedMs) + ", " + std::to_string(devices.size()) +
           " device(s) found" + (result.interrupted ? " (interrupted)" : "") + "\n";
    if (devices.empty()) return out; // the line's warnings go to standard error

    out += "\n" + Pad("device", 8) + Pad("modules", 20) + Pad("PDUs", 20) +
           "answer lengths in bytes: 01 04 02 05\n";
    for (const DeviceSummary& d : devices) {
        std::string lengths;
        // The index runs in the order of kCodes, which is 01, 04, 02, 05. The heading above names
        // the codes in that same order by hand, so both must change together.
        for (int c = 0; c < 4; ++c)
            lengths += (c ? "  " : "") + LengthsText(d.lengths[c]);
        out += Pad(Hex2(d.device->address), 8) + Pad(UnitText(d.modules), 20) +
               Pad(UnitText(d.pdus), 20) + lengths + "\n";
    }

    out += "\nexchange settings for " + o.line.port + " (--settings prints the section):\n";
    for (const AdviceLine& l : advice.lines) {
        // StrictLength is worded as a verdict, safe or not safe, taken from advice.strictLength
        // and not from the line's value. Its basis is printed either way.
        if (l.key == "StrictLength")
            out += std::string("  StrictLength=1 is ") + (advice.strictLength ? "" : "not ") +
                   "safe: " + l.basis + "\n";
        else if (l.Advised())
            out += "  " + l.key + "=" + l.value + ": " + l.basis + "\n";
        else
            out += "  " + l.key + ": not advised: " + l.basis + "\n";
    }
    out += "\nto configure (an equip row per device, then its point tables):\n";
    long long equip = hint.firstEquip;
    for (const DeviceSummary& d : devices) {
        out += "  " + EquipRowText(EquipRow(result, d, equip)) + "\n";
        out += "  " + PointsCommand(d, equip, hint.dataSource) + "\n";
        // A first number of 5 gives the devices 5, 6 and 7 in turn, while -1 must stay negative so
        // that every row shows N.
        if (equip >= 0) ++equip;
    }

    // Shared by the two loops below, so that the heading appears once, before the first warning of
    // either kind, and not at all without one.
    bool any = false;
    for (const std::string& w : result.lineWarnings) {
        if (!any) out += "\nwarnings:\n";
        any = true;
        out += "  " + w + "\n";
    }
    for (const DeviceSummary& d : devices)
        for (const std::string& w : d.warnings) {
            if (!any) out += "\nwarnings:\n";
            any = true;
            out += "  " + w + "\n";
        }
    return out;
}

// The document is put together by hand: a comma goes before each element but the first, and free
// text passes through JsonString for its quotes and escapes. Addresses are written as two-digit
// hexadecimal strings, because JSON numbers have no such form.
std::string JsonReport(const ScanResult& result, const std::vector<DeviceSummary>& devices,
                       const LineAdvice& advice, int exitStatus) {
    const ScanOptions& o = result.options;
    std::string out = "{\n";
    out += "  \"port\": " + JsonString(o.line.port) + ",\n";
    out += "  \"device_path\": " + JsonString(result.devicePath) + ",\n";
    out += "  \"baud\": " + std::to_string(o.line.baud) +
           ", \"parity\": " + JsonString(o.line.parity) +
           ", \"data_bits\": " + std::to_string(o.line.dataBits) +
           ", \"stop_bits\": " + std::to_string(o.line.stopBits) + ",\n";
    out += "  \"addresses_probed\": " + std::to_string(result.addressesProbed) +
           ", \"elapsed_ms\": " + std::to_string(result.elapsedMs) +
           ", \"interrupted\": " + (result.interrupted ? "true" : "false") + ",\n";
    out +=
        "  \"error\": " + (result.failureText.empty() ? "null" : JsonString(result.failureText)) +
        ",\n";
    out += "  \"devices\": [";
    for (size_t i = 0; i < devices.size(); ++i) {
        const DeviceSummary& d = devices[i];
        // The std::string is needed here, as the separator is followed by a literal and two char
        // pointers can't be added.
        out += std::string(i ? "," : "") +
               "\n    {\"address\": " + JsonString(Hex2(d.device->address)) +
               ",\n     \"modules\": " + UnitJson(d.modules) +
               ",\n     \"pdus\": " + UnitJson(d.pdus) + ",\n     \"lengths\": {";
        // The keys come from kCodes, so each list of lengths stands under the code whose index it
        // has.
        for (int c = 0; c < 4; ++c) {
            out += std::string(c ? ", " : "") + JsonString(Hex2(kCodes[c])) + ": [";
            for (size_t k = 0; k < d.lengths[c].size(); ++k)
                out += (k ? ", " : "") + std::to_string(d.lengths[c][k]);
            out += "]";
        }
        // late_at has three forms: null when no answer came late, an address when lateAt is 0 or
        // more, and the words "after the sweep" when it is negative.
        out += "},\n     \"slowest_ms\": " + std::to_string(d.slowestMs) +
               ", \"whole_by_length\": " + (d.allWholeByLength ? "true" : "false") +
               ", \"answers\": " + std::to_string(d.answers) + ", \"late_at\": " +
               (!d.device->late         ? std::string("null")
                : d.device->lateAt >= 0 ? JsonString(Hex2(static_cast<uint8_t>(d.device->lateAt)))
                                        : std::string("\"after the sweep\"")) +
               ",\n     \"mapped_with\": {\"reply_timeout_ms\": " +
               std::to_string(d.device->mapped.replyTimeoutMs) +
               ", \"pacing_ms\": " + std::to_string(d.device->mapped.pacingMs) + "}" +
               ",\n     \"pacing_trials\": [";
        for (size_t k = 0; k < d.device->trials.size(); ++k) {
            const PacingTrial& t = d.device->trials[k];
            out += std::string(k ? ", " : "") + "{\"pacing_ms\": " + std::to_string(t.pacingMs) +
                   ", \"exchanges\": " + std::to_string(t.exchanges) +
                   ", \"valid\": " + std::to_string(t.valid) + ", \"failure\": " +
                   (t.failure.empty() ? std::string("null") : JsonString(t.failure)) + "}";
        }
        out += "],\n     \"contradictions\": [";
        for (size_t k = 0; k < d.device->contradictions.size(); ++k)
            out += std::string(k ? ", " : "") + JsonString(d.device->contradictions[k]);
        out += "],\n     \"warnings\": [";
        for (size_t k = 0; k < d.warnings.size(); ++k)
            out += std::string(k ? "," : "") + "\n       " + JsonString(d.warnings[k]);
        out += "]}";
    }
    // Without devices the line break is left out, so the array closes as [].
    out += std::string(devices.empty() ? "" : "\n  ") + "],\n";
    out += "  \"line_warnings\": [";
    for (size_t k = 0; k < result.lineWarnings.size(); ++k)
        out += std::string(k ? "," : "") + "\n    " + JsonString(result.lineWarnings[k]);
    out += "],\n  \"requests\": " + std::to_string(result.requests) +
           ", \"echoes\": " + std::to_string(result.echoes) + ",\n";
    // Keeps a value of 0 apart from an absent one: a pacing of 0 ms prints 0, and no advice prints
    // null.
    auto number = [](const std::optional<uint32_t>& v) {
        return v ? std::to_string(*v) : std::string("null");
    };
    // reply_timeout_ms is a plain number in which 0 means that no valid answer was timed, so 0
    // becomes null. sub_address_at is an optional, so an offset of 0 still prints as 0.
    out += "  \"settings\": {\"section\": " + JsonString(ExchangeSectionName(o.line.port)) +
           ", \"strict_length\": " + (advice.strictLength ? "true" : "false") +
           ", \"sub_address_at\": " +
           (advice.subAddressAt ? std::to_string(*advice.subAddressAt) : std::string("null")) +
           ", \"slowest_ms\": " + std::to_string(advice.slowestMs) + ", \"reply_timeout_ms\": " +
           (advice.replyTimeoutMs ? std::to_string(advice.replyTimeoutMs) : std::string("null")) +
           ",\n    \"frame_end\": " + (advice.frameEndByLength ? "\"length\"" : "null") +
           ", \"pacing_ms\": " + number(advice.pacingMs) +
           ", \"fail_fast\": " + (advice.failFast ? "true" : "false") +
           ", \"dead_retry_s\": " + number(advice.deadRetryS) + ",\n    \"advice\": [";
    // A key that is not advised stays in the list with a null value, and its basis then gives the
    // reason.
    for (size_t k = 0; k < advice.lines.size(); ++k) {
        const AdviceLine& l = advice.lines[k];
        out += std::string(k ? "," : "") + "\n      {\"key\": " + JsonString(l.key) +
               ", \"value\": " + (l.Advised() ? JsonString(l.value) : std::string("null")) +
               ", \"basis\": " + JsonString(l.basis) + "}";
    }
    out += "]},\n";
    out += "  \"exit_status\": " + std::to_string(exitStatus) + "\n}\n";
    return out;
}

// Writes the section as it can stand in Module.ini, with a semicolon before each line that is not
// a setting.
std::string SettingsSection(const ScanResult& result, const LineAdvice& advice) {
    const std::string& port = result.options.line.port;
    std::string out = "; exchange settings for " + port + " measured by zorwex-scan on ";
    out += std::to_string(result.devices.size()) + " device(s):";
    for (const DeviceFinding& d : result.devices)
        out += " " + Hex2(d.address);
    out += "\n[" + ExchangeSectionName(port) + "]\n";
    for (const AdviceLine& l : advice.lines) {
        // The basis goes on a comment line of its own above the key. It must not contain a line
        // break, or its remainder would be read as part of the section.
        if (l.Advised())
            out += "; " + l.basis + "\n" + l.key + "=" + l.value + "\n";
        else
            out += "; " + l.key + " not advised: " + l.basis + "\n";
    }
    return out;
}

} // namespace scan
