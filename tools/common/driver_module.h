// The driver library loaded the way the host loads it, for the tools and the
// tests that go through the entry points: a file, never a search of the
// library path, and the entry points by ordinal where the platform has
// ordinals.
#pragma once

#include "entry_types.h"

#include <fstream>
#include <string>
#include <vector>

class DriverModule {
  public:
    DriverModule() = default;
    ~DriverModule();
    DriverModule(const DriverModule&) = delete;
    DriverModule& operator=(const DriverModule&) = delete;

    // False with error set to the loader's reason. A bare name means the
    // file in the working directory.
    bool Load(const std::string& path, std::string& error);
    bool Loaded() const { return m_handle != nullptr; }

    void* ByName(const char* name) const;
    // Null where the platform has no ordinals.
    void* ByOrdinal(int ordinal) const;
    // By ordinal where the platform has ordinals (as the host resolves
    // them), else by name.
    void* Entry(const char* name, int ordinal) const;

    // The driver's file name on this platform.
    static const char* FileName();

    // Where a tool looks for the driver, in this order: the file given; else
    // the one beside the program (a build tree, the Windows folder), then
    // where the package installs it.
    static std::vector<std::string> Candidates(const std::string& given,
                                               const std::string& programDir);
    // The first of them that can be read, or empty.
    static std::string FirstPresent(const std::vector<std::string>& candidates) {
        for (const std::string& path : candidates)
            if (std::ifstream(path, std::ios::binary).good()) return path;
        return std::string();
    }

  private:
    void* m_handle = nullptr;
};

// The entry points that a tool polling through the driver calls.
struct PollingEntries {
    InitDrvFn initDrv = nullptr;
    GetYCFn getYC = nullptr;
    GetYXFn getYX = nullptr;
    FreeDrvFn freeDrv = nullptr;
};

// Loads the driver file into module and resolves the entry points as the
// host does; false with what to tell the user in why.
inline bool LoadForPolling(const std::string& path, DriverModule& module, PollingEntries& entries,
                           std::string& why) {
    std::string error;
    if (!module.Load(path, error)) {
        why = "cannot load the driver " + path + ": " + error;
        return false;
    }
    entries.initDrv = reinterpret_cast<InitDrvFn>(module.Entry("InitDrv", 1));
    entries.getYC = reinterpret_cast<GetYCFn>(module.Entry("GetYC", 5));
    entries.getYX = reinterpret_cast<GetYXFn>(module.Entry("GetYX", 6));
    entries.freeDrv = reinterpret_cast<FreeDrvFn>(module.Entry("FreeDrv", 10));
    if (entries.initDrv && entries.getYC && entries.getYX && entries.freeDrv) return true;
    why = path + " lacks an entry point (InitDrv, GetYC, GetYX or FreeDrv); is it the right "
                 "library?";
    return false;
}
