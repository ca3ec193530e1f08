#include "driver/equip_driver.h"

#include "acquisition/equip.h"
#include "build_config.h"
#include "driver/module_paths.h"
#include "serial/com_port.h"

#include <cctype>

namespace {

// The driver's identity in the equip table: its own file name without the
// directory and the last extension, then ".DLL", upper case.
std::string DriverNameFromPath(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    std::string base = (slash == std::string::npos) ? path : path.substr(slash + 1);
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.erase(dot);
    base += ".dll";
    for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return base;
}

} // namespace

std::string CEquipDriver::DefaultCredential() { return ZORWEX_DEFAULT_CREDENTIAL; }

CEquipDriver::CEquipDriver()
    : m_strSoftwarePassword(DefaultCredential()),
      m_strDrvName(DriverNameFromPath(OwnModuleFileName())) {}

CEquipDriver::~CEquipDriver() { FreeAll(); }

void CEquipDriver::ParseProjectInfo(const char*) {}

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
