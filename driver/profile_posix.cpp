#include "driver/profile.h"

#include "driver/profile_text.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// The whole profile file, or empty when it cannot be read. The file is read
// at each lookup: lookups happen at load and at port opens only.
std::string ReadProfileFile() {
    const char* env = std::getenv("MODULE_INI");
    const char* path = (env != nullptr && *env != '\0') ? env : "/etc/Module.ini";
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace

int32_t ProfileInt(const char* section, const char* key, int32_t def) {
    std::string value;
    if (!FindProfileValue(ReadProfileFile(), section, key, value)) return def;
    return ProfileValueToInt(value, def);
}

std::string ProfileString(const char* section, const char* key, const std::string& def) {
    std::string value;
    if (!FindProfileValue(ReadProfileFile(), section, key, value)) return def;
    return value;
}
