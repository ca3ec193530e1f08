// A private Module.ini for one test: a fresh temporary file named by
// MODULE_INI while the test runs; the previous setting comes back after.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

class TempModuleIni : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* old = std::getenv("MODULE_INI")) m_old = old;
        char name[] = "/tmp/zorwex-module-ini-XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        m_path = name;
        setenv("MODULE_INI", m_path.c_str(), 1);
    }
    void TearDown() override {
        if (m_old)
            setenv("MODULE_INI", m_old->c_str(), 1);
        else
            unsetenv("MODULE_INI");
        std::remove(m_path.c_str());
    }
    void Write(const std::string& text) { std::ofstream(m_path, std::ios::binary) << text; }

    std::string m_path;

  private:
    std::optional<std::string> m_old;
};
