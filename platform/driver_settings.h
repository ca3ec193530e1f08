// The sections of Module.ini that hold this driver's own settings. The file
// is shared with the host's other modules, so every section we add beyond
// the [LOGFILE] switches HadLog and HexLog carries the driver's name. Each
// was first released under a generic name, which is still read as an earlier
// name: a key set under the driver's name wins, a key found only under the
// earlier name is used, and the first such find of each earlier section
// writes one system-log line that names the section it belongs in.
#pragma once

#include "setting_keys.h"

#include <cstdint>
#include <optional>
#include <string>

struct SettingsSection {
    std::string name;    // "ZORWEX EXCHANGE COM3"
    std::string earlier; // "EXCHANGE COM3"; empty: the section never had another name
};

struct FoundSetting {
    std::string value;   // without surrounding blanks, as ProfileString gives it
    std::string section; // where it was found: the name or the earlier name
};

// Key of the section, from its name else from its earlier name; none when
// neither sets it. A key that is present but empty counts as set.
std::optional<FoundSetting> FindSetting(const SettingsSection& section, const char* key);

// The value of FindSetting, or def when neither name sets the key.
std::string SettingString(const SettingsSection& section, const char* key, const std::string& def);

// The sections a key of the table is read from; a port's own section, for a
// key read per port, is "<section> <port>" under both names.
SettingsSection SectionOf(const SettingKey& key, const std::string& port = std::string());

// A Number key: its value, or none when it is unset, empty or refused; a
// refusal is one system-log line that says what the driver does instead.
std::optional<uint32_t> ReadSettingNumber(const SettingKey& key);

// A ProfileInteger key, read as the profile functions read integers; a value
// without digits reads as 0, which the system log tells.
int32_t ReadProfileSwitch(const SettingKey& key);
