// The [ZORWEX EXCHANGE] settings of Module.ini: how an equipment's exchanges
// run beyond what every exchange does. Every key is opt-in; absent keys give
// the default exchange: four attempts 50 ms apart, each read ending on the
// line's silence, 200 ms of pacing. A [ZORWEX EXCHANGE <port>] section
// overrides the common one, key by key, for the equipments of that port.
#pragma once

#include "com_port.h"
#include "driver_settings.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct ExchangeSettings {
    LineTiming line;               // Pacing, ReplyTimeout: the port's engine applies them
    bool frameEndByLength = false; // FrameEnd=length: a read ends once its frame is whole
    int32_t attempts = 4;          // Attempts: tries of one exchange
    bool failFast = false;         // FailFast: one try per exchange after a failed one
    bool strictLength = false;     // StrictLength: the frame must be L + 6 bytes long
    int32_t subAddressAt = 0;      // SubAddressAt: where a 02/05 answer repeats the sub-address
    uint32_t maxAgeMs = 0;         // MaxAgeMs: cached answers older than this give no value
    uint32_t deadRetryS = 0;       // DeadRetry: a failing equipment's least seconds between
                                   // exchanges; 0: every read exchanges
};

// The keys one section gives, each checked; a key that is absent or whose
// value was refused stays empty.
struct ExchangeKeys {
    std::optional<bool> frameEndByLength;
    std::optional<uint32_t> replyTimeoutMs;
    std::optional<uint32_t> pacingMs;
    std::optional<int32_t> attempts;
    std::optional<bool> failFast;
    std::optional<bool> strictLength;
    std::optional<int32_t> subAddressAt;
    std::optional<uint32_t> maxAgeMs;
    std::optional<uint32_t> deadRetryS;
};

// The value of one key of the section, or none when the key is absent.
using KeyLookup = std::function<std::optional<std::string>(const char* key)>;

// Where a refused value is reported: one line that names the section, the
// key and the value.
using RefusalReport = std::function<void(const std::string& line)>;

// Reads and checks the keys of one section. A value outside its range is
// ignored and reported, to the system log unless refusals says otherwise.
// section is only for that line, and is read when the line is written: a
// lookup may set it to the section its value came from.
ExchangeKeys ParseExchangeKeys(const std::string& section, const KeyLookup& lookup,
                               const RefusalReport& refusals = nullptr);

// The keys of a port's section over the common ones, and the defaults for the
// rest. StrictLength defaults to on where FrameEnd=length or a ReplyTimeout
// makes a late or partial answer likely.
ExchangeSettings ResolveExchange(const ExchangeKeys& common, const ExchangeKeys& port);

// The sections of Module.ini: [ZORWEX EXCHANGE] and [ZORWEX EXCHANGE <port
// name>], each read also under its earlier name without "ZORWEX ".
SettingsSection CommonExchangeSection();
SettingsSection PortExchangeSection(const std::string& portName);
ExchangeKeys ReadExchangeKeys(const SettingsSection& section);
// The same keys from the text of another machine's Module.ini (a site's).
ExchangeKeys ExchangeKeysOfText(const std::string& content, const SettingsSection& section,
                                const RefusalReport& refusals);
