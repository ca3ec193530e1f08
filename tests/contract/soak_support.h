// Shared by the long runs through the entry points: the example point
// table, the value every point must give for a frame, and frame truth that
// the test owns and hands to the simulator.
#pragma once

#include "tests/fixtures/equip_db.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace soak {

// One row of the example point templates: the Command and CmdParam texts.
struct TemplatePoint {
    bool analog = true;
    std::string command;
    std::string cmdParam;
};

// The rows of fixtures/templates.sql, in table order.
inline std::vector<TemplatePoint> LoadTemplates() {
    std::vector<TemplatePoint> points;
    const std::string sql =
        fixture::ReadFile(std::string(ZORWEX_TEST_SOURCE_DIR) + "/fixtures/templates.sql");
    size_t at = 0;
    while ((at = sql.find("INSERT INTO UPS_ZORWEX_", at)) != std::string::npos) {
        const size_t end = sql.find('\n', at);
        const std::string line = sql.substr(at, end - at);
        at = end;
        // VALUES ('name', 'command', 'cmdparam', ...
        std::vector<std::string> quoted;
        for (size_t q = line.find('\''); q != std::string::npos && quoted.size() < 3;) {
            const size_t close = line.find('\'', q + 1);
            if (close == std::string::npos) break;
            quoted.push_back(line.substr(q + 1, close - q - 1));
            q = line.find('\'', close + 1);
        }
        if (quoted.size() < 3) continue;
        TemplatePoint p;
        p.analog = line.find("ANALOG_OPT") != std::string::npos;
        p.command = quoted[1];
        p.cmdParam = quoted[2];
        points.push_back(p);
    }
    return points;
}

struct Field {
    int32_t offset = 0, bitIndex = 0, bitCount = 0, match = 0;
    bool hasMatch = false;
};

inline Field ParseField(const std::string& cmdParam) {
    Field f;
    int32_t* members[] = {&f.offset, &f.bitIndex, &f.bitCount, &f.match};
    size_t start = 0;
    int k = 0;
    for (; k < 4; ++k) {
        *members[k] = std::atoi(cmdParam.c_str() + start);
        const size_t sep = cmdParam.find('_', start);
        if (sep == std::string::npos) break;
        start = sep + 1;
    }
    f.hasMatch = k == 3;
    return f;
}

// The analog value of a field of a frame, by the extraction rules.
inline float AnalogValue(const std::vector<uint8_t>& frame, uint8_t code, const Field& f) {
    const int32_t n = f.bitCount / 8;
    const uint8_t* b = frame.data() + f.offset;
    int32_t v = 0;
    if (n == 1) v = static_cast<int8_t>(b[0]);
    if (n == 2) v = b[0] | (b[1] << 8);
    if (n == 3) v = b[0] | (b[1] << 8) | (b[2] << 16);
    if (n == 4)
        v = static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t{b[3]} << 24));
    if (code == 0x01 && f.hasMatch) v &= 0xFF;
    return static_cast<float>(v);
}

// The digital value of a field of a frame, by the extraction rules.
inline int32_t DigitalValue(const std::vector<uint8_t>& frame, const Field& f) {
    const uint32_t mask =
        (f.bitCount >= 0 && f.bitCount <= 31) ? (uint32_t{1} << f.bitCount) - 1 : ~uint32_t{0};
    int32_t widened = static_cast<int8_t>(frame[f.offset]);
    for (int32_t i = 0; i < (f.bitIndex & 31); ++i)
        widened = widened < 0 ? -((-widened + 1) / 2) : widened / 2; // floor halving
    const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(widened) & mask);
    return f.hasMatch ? (v == f.match ? 1 : 0) : v;
}

inline std::string Hex2(unsigned v) {
    char s[3];
    std::snprintf(s, sizeof s, "%02X", v & 0xFFu);
    return s;
}

// One answer of the simulator that the test owns: device, code and
// sub-address, and the frame bytes (header, checksum and end byte included,
// as the simulator builds them).
struct Answer {
    uint8_t dev = 0, code = 0, sub = 0;
    std::vector<uint8_t> frame;

    int32_t PayloadBegin() const { return (code == 0x02 || code == 0x05) ? 7 : 6; }
    int32_t PayloadEnd() const { return static_cast<int32_t>(frame.size()) - 2; }
    std::string SubText() const {
        return (code == 0x02 || code == 0x05) ? Hex2(sub) : std::string("*");
    }
    std::string PayloadHex() const {
        std::string hex;
        for (int32_t i = PayloadBegin(); i < PayloadEnd(); ++i)
            hex += Hex2(frame[i]);
        return hex;
    }
    // The simulator profile line of this answer.
    std::string ProfileLine() const {
        return Hex2(dev) + " " + Hex2(code) + " " + SubText() + " " + std::to_string(frame.size()) +
               " " + std::to_string(PayloadBegin()) + "=" + PayloadHex() + "\n";
    }
    // The control command that makes the simulator serve the current bytes.
    std::string SetCommand() const {
        return "set " + Hex2(dev) + " " + Hex2(code) + " " + SubText() + " " +
               std::to_string(PayloadBegin()) + "=" + PayloadHex();
    }
    // Rebuilds header, checksum and end byte the way the simulator does.
    void Seal() {
        const size_t n = frame.size();
        frame[0] = frame[3] = 0xEA;
        frame[1] = frame[2] = static_cast<uint8_t>(n - 6);
        frame[4] = dev;
        frame[5] = code;
        if (code == 0x02 || code == 0x05) frame[6] = sub;
        unsigned sum = 0;
        for (size_t i = 4; i < n - 2; ++i)
            sum += frame[i];
        frame[n - 2] = static_cast<uint8_t>(sum);
        frame[n - 1] = 0x16;
    }
};

} // namespace soak
