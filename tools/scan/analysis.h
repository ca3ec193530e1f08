// What a person must know and decide about a scan's findings: the units
// found per device, their gaps, the answers that failed, and the exchange
// settings that the answers seen make safe. Pure code over the findings.
#pragma once

#include "scan.h"
#include "verdict_text.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace scan {

struct UnitSummary {
    std::vector<uint8_t> present; // sub-addresses that answered, in order
    std::vector<uint8_t> gaps;    // silent ones between the first and the last present
    // What the generator is given: the first address and how many
    // consecutive addresses from it (gaps included).
    uint8_t First() const { return present.empty() ? 0 : present.front(); }
    int Span() const { return present.empty() ? 0 : present.back() - present.front() + 1; }
};

struct DeviceSummary {
    const DeviceFinding* device = nullptr;
    UnitSummary modules;
    UnitSummary pdus;
    // Frame lengths seen per code (01, 04, 02, 05), in the order first seen.
    std::vector<size_t> lengths[4];
    bool answeredCode[4] = {};
    bool allWholeByLength = true; // every frame seen is L + 6 bytes, one per read
    // Offsets from 6 at which every valid module and PDU answer repeats the
    // sub-address asked for; known only with answers for two sub-addresses.
    std::set<int> subAddressOffsets;
    int distinctSubs = 0;
    uint32_t slowestMs = 0; // of the valid answers read by length
    int answers = 0;        // every answer of its own (not silent, no echo, no other device's)
    int wholeAnswers = 0;   // of them, those whole by their L byte, one frame each
    int timedAnswers = 0;   // the valid answers read by length
    std::vector<std::string> warnings;
};

// Index of a code in DeviceSummary's per-code arrays, -1 for another code.
int CodeIndex(uint8_t code);
constexpr uint8_t kCodes[4] = {0x01, 0x04, 0x02, 0x05};

DeviceSummary Summarise(const DeviceFinding& device, const ScanOptions& options);

// One key of the port's section: its value, or none with the reason, and
// what the advice rests on.
struct AdviceLine {
    std::string key;
    std::string value; // empty: not advised
    std::string basis; // what it rests on, or why it is not advised
    bool Advised() const { return !value.empty(); }
};

// The settings of the line's section, from every device on it.
struct LineAdvice {
    bool anyAnswer = false;
    bool strictLength = false;
    bool subAddressKnown = false; // enough answers to tell
    std::optional<int> subAddressAt;
    uint32_t slowestMs = 0;
    uint32_t replyTimeoutMs = 0; // suggested; 0 without a valid answer
    bool frameEndByLength = false;
    std::optional<uint32_t> pacingMs;
    bool failFast = false;
    std::optional<uint32_t> deadRetryS;
    std::vector<AdviceLine> lines; // in the order the section gives them
};
// While an equipment's exchanges fail, its groups are exchanged at most once
// in this many seconds when the line is shared.
constexpr uint32_t kAdvisedDeadRetryS = 30;
LineAdvice Advise(const std::vector<DeviceSummary>& devices);
const AdviceLine* FindAdvice(const LineAdvice& advice, const std::string& key);

// The parity text of an equip row in words.
std::string ParityWords(const std::string& parity);
using ::Hex2;

} // namespace scan
