#include "driver_settings.h"

#include "profile.h"
#include "profile_text.h"
#include "sync.h"
#include "system_log.h"

#include <algorithm>
#include <vector>

namespace {

// A default that no profile value can be tells an absent key. Constant, not
// a std::string: the driver context reads settings from another file's
// static initialiser, possibly before this file's have run.
constexpr char kAbsent[] = "\x01";

std::optional<std::string> Lookup(const std::string& section, const char* key) {
    std::string v = ProfileString(section.c_str(), key, kAbsent);
    if (v == kAbsent) return std::nullopt;
    return v;
}

std::string LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Earlier section names already reported, in lower case (sections match
// without regard to case). Settings are read at load and at port opens only.
// Built at first use, for the same reason as kAbsent.
struct ReportedNames {
    Mutex lock;
    std::vector<std::string> names;
};

void ReportEarlierName(const SettingsSection& section, const char* key) {
    static ReportedNames reported;
    {
        const std::string id = LowerAscii(section.earlier);
        LockGuard guard(reported.lock);
        if (std::find(reported.names.begin(), reported.names.end(), id) != reported.names.end())
            return;
        reported.names.push_back(id);
    }
    // The value is not shown: it may be the database credential.
    SystemLog("Module.ini [" + section.earlier + "] " + key +
              " is read from an earlier place: this driver's settings of [" + section.earlier +
              "] belong in [" + section.name + "], which wins where both set a key; move them " +
              "there, since the host's other modules share Module.ini");
}

} // namespace

std::optional<FoundSetting> FindSetting(const SettingsSection& section, const char* key) {
    const ProfileReadBatch batch;
    if (std::optional<std::string> v = Lookup(section.name, key))
        return FoundSetting{std::move(*v), section.name};
    if (section.earlier.empty()) return std::nullopt;
    std::optional<std::string> v = Lookup(section.earlier, key);
    if (!v) return std::nullopt;
    ReportEarlierName(section, key);
    return FoundSetting{std::move(*v), section.earlier};
}

std::string SettingString(const SettingsSection& section, const char* key, const std::string& def) {
    std::optional<FoundSetting> found = FindSetting(section, key);
    return found ? std::move(found->value) : def;
}

SettingsSection SectionOf(const SettingKey& key, const std::string& port) {
    const std::string own = port.empty() ? std::string() : " " + port;
    return {key.section + own, key.earlier ? key.earlier + own : std::string()};
}

std::optional<uint32_t> ReadSettingNumber(const SettingKey& key) {
    const std::optional<FoundSetting> found = FindSetting(SectionOf(key), key.key);
    if (!found || found->value.empty()) return std::nullopt;
    const std::optional<uint32_t> n = SettingNumber(found->value, key.max);
    if (n && *n >= key.min) return n;
    SystemLog("Module.ini [" + found->section + "] " + key.key + "=" + found->value +
              ": not a whole number" + key.unit + " from " + std::to_string(key.min) + " to " +
              std::to_string(key.max) + "; " + key.refused);
    return std::nullopt;
}

int32_t ReadProfileSwitch(const SettingKey& key) {
    const std::string text = ProfileString(key.section, key.key, std::string());
    if (!text.empty() && !ProfileValueIsNumber(text))
        SystemLog(std::string("Module.ini [") + key.section + "] " + key.key + "=" + text +
                  ": not a number; it reads as 0: " + key.refused);
    return ProfileInt(key.section, key.key, 0);
}
