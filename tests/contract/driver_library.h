// Loads the built driver the way the host does and resolves its entry points.
#pragma once

#include "entry_types.h"

#include "tools/common/driver_module.h"

#include <cstdlib>
#include <string>

class DriverLibrary {
  public:
    // The path comes from ZORWEX_LIBRARY (set by the test run), relative to
    // the working directory.
    DriverLibrary() : DriverLibrary(DefaultPath()) {}
    explicit DriverLibrary(const std::string& path) { m_module.Load(path, m_error); }
    DriverLibrary(const DriverLibrary&) = delete;
    DriverLibrary& operator=(const DriverLibrary&) = delete;

    bool Loaded() const { return m_module.Loaded(); }
    // The loader's reason when the library did not load.
    const std::string& Error() const { return m_error; }

    void* ByName(const char* name) const { return m_module.ByName(name); }
    void* ByOrdinal(int ordinal) const { return m_module.ByOrdinal(ordinal); }

    // Resolves by ordinal where the platform has ordinals, as the host does.
    template <typename Fn> Fn Entry(const char* name, int ordinal) const {
        return reinterpret_cast<Fn>(m_module.Entry(name, ordinal));
    }

    InitDrvFn InitDrv() const { return Entry<InitDrvFn>("InitDrv", 1); }
    InitializeFn Initialize() const { return Entry<InitializeFn>("Initialize", 2); }
    SetEquipParmFn SetEquipParm() const { return Entry<SetEquipParmFn>("SetEquipParm", 4); }
    GetYCFn GetYC() const { return Entry<GetYCFn>("GetYC", 5); }
    GetYXFn GetYX() const { return Entry<GetYXFn>("GetYX", 6); }
    FreeDrvFn FreeDrv() const { return Entry<FreeDrvFn>("FreeDrv", 10); }

    // InitDrv with an empty message block of Capacity 100-byte slots (no
    // project text, so the driver takes its fallback paths); the result the
    // host would see.
    template <uint8_t Capacity = 4> int32_t InitWithoutProject() const {
        char area[Capacity * 100] = "";
        DrvMsgBlock block{Capacity, 0, {0, 0}, area};
        DrvParam param{-1, &block};
        InitDrv()(0, &param);
        return param.result;
    }

    static std::string DefaultPath() {
        const char* p = std::getenv("ZORWEX_LIBRARY");
        return p ? p : DriverModule::FileName();
    }

  private:
    DriverModule m_module;
    std::string m_error;
};
