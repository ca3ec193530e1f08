// Turns trace lines into exchanges: each request paired with its answer, the
// answer trimmed and judged by the driver's own frame code, retries and
// silent attempts recognised, and the values that an equipment's points
// would read from it. Pure code: the lines come from TraceReader, the point
// rows from the caller.
#pragma once

#include "exchange_settings.h"
#include "trace_reader.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CEquip;

namespace trace {

// One row of the equipment's analog or digital point table. Texts are GBK,
// as the database holds them.
struct PointDef {
    bool analog = true;
    int number = 0;
    std::string name, command, cmdParam, status0, status1;
};

// What the UPS model makes of a point, when one is given (UTF-8).
struct PointMeaning {
    bool mapped = false;
    std::string variable, unit, index, flag, alarm;
    int when = -1;       // the state in which flag or alarm is active
    std::string text[2]; // the digital states' texts
    // The value in unit: offset + slope * count (the row's scaling and the
    // model's factor, both linear).
    double offset = 0, slope = 1;
};

struct PointValue {
    enum class State {
        Value,     // the driver would answer this value
        PastFrame, // a value, read from bytes behind this frame
        Unknown,   // read from bytes that the trace does not show
        Outside,   // the offset lies outside the response buffer: status 0
    };
    const PointDef* def = nullptr;
    State state = State::Value;
    double value = 0; // analog count, or the digital value
};

struct RequestInfo {
    bool known = false; // device address and code are in the trace
    uint8_t addr = 0;
    uint8_t code = 0; // without bit 7
    bool hasSub = false;
    bool subKnown = false;
    uint8_t sub = 0;
    bool partial = false; // an ASCII line that stops at a 0x00 byte
    // Empty when the bytes are the request that the driver builds for these
    // fields; else what differs.
    std::string problem;
};

enum class Outcome {
    Valid,     // the driver takes the answer
    Silent,    // nothing was received
    Failed,    // received, refused by the driver
    Partial,   // ASCII trace: not enough of the frame shown to judge it
    NotJudged, // no request to judge it against, or the trace line is damaged
    NoAnswer,  // a request without an answer line
};

struct Exchange {
    long number = 0; // in the order exchanges complete
    bool hasRequest = false;
    bool hasResponse = false;
    TraceLine request, response;
    RequestInfo req;
    int64_t gapBefore = 0; // seconds since the line before the exchange's first line
    int64_t wait = 0;      // seconds from the request line to the answer line
    Outcome outcome = Outcome::NotJudged;
    std::string cause;  // short key of a failure: "silent", "checksum", ...
    std::string detail; // what the judgement found, for a person
    std::vector<std::string> notes;
    Bytes frame;         // the trimmed frame, or the bytes shown of a partial one
    bool ascii = false;  // the answer line is in the ASCII format
    int attempt = 1;     // the driver's attempts at one point read, from 1
    int attempts = 4;    // the attempts that point read may make
    bool gaveUp = false; // its last attempt failed: the point reads status 2
    bool ambiguous = false;
    std::string ambiguity;
    std::vector<PointValue> points;
};

struct Summary {
    long lines = 0, sendLines = 0, receiveLines = 0, hexLines = 0, asciiLines = 0;
    long exchanges = 0; // requests paired with an answer line
    long valid = 0, failed = 0, silent = 0, partial = 0, notJudged = 0;
    long retries = 0, gaveUp = 0, unanswered = 0, unrequested = 0, ambiguous = 0;
    std::map<std::string, long> failures; // cause -> count, silent attempts included
    int64_t waitSeconds = 0, silentWaitSeconds = 0;
    bool haveStamps = false;
    Stamp first, last;
};

// The answers a request waits for longer than this belong to no one: longer
// than any read the driver makes (6 ms per byte of its 1024-byte buffer plus
// the line's time-out constant).
constexpr int64_t kAnswerWindowSeconds = 30;

class Decoder {
  public:
    using ExchangeFn = std::function<void(const Exchange&)>;

    // The attempts of a point read as the exchange settings make them: those
    // of the site's Module.ini, or the defaults.
    explicit Decoder(ExchangeFn onExchange, const ExchangeSettings& exchange = ExchangeSettings());
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // The points of the equipment at this bus address, read from every valid
    // answer of that address. The exchanges point into the caller's rows,
    // which must outlive them.
    void SetPoints(uint8_t address, const std::vector<PointDef>& points);

    void OnLine(const TraceLine& line);
    // The end of the trace: requests still waiting are passed on unanswered.
    void Finish();

    const Summary& GetSummary() const { return m_summary; }

  private:
    struct Pending {
        TraceLine line;
        RequestInfo req;
        int64_t gap = 0;
        bool shared = false; // another request with the same address and code waited with it
    };
    struct LastAttempt {
        uint8_t code = 0;
        uint8_t sub = 0;
        bool valid = true;
        int attempt = 0;
        int attempts = 0;
        bool failing = false; // the latest read failed all its attempts
    };

    void ExpireBefore(int64_t seconds);
    void CompleteUnanswered(std::deque<Pending>::iterator it);
    void Complete(Exchange& x);
    void Judge(Exchange& x);
    void JudgeHex(Exchange& x, CEquip& equip);
    void JudgeAscii(Exchange& x);
    void ReadPoints(Exchange& x, CEquip& equip, int32_t frameLen, bool bytesBehindKnown);
    void CountAttempt(Exchange& x);
    CEquip& EquipAt(uint8_t address);

    ExchangeFn m_onExchange;
    ExchangeSettings m_exchange;
    Summary m_summary;
    std::deque<Pending> m_pending;
    bool m_haveLast = false;
    int64_t m_lastSeconds = 0;
    long m_number = 0;
    // The driver keeps one record per equipment; the trace names equipments
    // only by their address.
    std::map<uint8_t, std::unique_ptr<CEquip>> m_equips;
    // How far each of an address's buffers has been written in this trace:
    // bytes behind that hold what the driver had before the trace began.
    std::map<std::pair<uint8_t, uint8_t>, int32_t> m_written;
    std::map<uint8_t, LastAttempt> m_lastAttempt;
    std::optional<uint8_t> m_pointAddress;
    const std::vector<PointDef>* m_points = nullptr;
};

// Why the driver can never answer a value for the point, or empty. Such
// points are left out of the exchanges.
std::string PointProblem(const PointDef& def);

// The request fields of a send line, and whether they are the driver's frame.
RequestInfo ParseRequest(const TraceLine& line);

const char* OutcomeName(Outcome o);

} // namespace trace
