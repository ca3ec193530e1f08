#include "tests/contract/sim_line.h"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The Linux build's simulator: ZORWEX_UPSSIM, else the Linux build directory
// beside this one (build/win32 -> build/linux, build/x-win32 -> build/x-linux).
std::string SimulatorBinary() {
    std::string bin = Env("ZORWEX_UPSSIM");
    if (!bin.empty()) return bin;
    std::string dir = Env("ZORWEX_BIN_DIR");
    const size_t at = dir.rfind("win32");
    if (at == std::string::npos) return "";
    dir.replace(at, 5, "linux");
    return dir + "/tools/upssim/zorwex-upssim";
}

// A POSIX path as Wine names it.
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

// Wine gives a live terminal (and a link to one) no attributes: the call
// fails with ERROR_INVALID_PARAMETER. Only "not found" means that nothing is
// there.
bool Exists(const std::string& posixPath) {
    if (GetFileAttributesA(ZPath(posixPath).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// The COM numbers handed to the lines of this process that are still
// running: a number is taken before its link exists, so the prefix alone
// cannot tell a second line that it is in use.
class ComNumbers {
  public:
    bool Take(int number) {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_taken.insert(number).second;
    }
    void Give(int number) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_taken.erase(number);
    }

  private:
    std::mutex m_lock;
    std::set<int> m_taken;
};

ComNumbers& TakenComNumbers() {
    static ComNumbers numbers;
    return numbers;
}

// Starts a Linux program; Wine hands command lines that name a Unix file to
// the host system. Its exit is not observable from here.
bool RunUnix(const std::string& commandLine) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::string cmd = commandLine;
    if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

template <typename Done> bool WaitFor(Done done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace

struct SimLine::Impl {
    std::string dir;     // POSIX path of the private directory
    std::string link;    // POSIX path of the simulator's link
    std::string comName; // COMn when the link is a port of the prefix
    int comNumber = 0;   // its number, taken in TakenComNumbers()
    std::string File(const char* name) const { return dir + "/" + name; }
};

SimLine::SimLine() : m_impl(std::make_unique<Impl>()) {}
SimLine::~SimLine() {
    Stop();
}

std::string SimLine::Unavailable() {
    const std::string bin = SimulatorBinary();
    if (bin.empty()) return "ZORWEX_UPSSIM is not set and ZORWEX_BIN_DIR names no win32 build";
    return Exists(bin) ? "" : "no simulator at " + bin + " (build the Linux tree first)";
}

bool SimLine::Start(const std::string& profileText, Naming naming) {
    // Wine's process ids repeat across prefixes, so the directory name takes
    // a random part too; creation fails on an existing name.
    std::random_device random;
    for (int tries = 0;; ++tries) {
        m_impl->dir = "/tmp/zorwex-simline-" + std::to_string(GetCurrentProcessId()) + "-" +
                      std::to_string(random()) + std::to_string(GetTickCount());
        if (CreateDirectoryA(ZPath(m_impl->dir).c_str(), nullptr)) break;
        if (tries == 20) {
            m_error = "cannot create " + m_impl->dir;
            m_impl->dir.clear();
            return false;
        }
    }
    m_impl->link = m_impl->File("link");
    m_impl->comName.clear();
    if (naming == Naming::ComPort) {
        const std::string prefix = Env("WINEPREFIX");
        if (prefix.empty()) {
            m_error = "WINEPREFIX is not set: run under cmake/wine-exec.sh";
            Stop();
            return false;
        }
        // A port number far above the ones Wine gives to the machine's own
        // serial devices, and free in this prefix.
        for (int tries = 0;; ++tries) {
            const int number = 200 + static_cast<int>(random() % 56);
            const std::string link = prefix + "/dosdevices/com" + std::to_string(number);
            if (TakenComNumbers().Take(number)) {
                if (!Exists(link)) {
                    m_impl->link = link;
                    m_impl->comName = "COM" + std::to_string(number);
                    m_impl->comNumber = number;
                    break;
                }
                TakenComNumbers().Give(number);
            }
            if (tries == 50) {
                m_error = "no free COM number in " + prefix;
                Stop();
                return false;
            }
        }
    }
    std::string profileArg;
    if (!profileText.empty()) {
        std::ofstream(ZPath(m_impl->File("profile")), std::ios::binary) << profileText;
        profileArg = " --profile " + m_impl->File("profile");
    }
    // The shell records its process id and then becomes the simulator, so
    // that the id is the simulator's; its readiness line goes to a file
    // because Wine gives a Unix child no pipe of ours.
    const std::string cmd = "/bin/sh -c \"echo $$ > " + m_impl->File("pid") + "; exec " +
                            SimulatorBinary() + " --link " + m_impl->link + " --control " +
                            m_impl->File("control") + " --log " + m_impl->File("log") + profileArg +
                            " > " + m_impl->File("ready") + " 2>/dev/null < /dev/null\"";
    if (!RunUnix(cmd)) {
        m_error = "cannot start the simulator: " + cmd;
        Stop();
        return false;
    }
    const std::string want = "READY " + m_impl->link + "\n";
    if (!WaitFor([&] { return ReadText(m_impl->File("ready")) == want; }, 10000)) {
        m_error = "simulator gave no READY line (" + ReadText(m_impl->File("ready")) + ")";
        Stop();
        return false;
    }
    if (!ClaimTerminal()) {
        Stop();
        return false;
    }
    return true;
}

bool SimLine::ClaimTerminal() {
    // Wine's server would take the terminal as its controlling terminal and
    // dump its object tables into the test's output when the simulator hangs
    // up; a session of our own claims it first and ends with the hang-up.
    DeleteFileA(ZPath(m_impl->File("claimed")).c_str());
    const std::string claim = "/usr/bin/setsid /bin/sh -c \"exec 3<>" + m_impl->link +
                              " && echo ok > " + m_impl->File("claimed") + " && exec sleep 600\"";
    if (!RunUnix(claim) || !WaitFor([&] { return Exists(m_impl->File("claimed")); }, 10000)) {
        m_error = "cannot claim the terminal: " + claim;
        return false;
    }
    return true;
}

namespace {
size_t LineEvents(const std::string& log) {
    size_t n = 0;
    for (size_t at = log.find(" LINE "); at != std::string::npos; at = log.find(" LINE ", at + 1))
        ++n;
    return n;
}
} // namespace

bool SimLine::Unplug() {
    const size_t before = LineEvents(ReadText(m_impl->File("log")));
    if (!Control("unplug") ||
        !WaitFor([&] { return LineEvents(ReadText(m_impl->File("log"))) > before; }, 10000)) {
        m_error = "the simulator did not unplug its line";
        return false;
    }
    return true;
}

bool SimLine::Replug() {
    const size_t before = LineEvents(ReadText(m_impl->File("log")));
    if (!Control("replug") ||
        !WaitFor([&] { return LineEvents(ReadText(m_impl->File("log"))) > before; }, 10000)) {
        m_error = "the simulator did not plug its line in again";
        return false;
    }
    return ClaimTerminal();
}

std::string SimLine::Terminal() const {
    // Not visible through Wine; the tests that need it are native.
    return "";
}

void SimLine::Stop() {
    if (m_impl->dir.empty()) return;
    std::string pid = ReadText(m_impl->File("pid"));
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r'))
        pid.pop_back();
    if (!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos) {
        // Only while that pid is still this line's simulator: one that ended
        // on its own (quit, a hang-up fault) has freed its pid, and the
        // kernel hands the number on to any process, another run's as well.
        RunUnix("/bin/sh -c \"grep -qaF -- " + m_impl->File("control") + " /proc/" + pid +
                "/cmdline && exec /bin/kill -TERM " + pid + "\"");
        // The simulator removes its link when it exits.
        WaitFor([&] { return !Exists(m_impl->link); }, 5000);
    }
    for (const char* f : {"profile", "pid", "ready", "log", "control", "link", "claimed"})
        DeleteFileA(ZPath(m_impl->File(f)).c_str());
    RemoveDirectoryA(ZPath(m_impl->dir).c_str());
    // Wine removes a folder only when its last handle closes, and then only
    // if it is empty, while RemoveDirectoryA reports success at once; the
    // folder is ours (a name made above), so the host system removes it.
    RunUnix("/bin/rm -rf " + m_impl->dir);
    m_impl->dir.clear();
    if (m_impl->comNumber != 0) {
        TakenComNumbers().Give(m_impl->comNumber);
        m_impl->comNumber = 0;
    }
}

std::string SimLine::PortName() const {
    return m_impl->comName.empty() ? ZPath(m_impl->link) : m_impl->comName;
}

bool SimLine::Control(const std::string& line) {
    HANDLE h = CreateFileA(ZPath(m_impl->File("control")).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        m_error = "cannot open the control FIFO";
        return false;
    }
    const std::string text = line + "\n";
    DWORD n = 0;
    const BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    CloseHandle(h);
    return ok && n == text.size();
}

std::vector<std::string> SimLine::Requests() const {
    std::vector<std::string> frames;
    std::istringstream in(ReadText(m_impl->File("log")));
    for (std::string line; std::getline(in, line);) {
        const size_t a = line.find(' ');
        if (a == std::string::npos || line.compare(a + 1, 4, "REQ ") != 0) continue;
        std::string hex;
        for (char c : line.substr(a + 5))
            if (c != ' ' && c != '\r') hex += c;
        frames.push_back(hex);
    }
    return frames;
}
