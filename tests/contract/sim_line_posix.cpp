/*
 * Implements SimLine for the native build by handing the simulator's start, stop, control commands
 * and log to an UpsSimRunner. Start writes the profile text to a temporary file whose path stays
 * in Impl until Stop, which the destructor also calls, deletes it. The port name is the runner's
 * link path, and requests and line changes are read back from the runner's logged events.
 */
#include "tests/contract/sim_line.h"
#include "tests/support/upssim_runner.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// ZORWEX_UPSSIM wins whenever it is set, even to an empty text; with neither variable set the path
// is relative to the working directory.
std::string SimulatorBinary() {
    if (const char* env = std::getenv("ZORWEX_UPSSIM")) return env;
    const char* bin = std::getenv("ZORWEX_BIN_DIR");
    return std::string(bin ? bin : ".") + "/tools/upssim/zorwex-upssim";
}

} // namespace

struct SimLine::Impl {
    UpsSimRunner runner;
    std::string profilePath;
};

SimLine::SimLine() : m_impl(std::make_unique<Impl>()) {}

SimLine::~SimLine() {
    Stop();
}

std::string SimLine::Unavailable() {
    const std::string bin = SimulatorBinary();
    return ::access(bin.c_str(), X_OK) == 0 ? "" : "no simulator at " + bin;
}

bool SimLine::Start(const std::string& profileText, Naming /*always a path here*/) {
    char tmpl[] = "/tmp/zorwex-profile-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    if (fd < 0) {
        m_error = "cannot create a profile file";
        return false;
    }
    ::close(fd);
    // Stored before the simulator starts, so that Stop still removes the file when the start
    // fails.
    m_impl->profilePath = tmpl;
    std::ofstream(m_impl->profilePath) << profileText;
    UpsSimOptions opt;
    // With an empty text the file exists but is not passed on, which leaves the simulator its
    // built-in answers.
    if (!profileText.empty()) opt.profile = m_impl->profilePath;
    if (!m_impl->runner.Start(opt, SimulatorBinary())) {
        m_error = m_impl->runner.Error();
        return false;
    }
    return true;
}

void SimLine::Stop() {
    m_impl->runner.Stop();
    if (!m_impl->profilePath.empty()) ::unlink(m_impl->profilePath.c_str());
    // The cleared path keeps a second Stop from unlinking again.
    m_impl->profilePath.clear();
}

std::string SimLine::PortName() const {
    return m_impl->runner.LinkPath();
}

bool SimLine::Control(const std::string& line) {
    return m_impl->runner.Control(line);
}

bool SimLine::Unplug() {
    // Counted before the command is sent, because earlier LINE events stay in the count: with 2
    // logged, the wait is for a third.
    const size_t before = m_impl->runner.Events("LINE").size();
    if (!Control("unplug") || !m_impl->runner.WaitForLog("LINE", before + 1)) {
        m_error = "the simulator did not unplug its line";
        return false;
    }
    return true;
}

bool SimLine::Replug() {
    const size_t before = m_impl->runner.Events("LINE").size();
    if (!Control("replug") || !m_impl->runner.WaitForLog("LINE", before + 1)) {
        m_error = "the simulator did not plug its line in again";
        return false;
    }
    return true;
}

std::string SimLine::Terminal() const {
    char target[4096];
    // readlink adds no terminating zero, so the text is built from the returned length; a missing
    // link gives -1 and thus "".
    const ssize_t n = ::readlink(PortName().c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

std::vector<std::string> SimLine::Requests() const {
    std::vector<std::string> frames;
    for (const UpsSimEvent& e : m_impl->runner.Events("REQ")) {
        std::string hex;
        // Blanks are dropped, so "EA 02" becomes "EA02".
        for (char c : e.rest)
            if (c != ' ') hex += c;
        frames.push_back(hex);
    }
    return frames;
}
