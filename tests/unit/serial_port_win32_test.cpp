// The serial engine on a COM port under Wine, with the UPS simulator (a
// Linux program) at the far end. Wine names a COM port by the link of the
// same name in the prefix's dosdevices directory; the simulator publishes
// its pseudo-terminal there, so that \\.\COMn is the simulated line.
#include <windows.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string Env(const char* name) {
    char buf[1024];
    const DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return (n > 0 && n < sizeof buf) ? std::string(buf, n) : std::string();
}

// The Linux build's simulator: ZORWEX_UPSSIM, else the Linux build beside
// this one (build/win32 -> build/linux, build/x-win32 -> build/x-linux).
std::string SimulatorBinary() {
    std::string bin = Env("ZORWEX_UPSSIM");
    if (!bin.empty()) return bin;
    std::string dir = ZORWEX_TEST_BINARY_DIR;
    const size_t at = dir.rfind("win32");
    if (at == std::string::npos) return "";
    dir.replace(at, 5, "linux");
    return dir + "/tools/upssim/zorwex-upssim";
}

std::string ZPath(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return "Z:" + path;
}

std::string ReadText(const std::string& posixPath) {
    std::ifstream in(ZPath(posixPath), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Exists(const std::string& posixPath) {
    return GetFileAttributesA(ZPath(posixPath).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Wine hands a command line that names a Unix file to the host system; the
// child's exit is not observable from here.
bool RunUnix(std::string commandLine) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

template <typename Done> bool WaitFor(Done done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

// The simulator behind the shared exchange cases.
class SerialSim {
  public:
    SerialSim() = default;
    SerialSim(const SerialSim&) = delete;
    SerialSim& operator=(const SerialSim&) = delete;
    ~SerialSim() { Stop(); }

    bool Start() {
        const std::string prefix = Env("WINEPREFIX");
        if (prefix.empty()) return Fail("WINEPREFIX is not set: run under cmake/wine-exec.sh");
        const std::string bin = SimulatorBinary();
        if (bin.empty() || !Exists(bin))
            return Fail("no simulator at '" + bin + "': build the Linux tree first");
        std::random_device random;
        for (int tries = 0;; ++tries) {
            m_dir = "/tmp/zorwex-serial-" + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(random());
            if (CreateDirectoryA(ZPath(m_dir).c_str(), nullptr)) break;
            if (tries == 20) return Fail("cannot create a directory under /tmp");
        }
        // A port number far above the ones Wine gives to the machine's own
        // serial devices, and free in this prefix.
        for (int tries = 0;; ++tries) {
            m_number = 200 + static_cast<int>(random() % 56);
            m_link = prefix + "/dosdevices/com" + std::to_string(m_number);
            if (!Exists(m_link)) break;
            if (tries == 50) return Fail("no free COM number in " + prefix);
        }
        const std::string cmd = "/bin/sh -c \"echo $$ > " + File("pid") + "; exec " + bin +
                                " --link " + m_link + " --control " + File("control") + " --log " +
                                File("log") + " > " + File("ready") + " 2>/dev/null < /dev/null\"";
        if (!RunUnix(cmd)) return Fail("cannot start " + cmd);
        const std::string want = "READY " + m_link + "\n";
        if (!WaitFor([&] { return ReadText(File("ready")) == want; }, 10000)) {
            Stop();
            return Fail("the simulator gave no READY line");
        }
        // Wine's server would take the terminal as its controlling terminal
        // and dump its object tables when the simulator hangs up; a session
        // of our own claims it first and ends with the hang-up.
        const std::string claim = "/usr/bin/setsid /bin/sh -c \"exec 3<>" + m_link +
                                  " && echo ok > " + File("claimed") + " && exec sleep 600\"";
        if (!RunUnix(claim) || !WaitFor([&] { return Exists(File("claimed")); }, 10000)) {
            Stop();
            return Fail("cannot claim the terminal: " + claim);
        }
        return true;
    }

    void Stop() {
        if (m_dir.empty()) return;
        std::string pid = ReadText(File("pid"));
        while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r'))
            pid.pop_back();
        if (!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos) {
            RunUnix("/bin/kill -TERM " + pid);
            // The simulator removes its link as it exits.
            WaitFor([&] { return !Exists(m_link); }, 5000);
        }
        for (const char* f : {"pid", "ready", "log", "control", "claimed"})
            DeleteFileA(ZPath(File(f)).c_str());
        RemoveDirectoryA(ZPath(m_dir).c_str());
        m_dir.clear();
    }

    std::string PortName() const { return "COM" + std::to_string(m_number); }

    bool Control(const std::string& line) {
        const HANDLE h =
            CreateFileA(ZPath(File("control")).c_str(), GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return Fail("cannot open the control FIFO");
        const std::string text = line + "\n";
        DWORD n = 0;
        const BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
        CloseHandle(h);
        return (ok && n == text.size()) || Fail("cannot write to the control FIFO");
    }

    const std::string& Error() const { return m_error; }

  private:
    std::string File(const char* name) const { return m_dir + "/" + name; }
    bool Fail(const std::string& why) {
        m_error = why;
        return false;
    }

    std::string m_dir;
    std::string m_link;
    int m_number = 0;
    std::string m_error;
};

#include "tests/unit/serial_exchange_cases.h"

namespace {

using namespace serial_cases;

TEST(SerialOpen, MissingComDeviceFailsTheOpen) {
    // (Wine does not enforce the exclusive open of a COM device, so the
    // second-opener case is checked on the native build only.)
    CComPort missing;
    EXPECT_FALSE(OpenOn(missing, "COM199"));
    EXPECT_EQ(missing.m_bOpen, 0);
    EXPECT_EQ(missing.m_serial.m_bOpen, 0);
    EXPECT_EQ(missing.Close(), 0);
}

} // namespace
