// The private world a benchmark runs in: its own directory with an ODBC
// configuration (the data source "MODULE MDB" on a SQLite file), a profile
// file with tracing off, and the environment that points the driver at them.
// Construct it before anything touches ODBC or loads the driver.
#pragma once

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

#ifndef ZORWEX_SQLITE_ODBC_DRIVER
#error "ZORWEX_SQLITE_ODBC_DRIVER names the SQLite ODBC driver"
#endif

class BenchEnv {
  public:
    // moduleIni: more settings for the profile file.
    explicit BenchEnv(const std::string& moduleIni = "") {
        char tmpl[] = "/tmp/zorwex-bench-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("cannot create a bench directory");
        m_dir = tmpl;
        Write("odbcinst.ini", "[SQLite3]\nDriver=" ZORWEX_SQLITE_ODBC_DRIVER "\n");
        Write("odbc.ini", "[MODULE MDB]\nDriver=SQLite3\nDatabase=" + m_dir + "/module.db\n");
        Write("Module.ini", "[LOGFILE]\nHadLog=0\nHexLog=0\n" + moduleIni);
        ::setenv("ODBCSYSINI", m_dir.c_str(), 1);
        ::setenv("ODBCINI", (m_dir + "/odbc.ini").c_str(), 1);
        ::setenv("MODULE_INI", (m_dir + "/Module.ini").c_str(), 1);
    }
    ~BenchEnv() {
        for (const char* f :
             {"odbcinst.ini", "odbc.ini", "Module.ini", "module.db", "module.db-journal"})
            ::unlink((m_dir + "/" + f).c_str());
        ::rmdir(m_dir.c_str());
    }
    BenchEnv(const BenchEnv&) = delete;
    BenchEnv& operator=(const BenchEnv&) = delete;

    const std::string& Dir() const { return m_dir; }

    // More settings for the profile file; before the driver is loaded.
    void AddToModuleIni(const std::string& text) {
        Write("Module.ini", "[LOGFILE]\nHadLog=0\nHexLog=0\n" + text);
    }

  private:
    void Write(const std::string& name, const std::string& text) {
        std::ofstream out(m_dir + "/" + name, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) throw std::runtime_error("cannot write " + m_dir + "/" + name);
    }

    std::string m_dir;
};

// True when the benchmarks run as a quick smoke test: fewer fixed repetitions.
inline bool SmokeRun() {
    const char* v = std::getenv("ZORWEX_BENCH_SMOKE");
    return v != nullptr && *v != '\0' && *v != '0';
}
