#include "exchange_settings.h"

#include "profile.h"
#include "profile_text.h"
#include "system_log.h"

namespace {

// Longest reply time-out accepted: beyond the read's own total time-out it
// changes nothing anyway.
constexpr uint32_t kMaxReplyTimeoutMs = 60000;
constexpr uint32_t kMaxPacingMs = 1000;
constexpr uint32_t kMaxAttempts = 4;
constexpr uint32_t kMaxAgeLimitMs = 86400000; // one day
// An hour: a UPS that came back is read again within it, which is as long as
// an operator would wait for a repaired one to show.
constexpr uint32_t kMaxDeadRetryS = 3600;
// The response buffer's last index; offsets 0 to 5 are the frame's header.
constexpr uint32_t kMinSubAddressAt = 6;
constexpr uint32_t kMaxSubAddressAt = 1023;

// Folds only the ASCII capitals of a, so b has to be given in lower case. Both texts must end
// together: Length matches length, len does not.
bool SameWord(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) return false;
    }
    return i == a.size() && b[i] == '\0';
}

// Holds its three arguments by reference, so they must outlive it. The section must not be copied:
// a lookup may change it between the constructor and Refuse.
class SectionReader {
  public:
    SectionReader(const std::string& section, const KeyLookup& lookup,
                  const RefusalReport& refusals)
        : m_section(section), m_lookup(lookup), m_refusals(refusals) {}

    // The value of key, unless it is absent or empty.
    std::optional<std::string> Value(const char* key) const {
        std::optional<std::string> v = m_lookup(key);
        if (!v || SettingText(*v).empty()) return std::nullopt;
        return v;
    }

    void Refuse(const char* key, const std::string& value, const char* wanted) const {
        const std::string line = "Module.ini [" + m_section + "] " + key + "=" + value + ": " +
                                 wanted + "; the value is ignored and the default applies";
        if (m_refusals)
            m_refusals(line);
        else
            SystemLog(line);
    }

    // SettingNumber is given only the upper bound, so the lower one is tested here, and both
    // failures end in the same refusal. Attempts=0 with the range 1 to 4 is reported and comes
    // back empty, as if the key were absent.
    std::optional<uint32_t> Number(const char* key, uint32_t min, uint32_t max) const {
        const std::optional<std::string> v = Value(key);
        if (!v) return std::nullopt;
        const std::optional<uint32_t> n = SettingNumber(*v, max);
        if (n && *n >= min) return n;
        const std::string wanted =
            "not a whole number from " + std::to_string(min) + " to " + std::to_string(max);
        Refuse(key, *v, wanted.c_str());
        return std::nullopt;
    }

    std::optional<bool> Switch(const char* key) const {
        const std::optional<uint32_t> n = Number(key, 0, 1);
        if (!n) return std::nullopt;
        return *n == 1;
    }

  private:
    const std::string& m_section;
    const KeyLookup& m_lookup;
    const RefusalReport& m_refusals;
};

} // namespace

