/*
 * Implements DriverModule on LoadLibraryA and GetProcAddress. The destructor releases the library,
 * so entry points taken from a module must not outlive it.
 */
#include "driver_module.h"

#include <windows.h>

DriverModule::~DriverModule() {
    if (m_handle) FreeLibrary(static_cast<HMODULE>(m_handle));
}

bool DriverModule::Load(const std::string& path, std::string& error) {
    m_handle = LoadLibraryA(path.c_str());
    if (m_handle == nullptr) {
        error = "LoadLibrary failed with error " + std::to_string(GetLastError());
        return false;
    }
    return true;
}

void* DriverModule::ByName(const char* name) const {
    if (m_handle == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name));
}

void* DriverModule::ByOrdinal(int ordinal) const {
    if (m_handle == nullptr) return nullptr;
    // MAKEINTRESOURCEA puts the ordinal in the low 16 bits of a pointer, which GetProcAddress
    // tells from a name by the zero high part; it must fit in 1..65535.
    return reinterpret_cast<void*>(
        GetProcAddress(static_cast<HMODULE>(m_handle), MAKEINTRESOURCEA(ordinal)));
}

// The name is ignored, so the ordinals callers pass must match the library's export table.
void* DriverModule::Entry(const char* /*name*/, int ordinal) const {
    return ByOrdinal(ordinal);
}

const char* DriverModule::FileName() {
    return "ZORWEX.dll";
}

std::vector<std::string> DriverModule::Candidates(const std::string& given,
                                                  const std::string& programDir) {
    if (!given.empty()) return {given};
    return {programDir + "\\" + FileName()};
}
