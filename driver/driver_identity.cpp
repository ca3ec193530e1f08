// What identifies the driver to its configuration, apart from the context
// that holds it: the name its equip rows carry and the credential it
// connects with. Kept out of the context's file so that a tool checking a
// site uses the same rules without constructing a driver context.
#include "build_config.h"
#include "driver_settings.h"
#include "equip_driver.h"
#include "gbk_text.h"

#include <cstring>

std::string DriverNameFromPath(const std::string& path) {
    // GBK trail bytes include the backslash and lower-case letters: the path is
    // walked character by character, never byte by byte.
    const size_t slash = FindLastGbkOf(path, "/\\");
    std::string base = (slash == std::string::npos) ? path : path.substr(slash + 1);
    const size_t dot = FindLastGbkOf(base, ".");
    if (dot != std::string::npos) base.erase(dot);
    return UpperCaseAscii(base + ".dll");
}

std::string CEquipDriver::DefaultCredential() {
    return ZORWEX_DEFAULT_CREDENTIAL;
}

std::string CEquipDriver::ConfiguredCredential() {
    return SettingString(SectionOf(kCredentialKey), kCredentialKey.key, DefaultCredential());
}

std::string CEquipDriver::ConnectText(const std::string& dataSource,
                                      const std::string& credential) {
    return "DSN=" + dataSource + ";" + credential;
}

bool ProjectInfoValue(const std::string& info, const char* key, std::string& value) {
    const std::string closed = info + "|";
    const size_t at = FindGbkText(closed, key);
    if (at == std::string::npos) return false;
    const size_t begin = at + std::strlen(key);
    size_t end = FindGbkText(closed, "|", begin);
    // The closing "|" may have joined a cut-off lead byte into one character.
    if (end == std::string::npos) end = closed.size() - 1;
    value.assign(closed, begin, end - begin);
    return true;
}

std::string CEquipDriver::SoftwarePasswordOf(const std::string& projectInfo,
                                             const std::string& otherwise) {
    if (FindGbkText(projectInfo, "工程名") == std::string::npos) return otherwise;
    std::string value;
    return ProjectInfoValue(projectInfo, "软件密码:", value) ? value : otherwise;
}