ExchangeKeys ParseExchangeKeys(const std::string& section, const KeyLookup& lookup,
                               const RefusalReport& refusals) {
    const SectionReader r(section, lookup, refusals);
    ExchangeKeys k;
    if (const std::optional<std::string> v = r.Value("FrameEnd")) {
        const std::string word = SettingText(*v);
        if (SameWord(word, "length"))
            k.frameEndByLength = true;
        else if (SameWord(word, "silence"))
            k.frameEndByLength = false;
        else
            r.Refuse("FrameEnd", *v, "neither silence nor length");
    }
    k.replyTimeoutMs = r.Number("ReplyTimeout", 1, kMaxReplyTimeoutMs);
    k.pacingMs = r.Number("Pacing", 0, kMaxPacingMs);
    if (const std::optional<uint32_t> n = r.Number("Attempts", 1, kMaxAttempts))
        k.attempts = static_cast<int32_t>(*n);
    k.failFast = r.Switch("FailFast");
    k.strictLength = r.Switch("StrictLength");
    if (const std::optional<uint32_t> n = r.Number("SubAddressAt", 0, kMaxSubAddressAt)) {
        if (*n == 0 || *n >= kMinSubAddressAt)
            k.subAddressAt = static_cast<int32_t>(*n);
        else
            r.Refuse("SubAddressAt", *r.Value("SubAddressAt"),
                     "0 (no check) or an offset from 6 to 1023, behind the frame's header");
    }
    k.maxAgeMs = r.Number("MaxAgeMs", 0, kMaxAgeLimitMs);
    if (const std::optional<std::string> v = r.Value("DeadRetry")) {
        const std::optional<uint32_t> n = SettingNumber(*v, kMaxDeadRetryS);
        if (n)
            k.deadRetryS = *n;
        else
            r.Refuse("DeadRetry", *v,
                     ("not 0 (off) or a whole number of seconds from 1 to " +
                      std::to_string(kMaxDeadRetryS) + " between a failing equipment's exchanges")
                         .c_str());
    }
    return k;
}

ExchangeSettings ResolveExchange(const ExchangeKeys& common, const ExchangeKeys& port) {
    auto pick = [](const auto& over, const auto& base) { return over ? over : base; };
    ExchangeSettings s;
    if (const auto v = pick(port.frameEndByLength, common.frameEndByLength))
        s.frameEndByLength = *v;
    if (const auto v = pick(port.replyTimeoutMs, common.replyTimeoutMs)) s.line.replyTimeoutMs = *v;
    if (const auto v = pick(port.pacingMs, common.pacingMs)) s.line.pacingMs = *v;
    if (const auto v = pick(port.attempts, common.attempts)) s.attempts = *v;
    if (const auto v = pick(port.failFast, common.failFast)) s.failFast = *v;
    if (const auto v = pick(port.subAddressAt, common.subAddressAt)) s.subAddressAt = *v;
    if (const auto v = pick(port.maxAgeMs, common.maxAgeMs)) s.maxAgeMs = *v;
    if (const auto v = pick(port.deadRetryS, common.deadRetryS)) s.deadRetryS = *v;
    s.strictLength = s.frameEndByLength || s.line.replyTimeoutMs > 0;
    if (const auto v = pick(port.strictLength, common.strictLength)) s.strictLength = *v;
    return s;
}

SettingsSection CommonExchangeSection() {
    return SectionOf(kExchangeKey);
}

SettingsSection PortExchangeSection(const std::string& portName) {
    return SectionOf(kExchangeKey, portName);
}

// Hands over no refusals, so refused values go to the system log. The batch and the section string
// both live until the parse has returned.
ExchangeKeys ReadExchangeKeys(const SettingsSection& section) {
    // One reading of the file for the section's keys.
    const ProfileReadBatch batch;
    // A refusal names the section that the refused value came from.
    std::string from = section.name;
    return ParseExchangeKeys(from,
                             [&section, &from](const char* key) -> std::optional<std::string> {
                                 std::optional<FoundSetting> found = FindSetting(section, key);
                                 if (!found) return std::nullopt;
                                 from = found->section;
                                 return std::move(found->value);
                             });
}

ExchangeKeys ExchangeKeysOfText(const std::string& content, const SettingsSection& section,
                                const RefusalReport& refusals) {
    // The same precedence as on this machine: the driver's name, else the
    // earlier one.
    std::string from = section.name;
    return ParseExchangeKeys(
        from,
        [&](const char* key) -> std::optional<std::string> {
            std::string v;
            // A value found here ends the search even when the parser then refuses it; the earlier
            // name is not tried as a second chance.
            if (FindProfileValue(content, section.name.c_str(), key, v)) {
                from = section.name;
                return v;
            }
            if (!section.earlier.empty() &&
                FindProfileValue(content, section.earlier.c_str(), key, v)) {
                from = section.earlier;
                return v;
            }
            return std::nullopt;
        },
        refusals);
}
