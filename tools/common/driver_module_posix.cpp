/*
 * Implements DriverModule on dlopen and dlsym. Lookups give null until Load has succeeded, and the
 * destructor drops the handle, so a resolved entry point must not be called after its module is
 * gone.
 */
#include "driver_module.h"

#include <dlfcn.h>

DriverModule::~DriverModule() {
    if (m_handle) dlclose(m_handle);
}

bool DriverModule::Load(const std::string& path, std::string& error) {
    // dlopen searches the library path for a bare name; the host means a file.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call; RTLD_LOCAL keeps
    // the driver's symbols from resolving those of libraries loaded later.
    m_handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        const char* reason = dlerror();
        error = reason ? reason : "unknown reason";
        return false;
    }
    return true;
}

void* DriverModule::ByName(const char* name) const {
    return m_handle ? dlsym(m_handle, name) : nullptr;
}

void* DriverModule::ByOrdinal(int /*ordinal*/) const {
    return nullptr;
}

void* DriverModule::Entry(const char* name, int /*ordinal*/) const {
    return ByName(name);
}

const char* DriverModule::FileName() {
    return "ZORWEX.so";
}

std::vector<std::string> DriverModule::Candidates(const std::string& given,
                                                  const std::string& programDir) {
    // A given path is the sole candidate, with no fallback.
    if (!given.empty()) return {given};
    std::vector<std::string> list = {programDir + "/" + FileName()};
#ifdef ZORWEX_INSTALLED_LIBRARY_DIR
    list.push_back(programDir + "/" + ZORWEX_INSTALLED_LIBRARY_DIR + "/" + FileName());
#endif
    return list;
}
