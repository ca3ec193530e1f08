// Turns the exchanges of a hex trace into a profile of the UPS simulator:
// one answer line per device, code and unit, with the last valid answer that
// the trace holds for it, and, on request, the failures seen as faults the
// simulator replays at the same request.
#pragma once

#include "decoder.h"

#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace trace {

class SiteProfile {
  public:
    explicit SiteProfile(bool keepFaults) : m_keepFaults(keepFaults) {}

    void Add(const Exchange& x);
    // The profile text; origin names the trace in its heading.
    std::string Text(const std::string& origin) const;

    // Answers that the profile holds, and lines of the ASCII format seen.
    size_t AnswerCount() const { return m_keys.size(); }
    long AsciiExchanges() const { return m_ascii; }
    long FaultCount() const;
    // Things a person should know, one per line (also written into the
    // profile as comments).
    std::vector<std::string> Warnings() const;

  private:
    struct Answers;
    // The answer a key's line carries, and the line of the trace it is from.
    const Bytes* AnswerOf(const Answers& a, long* line) const;

    struct Key {
        uint8_t dev = 0, code = 0;
        int sub = -1; // -1: any ("*")
        bool operator<(const Key& o) const {
            return std::tie(dev, code, sub) < std::tie(o.dev, o.code, o.sub);
        }
    };
    struct Fault {
        long nth = 0; // the request of the key it applies to, from 1
        long line = 0;
        std::string kind, arg;
        Bytes received; // for a cut-off answer: judged once the answer is known
    };
    struct Answers {
        Bytes last; // the last valid frame
        long lastLine = 0;
        // The last refused frame whose payload is whole (a bad checksum, a
        // wrong address or code): the answer of a key that never answered
        // validly, when faults are kept.
        Bytes refused;
        long refusedLine = 0;
        long requests = 0;                          // requests of the key so far
        std::vector<std::pair<Bytes, long>> others; // other valid frames seen, first line
        long otherCount = 0;
        std::vector<Fault> faults;
        long unkept = 0; // failures without a simulator fault
        std::string unkeptExample;
    };

    bool m_keepFaults;
    std::map<Key, Answers> m_keys;
    long m_ascii = 0;
    long m_tooLong = 0;
    long m_tooLongLine = 0;
    std::vector<std::string> m_notes;
};

} // namespace trace
