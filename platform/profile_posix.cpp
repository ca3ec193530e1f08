#include "profile.h"

#include "profile_text.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// The whole profile file, or empty when it cannot be read. The file is read
// at each lookup outside a batch: lookups happen at load and at port opens
// only.
std::string ReadProfileFile() {
    const char* env = std::getenv("MODULE_INI");
    const char* path = (env != nullptr && *env != '\0') ? env : "/etc/Module.ini";
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The content of the innermost batch of this thread, if any.
thread_local const std::string* t_batchContent = nullptr;

bool Lookup(const char* section, const char* key, std::string& value) {
    if (t_batchContent != nullptr) return FindProfileValue(*t_batchContent, section, key, value);
    return FindProfileValue(ReadProfileFile(), section, key, value);
}

} // namespace

ProfileReadBatch::ProfileReadBatch() {
    if (t_batchContent != nullptr) return;
    m_outermost = true;
    m_content = ReadProfileFile();
    t_batchContent = &m_content;
}

ProfileReadBatch::~ProfileReadBatch() {
    if (m_outermost) t_batchContent = nullptr;
}

int32_t ProfileInt(const char* section, const char* key, int32_t def) {
    std::string value;
    if (!Lookup(section, key, value)) return def;
    return ProfileValueToInt(value, def);
}

std::string ProfileString(const char* section, const char* key, const std::string& def) {
    std::string value;
    if (!Lookup(section, key, value)) return def;
    return value;
}
