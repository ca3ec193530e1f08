#include "driver/equip_driver.h"

#include "acquisition/equip.h"
#include "build_config.h"
#include "driver/module_paths.h"
#include "driver/profile.h"
#include "serial/com_port.h"

#include <cctype>
#include <cstring>

namespace {

// Room that the host-executable path is read into; a longer path is cut.
constexpr size_t kHostPathRoom = 128;

// Windows paths compare without case and the host reports them in its code
// page; POSIX paths keep their case.
constexpr bool kUpperCaseHostPath = kPathSeparator == '\\';

// The profile key that overrides the build's default credential.
constexpr const char* kCredentialSection = "DATABASE";
constexpr const char* kCredentialKey = "Credential";

// GBK: a lead byte 0x81-0xFE and a trail byte 0x40-0xFE (not 0x7F) form one
// character. Trail bytes overlap ASCII, so searches must step by character.
bool IsGbkPair(const std::string& s, size_t i) {
    if (i + 1 >= s.size()) return false;
    const auto lead = static_cast<unsigned char>(s[i]);
    const auto trail = static_cast<unsigned char>(s[i + 1]);
    return lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE && trail != 0x7F;
}

size_t CharLength(const std::string& s, size_t i) {
    return IsGbkPair(s, i) ? 2 : 1;
}

// First occurrence of needle at a character boundary at or after from (a
// boundary itself).
size_t FindText(const std::string& s, const char* needle, size_t from) {
    const size_t n = std::strlen(needle);
    for (size_t i = from; i + n <= s.size(); i += CharLength(s, i))
        if (s.compare(i, n, needle) == 0) return i;
    return std::string::npos;
}

// Position of the last character c (a single-byte character), or npos.
size_t FindLastChar(const std::string& s, char c) {
    size_t last = std::string::npos;
    for (size_t i = 0; i < s.size(); i += CharLength(s, i))
        if (s[i] == c && !IsGbkPair(s, i)) last = i;
    return last;
}

void UpperAscii(std::string& s) {
    for (size_t i = 0; i < s.size(); i += CharLength(s, i))
        if (!IsGbkPair(s, i))
            s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
}

// The driver's identity in the equip table: its own file name without the
// directory and the last extension, then ".DLL", upper case.
std::string DriverNameFromPath(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    std::string base = (slash == std::string::npos) ? path : path.substr(slash + 1);
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.erase(dot);
    base += ".dll";
    for (char& c : base)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return base;
}

// The value after key up to the next "|" of the closed text, if key occurs.
bool KeyedValue(const std::string& closed, const char* key, std::string& value) {
    const size_t at = FindText(closed, key, 0);
    if (at == std::string::npos) return false;
    const size_t begin = at + std::strlen(key);
    size_t end = FindText(closed, "|", begin);
    // The closing "|" may have joined a cut-off lead byte into one character.
    if (end == std::string::npos) end = closed.size() - 1;
    value.assign(closed, begin, end - begin);
    return true;
}

} // namespace

std::string CEquipDriver::DefaultCredential() {
    return ZORWEX_DEFAULT_CREDENTIAL;
}

CEquipDriver::CEquipDriver()
    : m_strDrvName(DriverNameFromPath(OwnModuleFileName())),
      m_strConfiguredCredential(
          ProfileString(kCredentialSection, kCredentialKey, DefaultCredential())) {
    m_strSoftwarePassword = m_strConfiguredCredential;
    m_bHadLog = ProfileInt("LOGFILE", "HadLog", 0);
    m_bHexLog = ProfileInt("LOGFILE", "HexLog", 0);
}

CEquipDriver::~CEquipDriver() {
    // A host that unloads without FreeDrv must not leave its lines held open.
    for (const auto& port : m_listPort)
        if (port && port->m_bOpen) port->Close();
    m_listEquip.clear();
    m_listPort.clear();
}

void CEquipDriver::ParseProjectInfo(const char* text) {
    if (!m_strProjectPath.empty()) return;
    const std::string info = text ? text : "";
    if (FindText(info, "工程名", 0) == std::string::npos) {
        std::string path = HostExecutablePath(kHostPathRoom);
        if (kUpperCaseHostPath) UpperAscii(path);
        const size_t sep = FindLastChar(path, kPathSeparator);
        if (sep != std::string::npos) path.erase(sep);
        m_strProjectPath = path;
        m_strSoftwarePassword = m_strConfiguredCredential;
        return;
    }
    const std::string closed = info + "|";
    std::string value;
    if (KeyedValue(closed, "工程路径:", value)) m_strProjectPath = value;
    if (KeyedValue(closed, "软件密码:", value)) m_strSoftwarePassword = value;
}

CEquipDriver& TheDriver() {
    static CEquipDriver driver;
    return driver;
}

std::recursive_mutex& DriverLock() {
    static std::recursive_mutex lock;
    return lock;
}

namespace {
// Construct the context while the library loads, before any entry point runs.
const bool g_constructedAtLoad = (TheDriver(), true);
} // namespace
