#include "sim_profile.h"

#include <sstream>
#include <vector>

namespace upssim {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// Codes 01 and 04 address the whole cabinet and their requests carry no
// sub-address, so an answer keyed by one could never be given.
bool CodeHasSub(uint8_t code) {
    return code != 0x01 && code != 0x04;
}

} // namespace

bool ParseHexByte(const std::string& s, uint8_t& out) {
    if (s.size() != 2 || HexDigit(s[0]) < 0 || HexDigit(s[1]) < 0) return false;
    out = static_cast<uint8_t>(HexDigit(s[0]) * 16 + HexDigit(s[1]));
    return true;
}

bool ParseUnsigned(const std::string& s, unsigned long max, unsigned long& out) {
    if (s.empty() || s.size() > 9) return false;
    unsigned long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    if (v > max) return false;
    out = v;
    return true;
}

bool Profile::ParseKey(const std::string& dev, const std::string& code, const std::string& sub,
                       AnswerKey& key, std::string& error) const {
    if (!ParseHexByte(dev, key.dev)) {
        error = "device address '" + dev + "' is not two hex digits";
        return false;
    }
    if (!ParseHexByte(code, key.code)) {
        error = "command code '" + code + "' is not two hex digits";
        return false;
    }
    if (sub == "*") {
        key.sub = kAnySub;
        return true;
    }
    uint8_t s = 0;
    if (!ParseHexByte(sub, s)) {
        error = "sub-address '" + sub + "' is neither two hex digits nor *";
        return false;
    }
    if (!CodeHasSub(key.code)) {
        error = "code " + code + " carries no sub-address: use * for SUB";
        return false;
    }
    key.sub = s;
    return true;
}

bool Profile::ApplyBytes(Bytes& frame, const std::string& assignment, std::string& error) {
    const size_t eq = assignment.find('=');
    unsigned long offset = 0;
    if (eq == std::string::npos || !ParseUnsigned(assignment.substr(0, eq), kMaxFrame, offset)) {
        error = "'" + assignment + "' is not OFFSET=HEXBYTES";
        return false;
    }
    const std::string hex = assignment.substr(eq + 1);
    if (hex.empty() || hex.size() % 2 != 0) {
        error = "'" + assignment + "': the bytes must be an even number of hex digits";
        return false;
    }
    const size_t count = hex.size() / 2;
    // Only the payload is the profile's: header, checksum and end byte are
    // always built so that the answer is well-formed (faults break it on purpose).
    const size_t n = frame.size();
    if (offset < 6 || offset + count > n - 2) {
        error = "'" + assignment + "' lies outside the payload (offsets 6 to " +
                std::to_string(n - 3) + " of a " + std::to_string(n) + "-byte frame)";
        return false;
    }
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) {
        if (!ParseHexByte(hex.substr(2 * i, 2), bytes[i])) {
            error = "'" + assignment + "': '" + hex.substr(2 * i, 2) + "' is not a hex byte";
            return false;
        }
    }
    std::copy(bytes.begin(), bytes.end(), frame.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
}

bool Profile::ParseFaultLine(const std::vector<std::string>& words, std::string& error) {
    if (words.size() < 6 || words.size() > 7) {
        error = "expected fault DEV CODE SUB NTH KIND [ARG]";
        return false;
    }
    AnswerKey key;
    if (!ParseKey(words[1], words[2], words[3], key, error)) return false;
    unsigned long nth = 0;
    if (!ParseUnsigned(words[4], 999999999, nth) || nth == 0) {
        error = "request number '" + words[4] + "' must be a number from 1";
        return false;
    }
    Fault f;
    if (!ParseFault(words[5] + " 1" + (words.size() == 7 ? " " + words[6] : ""), f, error))
        return false;
    if (!m_scheduled.emplace(std::make_pair(key, nth), f).second) {
        error = "a second fault for request " + words[4] + " of the same DEV CODE SUB";
        return false;
    }
    return true;
}

