// Runs the UPS simulator (tools/upssim) for a test: start, wait for its
// readiness line, send control commands, read its event log, stop it.
// POSIX only; header-only so any test target can include it.
//
//   UpsSimRunner sim;
//   ASSERT_TRUE(sim.Start()) << sim.Error();      // built-in profile
//   int fd = OpenRawTerminal(sim.LinkPath());      // the driver's side
//   sim.Control("fault checksum 2");
//   sim.WaitForLog("REQ", 3);
//   EXPECT_EQ(sim.Stop(), 0);
#pragma once

#if defined(_WIN32)
#error "upssim_runner.h is POSIX only: name the including test *_posix_test.cpp"
#endif

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

struct UpsSimOptions {
    std::string profile;    // empty: the simulator's built-in profile
    long replyDelayMs = -1; // -1: the simulator's default (5 ms)
    std::vector<std::string> extraArgs;
    bool quiet = true;      // drop the simulator's stderr copy of its log
    std::string stderrPath; // if set, the simulator's stderr goes to this file
    // Paths default to files in a fresh private directory (see Dir()).
    std::string link, control, log;
};

// One parsed line of the simulator's log: "<ms> <KIND> <rest>".
struct UpsSimEvent {
    long ms = 0;
    std::string kind; // REQ, ANS, BAD, CTL, ERR, STOP
    std::string rest; // hex bytes, then an optional fault tag for ANS
};

class UpsSimRunner {
  public:
    UpsSimRunner() = default;
    UpsSimRunner(const UpsSimRunner&) = delete;
    UpsSimRunner& operator=(const UpsSimRunner&) = delete;
    ~UpsSimRunner() {
        Stop();
        RemoveDir();
    }

    static std::string DefaultBinary() {
        if (const char* env = std::getenv("ZORWEX_UPSSIM")) return env;
#ifdef ZORWEX_TEST_BINARY_DIR
        return ZORWEX_TEST_BINARY_DIR "/tools/upssim/zorwex-upssim";
#else
        return "zorwex-upssim";
#endif
    }

    // Starts the simulator and waits (bounded only to catch a hang) for its
    // READY line. On failure Error() says why.
    bool Start(UpsSimOptions opt = {}, const std::string& binary = DefaultBinary(),
               int readyTimeoutMs = 10000) {
        Stop();
        m_error.clear();
        if (opt.link.empty() || opt.control.empty() || opt.log.empty()) {
            if (m_dir.empty()) {
                char tmpl[] = "/tmp/upssim-test-XXXXXX";
                if (!::mkdtemp(tmpl)) return SetError("mkdtemp", errno);
                m_dir = tmpl;
            }
            if (opt.link.empty()) opt.link = m_dir + "/link";
            if (opt.control.empty()) opt.control = m_dir + "/control";
            if (opt.log.empty()) opt.log = m_dir + "/upssim.log";
        }
        m_opt = opt;
        std::vector<std::string> args = {binary,      "--link", opt.link, "--control",
                                         opt.control, "--log",  opt.log};
        if (!opt.profile.empty()) args.insert(args.end(), {"--profile", opt.profile});
        if (opt.replyDelayMs >= 0)
            args.insert(args.end(), {"--reply-delay", std::to_string(opt.replyDelayMs)});
        args.insert(args.end(), opt.extraArgs.begin(), opt.extraArgs.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return SetError("pipe", errno);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (!opt.stderrPath.empty())
            posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, opt.stderrPath.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        else if (opt.quiet)
            posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            return SetError("cannot start " + binary, rc);
        }
        m_pid = pid;
        m_stdout = out[0];
        return WaitReady(readyTimeoutMs);
    }

    // SIGTERM, then waits for the exit. Returns the exit code, 128+signal
    // when killed by a signal, or -1 when nothing was running.
    int Stop() {
        if (m_pid <= 0) return -1;
        ::kill(m_pid, SIGTERM);
        const int status = Reap();
        return status;
    }

