// A Module.ini of the test's own, for a library loaded after it is written:
// the file named by MODULE_INI natively, the Windows directory's Module.ini
// under Wine (where the test skips if one exists that is not its own).
#pragma once

#include "tests/fixtures/equip_db.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

class ScopedModuleIni {
  public:
    explicit ScopedModuleIni(const std::string& text) {
#if defined(_WIN32)
        char dir[MAX_PATH] = {};
        if (GetWindowsDirectoryA(dir, MAX_PATH) == 0) {
            m_why = "no Windows directory";
            return;
        }
        m_path = std::string(dir) + "\\Module.ini";
        if (GetFileAttributesA(m_path.c_str()) != INVALID_FILE_ATTRIBUTES) {
            m_why = m_path + " exists; it is not ours to overwrite";
            m_path.clear();
            return;
        }
#else
        m_old = fixture::Env("MODULE_INI");
        m_path = fixture::Env("ZORWEX_BIN_DIR") + "/module-ini-" + std::to_string(::getpid());
        fixture::SetEnv("MODULE_INI", m_path);
#endif
        std::ofstream(m_path, std::ios::binary) << text;
    }
    ~ScopedModuleIni() {
        if (m_path.empty()) return;
        std::remove(m_path.c_str());
#if !defined(_WIN32)
        fixture::SetEnv("MODULE_INI", m_old);
#endif
    }
    ScopedModuleIni(const ScopedModuleIni&) = delete;
    ScopedModuleIni& operator=(const ScopedModuleIni&) = delete;

    // Why the file could not be ours ("" when it is).
    const std::string& Why() const {
        return m_why;
    }

  private:
    std::string m_path, m_why, m_old;
};
