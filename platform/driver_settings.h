// The sections of Module.ini that hold this driver's own settings. The file
// is shared with the host's other modules, so every section we add beyond
// the [LOGFILE] switches HadLog and HexLog carries the driver's name. Each
// was first released under a generic name, which is still read as an earlier
// name: a key set under the driver's name wins, a key found only under the
// earlier name is used, and the first such find of each earlier section
// writes one system-log line that names the section it belongs in.
#pragma once

#include <optional>
#include <string>

struct SettingsSection {
    std::string name;    // "ZORWEX EXCHANGE COM3"
    std::string earlier; // "EXCHANGE COM3"; empty: the section never had another name
};

// The driver's section for a generic name: "EXCHANGE COM3" gives
// [ZORWEX EXCHANGE COM3], read also as [EXCHANGE COM3].
SettingsSection DriverSection(const std::string& generic);

struct FoundSetting {
    std::string value;   // without surrounding blanks, as ProfileString gives it
    std::string section; // where it was found: the name or the earlier name
};

// Key of the section, from its name else from its earlier name; none when
// neither sets it. A key that is present but empty counts as set.
std::optional<FoundSetting> FindSetting(const SettingsSection& section, const char* key);

// The value of FindSetting, or def when neither name sets the key.
std::string SettingString(const SettingsSection& section, const char* key, const std::string& def);