bool Profile::Load(const std::string& text, const std::string& origin, std::string& error) {
    std::istringstream in(text);
    std::map<AnswerKey, Bytes> answers;
    std::map<AnswerKey, int> faultLines; // where each key's first fault line is
    m_scheduled.clear();
    int lineNo = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNo;
        const std::string where = origin + " line " + std::to_string(lineNo) + ": ";
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        const auto words = Words(line);
        if (words.empty()) continue;
        if (words[0] == "fault") {
            std::string why;
            if (!ParseFaultLine(words, why)) {
                error = where + why;
                return false;
            }
            AnswerKey key;
            ParseKey(words[1], words[2], words[3], key, why);
            faultLines.emplace(key, lineNo);
            continue;
        }
        if (words.size() < 4) {
            error = where + "expected DEV CODE SUB LEN [OFFSET=HEXBYTES ...]";
            return false;
        }
        AnswerKey key;
        std::string why;
        if (!ParseKey(words[0], words[1], words[2], key, why)) {
            error = where + why;
            return false;
        }
        unsigned long len = 0;
        if (!ParseUnsigned(words[3], kMaxFrame, len) || len < kMinFrame) {
            error = where + "frame length '" + words[3] + "' must be a number from " +
                    std::to_string(kMinFrame) + " to " + std::to_string(kMaxFrame);
            return false;
        }
        Bytes frame(len, 0);
        for (size_t i = 4; i < words.size(); ++i) {
            if (!ApplyBytes(frame, words[i], why)) {
                error = where + why;
                return false;
            }
        }
        if (!answers.emplace(key, std::move(frame)).second) {
            error = where + "a second answer for the same DEV CODE SUB";
            return false;
        }
    }
    // A fault for a request that gets no answer would never be given.
    for (const auto& [key, line] : faultLines) {
        if (answers.count(key) || answers.count(AnswerKey{key.dev, key.code, kAnySub})) continue;
        error = origin + " line " + std::to_string(line) +
                ": a fault for a device, code and sub-address without an answer line";
        return false;
    }
    m_answers = std::move(answers);
    m_requests.clear();
    return true;
}

std::optional<Fault> Profile::CountRequest(const Request& req) {
    const AnswerKey any{req.addr, req.code, kAnySub};
    const unsigned long nthAny = ++m_requests[any];
    if (req.hasSub && CodeHasSub(req.code)) {
        const AnswerKey specific{req.addr, req.code, req.sub};
        const unsigned long nth = ++m_requests[specific];
        const auto it = m_scheduled.find({specific, nth});
        if (it != m_scheduled.end()) return it->second;
    }
    const auto it = m_scheduled.find({any, nthAny});
    if (it != m_scheduled.end()) return it->second;
    return std::nullopt;
}

Profile Profile::BuiltIn() {
    Profile p;
    for (uint8_t dev : {0x01, 0x02}) {
        for (uint8_t code : {0x01, 0x02, 0x04, 0x05}) {
            Bytes frame(20, 0);
            for (size_t off = 6; off < frame.size() - 2; ++off)
                frame[off] = static_cast<uint8_t>((off * 3) & 0xFF);
            p.m_answers[AnswerKey{dev, code, kAnySub}] = std::move(frame);
        }
    }
    return p;
}

std::optional<Bytes> Profile::Answer(const Request& req) const {
    auto it = m_answers.end();
    if (req.hasSub) it = m_answers.find(AnswerKey{req.addr, req.code, req.sub});
    if (it == m_answers.end()) it = m_answers.find(AnswerKey{req.addr, req.code, kAnySub});
    if (it == m_answers.end()) return std::nullopt;
    Bytes frame = it->second;
    // A module or PDU answer names the unit it came from.
    if (req.hasSub && CodeHasSub(req.code)) frame[6] = req.sub;
    SealAnswer(frame, req.addr, req.code);
    return frame;
}

bool Profile::Set(const std::string& args, std::string& error) {
    const auto words = Words(args);
    if (words.size() < 4) {
        error = "set needs DEV CODE SUB OFFSET=HEXBYTES ...";
        return false;
    }
    AnswerKey key;
    if (!ParseKey(words[0], words[1], words[2], key, error)) return false;
    auto it = m_answers.find(key);
    Bytes frame;
    if (it != m_answers.end()) {
        frame = it->second;
    } else {
        auto any = m_answers.find(AnswerKey{key.dev, key.code, kAnySub});
        if (any == m_answers.end()) {
            error = "no answer for device " + words[0] + " code " + words[1] +
                    " in the profile: add a line for it first";
            return false;
        }
        frame = any->second;
    }
    for (size_t i = 3; i < words.size(); ++i)
        if (!ApplyBytes(frame, words[i], error)) return false;
    m_answers[key] = std::move(frame); // all assignments checked: apply together
    return true;
}

} // namespace upssim
