// A host that reloads its drivers on every configuration change loads and
// unloads the library thousands of times in one process. The loop runs in a
// program of its own (tests/load_cycles), which links no ODBC library, so
// that the driver's own libraries come and go with it as in a host; here the
// line, the database and the project folder are made for it.
#include "tests/contract/driver_library.h"
#include "tests/contract/sim_line.h"
#include "tests/fixtures/equip_db.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
extern char** environ;
#endif

namespace {

// Runs the program to its end (bounded only to catch a hang); its exit
// status, or -1 when it could not start or did not end.
int RunToEnd(const std::vector<std::string>& args, int timeoutSeconds) {
#if defined(_WIN32)
    std::string cmd;
    for (const std::string& a : args)
        cmd += (cmd.empty() ? "\"" : " \"") + a + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return -1;
    CloseHandle(pi.hThread);
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(timeoutSeconds) * 1000) !=
        WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 3);
        WaitForSingleObject(pi.hProcess, 5000);
    } else {
        GetExitCodeProcess(pi.hProcess, &code);
    }
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
#else
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

TEST(LoadCycles, ThousandsOfLoadsLeaveThreadSlotsHeapAndHandlesFlat) {
    if (fixture::Env("ZORWEX_NO_DATA_SOURCE") == "1") GTEST_SKIP() << "no data source";
    const std::string why = SimLine::Unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    // The line exists, so that the port opens at every load; the read is
    // answered from the cache and never reaches it.
    SimLine sim;
    ASSERT_TRUE(sim.Start("")) << sim.Error();
    fixture::EquipDb db;
    fixture::EquipRow row;
    row.comAdr = sim.PortName();
    db.Insert(row);
    // The driver's connections are then the only ones to the data source.
    db.Connection().Close();

    const std::string bin = fixture::Env("ZORWEX_BIN_DIR");
    std::random_device random;
    const std::string tag = std::to_string(random());
    const std::string project = bin + "/load-cycles-" + tag;
    const std::string report = bin + "/load-cycles-" + tag + ".txt";
#if defined(_WIN32)
    CreateDirectoryA(fixture::NativePath(project).c_str(), nullptr);
    const std::string program = fixture::NativePath(bin + "/zorwex_load_cycles.exe");
#else
    ASSERT_EQ(mkdir(project.c_str(), 0700), 0) << project;
    const std::string program = bin + "/zorwex_load_cycles";
#endif
    const std::string cycles =
        fixture::Env("ZORWEX_LOAD_CYCLES").empty() ? "2000" : fixture::Env("ZORWEX_LOAD_CYCLES");
    const int rc = RunToEnd({program, DriverLibrary::DefaultPath(), row.equipNo,
                             fixture::NativePath(project), cycles, fixture::NativePath(report)},
                            1200);
    const std::string figures = fixture::ReadFile(report);
    EXPECT_EQ(rc, 0) << program << "\n" << figures;
    std::printf("%s", figures.c_str());
    std::remove(fixture::NativePath(report).c_str());
#if defined(_WIN32)
    RemoveDirectoryA(fixture::NativePath(project).c_str());
#else
    rmdir(project.c_str());
#endif
    EXPECT_TRUE(sim.Requests().empty()) << "a cached read reached the line";
}

} // namespace
