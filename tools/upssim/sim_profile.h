// The answers the simulated UPS gives, keyed by device, code and sub-address.
#pragma once

#include "fault.h"
#include "sim_frame.h"

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace upssim {

constexpr int kAnySub = -1;

struct AnswerKey {
    uint8_t dev = 0;
    uint8_t code = 0;
    int sub = kAnySub; // 0..255, or kAnySub
    bool operator<(const AnswerKey& o) const {
        return std::tie(dev, code, sub) < std::tie(o.dev, o.code, o.sub);
    }
};

class Profile {
  public:
    // Each line: DEV CODE SUB LEN OFFSET=HEXBYTES ..., or
    // fault DEV CODE SUB NTH KIND [ARG]; '#' starts a comment.
    // On failure returns false and says which line is wrong and why.
    bool Load(const std::string& text, const std::string& origin, std::string& error);
    // Devices 01 and 02, all four codes, 20-byte frames, payload offset*3.
    static Profile BuiltIn();

    // The answer frame to a request, sealed; nullopt when the UPS stays silent.
    std::optional<Bytes> Answer(const Request& req) const;

    // Counts a request that has an answer, and returns the fault that a
    // fault line gives to this request of its answer, if any.
    std::optional<Fault> CountRequest(const Request& req);

    // Changes payload bytes of one answer at run time: "DEV CODE SUB OFF=HEX ...".
    // A specific sub-address that only a '*' answer covers gets its own copy.
    bool Set(const std::string& args, std::string& error);

  private:
    bool ParseKey(const std::string& dev, const std::string& code, const std::string& sub,
                  AnswerKey& key, std::string& error) const;
    static bool ApplyBytes(Bytes& frame, const std::string& assignment, std::string& error);

    bool ParseFaultLine(const std::vector<std::string>& words, std::string& error);

    std::map<AnswerKey, Bytes> m_answers; // unsealed frames of their full length
    // Fault lines by answer key and request number (from 1).
    std::map<std::pair<AnswerKey, unsigned long>, Fault> m_scheduled;
    // Requests counted per key: a specific sub-address, and "*" for every
    // request of the device and code.
    std::map<AnswerKey, unsigned long> m_requests;
};

bool ParseHexByte(const std::string& s, uint8_t& out);
bool ParseUnsigned(const std::string& s, unsigned long max, unsigned long& out);

} // namespace upssim