    // Waits for an exit the simulator makes on its own (quit, hang-up fault).
    // Returns the exit code as Stop() does, or -2 when it is still running
    // after the timeout (it is then left running).
    int WaitExit(int timeoutMs = 10000) {
        if (m_pid <= 0) return -1;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_pid = -1;
                CloseStdout();
                return Decode(status);
            }
            if (std::chrono::steady_clock::now() >= end) return -2;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Writes one command line to the control FIFO. The simulator reads
    // commands before line input, so a command sent before a request applies
    // to that request.
    bool Control(const std::string& line) {
        const int fd = ::open(m_opt.control.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return SetError("cannot open control FIFO " + m_opt.control, errno);
        const std::string text = line + "\n";
        const ssize_t n = ::write(fd, text.data(), text.size());
        const int err = errno;
        ::close(fd);
        if (n != static_cast<ssize_t>(text.size())) return SetError("control write", err);
        return true;
    }

    std::vector<UpsSimEvent> Events() const {
        std::vector<UpsSimEvent> events;
        std::ifstream in(m_opt.log);
        for (std::string line; std::getline(in, line);) {
            UpsSimEvent e;
            const size_t a = line.find(' ');
            if (a == std::string::npos) continue;
            const size_t b = line.find(' ', a + 1);
            e.ms = std::strtol(line.c_str(), nullptr, 10);
            e.kind = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
            e.rest = b == std::string::npos ? std::string() : line.substr(b + 1);
            events.push_back(std::move(e));
        }
        return events;
    }

    std::vector<UpsSimEvent> Events(const std::string& kind) const {
        std::vector<UpsSimEvent> all = Events(), some;
        for (auto& e : all)
            if (e.kind == kind) some.push_back(std::move(e));
        return some;
    }

    // Waits until the log holds at least count events of the kind; the
    // timeout only catches a hang. Returns whether they arrived.
    bool WaitForLog(const std::string& kind, size_t count, int timeoutMs = 10000) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (Events(kind).size() >= count) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    pid_t Pid() const {
        return m_pid;
    }
    const std::string& LinkPath() const {
        return m_opt.link;
    }
    const std::string& ControlPath() const {
        return m_opt.control;
    }
    const std::string& LogPath() const {
        return m_opt.log;
    }
    // The private directory of the default paths ("" when all were given).
    const std::string& Dir() const {
        return m_dir;
    }
    const std::string& Error() const {
        return m_error;
    }

  private:
    bool SetError(const std::string& what, int err) {
        m_error = what + ": " + std::strerror(err);
        return false;
    }

    bool WaitReady(int timeoutMs) {
        std::string got;
        const std::string want = "READY " + m_opt.link + "\n";
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{m_stdout, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) == 0) {
                m_error =
                    "simulator gave no READY line within " + std::to_string(timeoutMs) + " ms";
                Stop();
                return false;
            }
            char buf[256];
            const ssize_t n = ::read(m_stdout, buf, sizeof buf);
            if (n <= 0) {
                const int code = Reap();
                m_error = "simulator exited (" + std::to_string(code) +
                          ") before READY: set stderrPath or quiet = false to see why";
                return false;
            }
            got.append(buf, static_cast<size_t>(n));
        }
        if (got != want) {
            m_error = "unexpected readiness line: " + got;
            Stop();
            return false;
        }
        return true;
    }

    int Reap() {
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(m_pid, &status, 0);
        } while (r < 0 && errno == EINTR);
        m_pid = -1;
        CloseStdout();
        return r < 0 ? -1 : Decode(status);
    }

    static int Decode(int status) {
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return -1;
    }

    void CloseStdout() {
        if (m_stdout >= 0) ::close(m_stdout);
        m_stdout = -1;
    }

    // The whole folder: tests keep their profiles, logs and captured
    // output in it beside the simulator's own files.
    void RemoveDir() {
        if (m_dir.empty()) return;
        RemoveTree(m_dir);
        m_dir.clear();
    }

    static void RemoveTree(const std::string& path) {
        if (DIR* dir = ::opendir(path.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name == "." || name == "..") continue;
                const std::string child = path + "/" + name;
                struct stat st {};
                if (::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                    RemoveTree(child);
                else
                    ::unlink(child.c_str());
            }
            ::closedir(dir);
        }
        ::rmdir(path.c_str());
    }

    UpsSimOptions m_opt;
    std::string m_dir;
    std::string m_error;
    pid_t m_pid = -1;
    int m_stdout = -1;
};

// Opens a terminal (the simulator's link) the way a driver would, raw and
// non-blocking-free: reads block until data or the VTIME tenth-seconds pass.
inline int OpenRawTerminal(const std::string& path, int readTimeoutTenths = 2) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        ::cfmakeraw(&t);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = static_cast<cc_t>(readTimeoutTenths);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}
