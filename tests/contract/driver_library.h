// Loads the built driver the way the host does and resolves its entry points.
#pragma once

#include "entry_types.h"

#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

class DriverLibrary {
  public:
    // The path comes from ZORWEX_LIBRARY (set by the test run), relative to
    // the working directory.
    DriverLibrary() : DriverLibrary(DefaultPath()) {}
    explicit DriverLibrary(const std::string& path) {
#if defined(_WIN32)
        m_handle = LoadLibraryA(path.c_str());
#else
        m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    }
    ~DriverLibrary() {
        if (!m_handle) return;
#if defined(_WIN32)
        FreeLibrary(static_cast<HMODULE>(m_handle));
#else
        dlclose(m_handle);
#endif
    }
    DriverLibrary(const DriverLibrary&) = delete;
    DriverLibrary& operator=(const DriverLibrary&) = delete;

    bool Loaded() const {
        return m_handle != nullptr;
    }

    void* ByName(const char* name) const {
#if defined(_WIN32)
        return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name));
#else
        return dlsym(m_handle, name);
#endif
    }

#if defined(_WIN32)
    void* ByOrdinal(int ordinal) const {
        return reinterpret_cast<void*>(
            GetProcAddress(static_cast<HMODULE>(m_handle), MAKEINTRESOURCEA(ordinal)));
    }
#endif

    // Resolves by ordinal where the platform has ordinals, as the host does.
    template <typename Fn> Fn Entry(const char* name, int ordinal) const {
#if defined(_WIN32)
        (void)name;
        return reinterpret_cast<Fn>(ByOrdinal(ordinal));
#else
        (void)ordinal;
        return reinterpret_cast<Fn>(ByName(name));
#endif
    }

    InitDrvFn InitDrv() const {
        return Entry<InitDrvFn>("InitDrv", 1);
    }
    InitializeFn Initialize() const {
        return Entry<InitializeFn>("Initialize", 2);
    }
    SetEquipParmFn SetEquipParm() const {
        return Entry<SetEquipParmFn>("SetEquipParm", 4);
    }
    GetYCFn GetYC() const {
        return Entry<GetYCFn>("GetYC", 5);
    }
    GetYXFn GetYX() const {
        return Entry<GetYXFn>("GetYX", 6);
    }
    FreeDrvFn FreeDrv() const {
        return Entry<FreeDrvFn>("FreeDrv", 10);
    }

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
#if defined(_WIN32)
        return p ? p : "ZORWEX.dll";
#else
        return std::string("./") + (p ? p : "ZORWEX.so");
#endif
    }

  private:
    void* m_handle = nullptr;
};
