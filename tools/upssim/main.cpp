// zorwex-upssim: a simulated UPS cabinet on a pseudo-terminal, for tests and
// for commissioning the driver without hardware. See README.md.
#include "cli.h"
#include "fault.h"
#include "hex_text.h"
#include "sim_frame.h"
#include "sim_profile.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <map>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace upssim {
namespace {

// The largest profile read: far more than every answer of a full line of
// cabinets needs.
constexpr size_t kMaxProfileBytes = size_t{16} * 1024 * 1024;

volatile sig_atomic_t g_stopSignal = 0;
void OnStopSignal(int sig) {
    g_stopSignal = sig;
}

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Reset(); }
    void Reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }
    int Get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

  private:
    int m_fd = -1;
};

struct Options {
    std::string link;
    std::string profile;
    std::string control;
    std::string log;
    long replyDelayMs = 5;
    unsigned long baud = 0; // 0: bytes move at once, as on a pseudo-terminal
    // The terminal's group and mode; without them it keeps what the system
    // gives a new pseudo-terminal (on Linux root:tty 0620, which a service
    // user may not open).
    gid_t group = 0;
    std::string groupText; // empty: the group stays

    mode_t mode = 0;
    bool modeGiven = false;
};

// A group by name or number.
bool GroupId(const std::string& text, gid_t& out) {
    if (text.empty()) return false;
    std::vector<char> buf(16384);
    group gr{};
    group* found = nullptr;
    if (getgrnam_r(text.c_str(), &gr, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
        out = found->gr_gid;
        return true;
    }
    long long id = 0;
    if (!cli::ParseNumber(text, 0, 0x7fffffff, id)) return false;
    out = static_cast<gid_t>(id);
    return true;
}

// Permission bits in octal, as chmod takes them: 660 or 0660.
bool ParseMode(const std::string& text, mode_t& out) {
    if (text.empty() || text.size() > 4) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '7') return false;
        value = value * 8 + static_cast<unsigned>(c - '0');
    }
    if (value > 0777) return false;
    out = static_cast<mode_t>(value);
    return true;
}

const char kUsage[] =
    "usage: zorwex-upssim --link PATH [--profile FILE] [--control PATH] [--log PATH]\n"
    "                     [--reply-delay MS] [--baud N] [--group GROUP] [--mode MODE]\n";

const char kHelpDetails[] =
    "A simulated UPS cabinet on a pseudo-terminal: answers the driver's requests\n"
    "from a device profile and injects faults on command (see the manual page).\n"
    "\n"
    "  --link PATH        publish the terminal as the symlink PATH (required)\n"
    "  --profile FILE     the answers, one line per device and code, from a\n"
    "                     regular file of up to 16 MiB\n"
    "                     (default: devices 01 and 02 answer every code)\n"
    "  --control PATH     also take commands from the FIFO PATH (created)\n"
    "  --log PATH         write the event log to PATH as well as to stderr\n"
    "  --reply-delay MS   answer MS milliseconds after a request (default 5)\n"
    "  --baud N           send every byte at N baud, 50 to 4000000 (default: at once)\n"
    "  --group GROUP      give the terminal this group (a name or number), e.g.\n"
    "                     dialout, so that a service user of that group opens it\n"
    "  --mode MODE        give the terminal this octal mode, e.g. 0660 (default:\n"
    "                     the system's, on Linux 0620 with the group tty)\n"
    "  --help             show this help and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "Prints READY PATH when the link is in place; SIGTERM, SIGINT or 'quit'\n"
    "remove it again. Exit status: 0 stopped on request; 1 the terminal, the\n"
    "link, the profile or the FIFO could not be set up; 2 bad usage.\n";

constexpr const char* kProgram = "zorwex-upssim";

// 0 when the command line is usable, else the status after a message; done
// when --help or --version ended the run.
int ParseOptions(int argc, char** argv, Options& o, bool& done) {
    cli::OptionSet set(kProgram, [] {
        std::fputs(kUsage, stdout);
        std::fputs(kHelpDetails, stdout);
    });
    set.isValued = [](const std::string& option) {
        return option == "--link" || option == "--profile" || option == "--control" ||
               option == "--log" || option == "--reply-delay" || option == "--baud" ||
               option == "--group" || option == "--mode";
    };
    const int status = cli::WalkOptions(
        argc, argv, set, done, [&](const std::string& option, const std::string* value) {
            const std::string& v = *value;
            long long n = 0;
            if (option == "--link") {
                o.link = v;
            } else if (option == "--profile") {
                o.profile = v;
            } else if (option == "--control") {
                o.control = v;
            } else if (option == "--log") {
                o.log = v;
            } else if (option == "--reply-delay") {
                if (!cli::ParseNumber(v, 0, 600000, n))
                    return cli::BadValue(kProgram, option, "milliseconds from 0 to 600000", v);
                o.replyDelayMs = static_cast<long>(n);
            } else if (option == "--baud") {
                if (!cli::ParseNumber(v, 50, 4000000, n))
                    return cli::BadValue(kProgram, option, "a rate from 50 to 4000000", v);
                o.baud = static_cast<unsigned long>(n);
            } else if (option == "--group") {
                if (!GroupId(v, o.group))
                    return cli::BadValue(kProgram, option, "a group of this system", v);
                o.groupText = v;
            } else if (!ParseMode(v, o.mode)) {
                return cli::BadValue(kProgram, option, "an octal mode from 0 to 0777, e.g. 0660",
                                     v);
            } else {
                o.modeGiven = true;
            }
            return static_cast<int>(cli::kExitOk);
        });
    if (status != cli::kExitOk || done) return status;
    if (o.link.empty()) return cli::UsageError(kProgram, "--link PATH is required");
    return cli::kExitOk;
}

std::string Hex(const uint8_t* p, size_t n) {
    return HexPairs(p, n);
}

// A request whose frame is incomplete this long after its last byte is
// abandoned, so that it cannot swallow the next request.
constexpr long kStaleInputMs = 500;
// Answers pile up here only while nobody reads the line.
constexpr size_t kMaxPendingOutput = 64 * 1024;

class Simulator {
  public:
    explicit Simulator(Options o)
        : m_opt(std::move(o)), m_start(std::chrono::steady_clock::now()) {}
    ~Simulator() { Cleanup(); }

    int Run() {
        if (!LoadProfile() || !OpenLog() || !OpenPty() || !OpenControl() || !PublishLink())
            return 1;
        const std::string ready = "READY " + m_opt.link + "\n";
        if (::write(STDOUT_FILENO, ready.data(), ready.size()) < 0) {
            // Nobody listens for readiness; keep serving anyway.
        }
        return Loop();
    }

  private:
    enum class DueKind { Write, Silent, Hangup };
    struct Due {
        DueKind kind = DueKind::Write;
        std::string tag;
        std::vector<TimedWrite> writes; // writes[next] is the one due
        size_t next = 0;
    };

    long NowMs() const {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - m_start)
                                     .count());
    }
    int64_t NowUs() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - m_start)
            .count();
    }
    // One byte on the line: a start bit, eight data bits and a stop bit.
    int64_t ByteUs() const {
        return m_opt.baud == 0 ? 0 : static_cast<int64_t>(10000000 / m_opt.baud);
    }

    void Log(const std::string& event) {
        const std::string line = std::to_string(NowMs()) + " " + event + "\n";
        if (m_log && ::write(m_log.Get(), line.data(), line.size()) < 0) {
            // The log is a diagnostic aid; the line itself keeps working.
        }
        if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
        }
    }

    bool Fail(const std::string& what) {
        std::fprintf(stderr, "zorwex-upssim: %s\n", what.c_str());
        return false;
    }
    bool FailErrno(const std::string& what) { return Fail(what + ": " + std::strerror(errno)); }

    bool LoadProfile() {
        if (m_opt.profile.empty()) {
            m_profile = Profile::BuiltIn();
            return true;
        }
        std::string text;
        if (!ReadProfileFile(text)) return false;
        std::string error;
        if (!m_profile.Load(text, m_opt.profile, error)) return Fail(error);
        return true;
    }

    // A profile is read only from a regular file of bounded size: a device
    // or a pipe (/dev/zero, a FIFO) would never end, or never start.
    bool ReadProfileFile(std::string& text) {
        const std::string& path = m_opt.profile;
        const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (!fd) return FailErrno("cannot read profile " + path + ": check the path");
        struct stat st {};
        if (fstat(fd.Get(), &st) != 0) return FailErrno("cannot read profile " + path);
        if (!S_ISREG(st.st_mode))
            return Fail("profile " + path + " is not a regular file: give a profile file");
        const std::string tooBig = "profile " + path + " is larger than " +
                                   std::to_string(kMaxProfileBytes / (1024 * 1024)) +
                                   " MiB: give a profile file";
        if (st.st_size > static_cast<off_t>(kMaxProfileBytes)) return Fail(tooBig);
        // The file may grow while it is read: never past the limit.
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
            if (n == 0) return true;
            if (n < 0) {
                if (errno == EINTR) continue;
                return FailErrno("cannot read profile " + path);
            }
            if (text.size() + static_cast<size_t>(n) > kMaxProfileBytes) return Fail(tooBig);
            text.append(buf, static_cast<size_t>(n));
        }
    }

    bool OpenLog() {
        if (m_opt.log.empty()) return true;
        m_log.Reset(
            ::open(m_opt.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644));
        if (!m_log) return FailErrno("cannot open log " + m_opt.log);
        return true;
    }

    bool OpenPty() {
        m_master.Reset(::posix_openpt(O_RDWR | O_NOCTTY));
        if (!m_master) return FailErrno("posix_openpt");
        if (::grantpt(m_master.Get()) != 0 || ::unlockpt(m_master.Get()) != 0)
            return FailErrno("grantpt/unlockpt");
        const char* name = ::ptsname(m_master.Get());
        if (!name) return FailErrno("ptsname");
        m_slaveName = name;
        // Holding the slave open keeps the master from reporting hang-up
        // while no driver is connected, so the poll loop never spins.
        m_slave.Reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!m_slave) return FailErrno("cannot open " + m_slaveName);
        termios t{};
        if (::tcgetattr(m_slave.Get(), &t) != 0) return FailErrno("tcgetattr");
        ::cfmakeraw(&t);
        if (::tcsetattr(m_slave.Get(), TCSANOW, &t) != 0) return FailErrno("tcsetattr");
        if (!SetTerminalAccess()) return false;
        const int fl = ::fcntl(m_master.Get(), F_GETFL);
        if (fl < 0 || ::fcntl(m_master.Get(), F_SETFL, fl | O_NONBLOCK) != 0)
            return FailErrno("fcntl");
        return true;
    }

    // The group and mode asked for, on the terminal itself: the link is a
    // symlink, whose own mode nobody checks.
    bool SetTerminalAccess() {
        if (!m_opt.groupText.empty() &&
            ::chown(m_slaveName.c_str(), static_cast<uid_t>(-1), m_opt.group) != 0)
            return FailErrno("cannot give the terminal " + m_slaveName + " the group " +
                             m_opt.groupText + " (run as root, or as a member of that group)");
        if (m_opt.modeGiven && ::chmod(m_slaveName.c_str(), m_opt.mode) != 0)
            return FailErrno("cannot give the terminal " + m_slaveName + " the mode asked for");
        return true;
    }

    bool OpenControl() {
        if (m_opt.control.empty()) return true;
        struct stat st {};
        if (::lstat(m_opt.control.c_str(), &st) == 0) {
            if (!S_ISFIFO(st.st_mode))
                return Fail(m_opt.control + " exists and is not a FIFO: not replacing it");
            ::unlink(m_opt.control.c_str());
        }
        if (::mkfifo(m_opt.control.c_str(), 0600) != 0)
            return FailErrno("cannot create control FIFO " + m_opt.control);
        m_fifoCreated = true;
        // Read-write: our own writer end keeps the FIFO from reporting
        // end-of-file each time a client closes it.
        m_control.Reset(::open(m_opt.control.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!m_control) return FailErrno("cannot open control FIFO " + m_opt.control);
        return true;
    }

    bool PublishLink() {
        struct stat st {};
        if (::lstat(m_opt.link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
            return Fail(m_opt.link + " exists and is not a symlink: not replacing it");
        const std::string tmp = m_opt.link + ".tmp" + std::to_string(::getpid());
        ::unlink(tmp.c_str());
        if (::symlink(m_slaveName.c_str(), tmp.c_str()) != 0)
            return FailErrno("cannot create link " + tmp);
        if (::rename(tmp.c_str(), m_opt.link.c_str()) != 0) {
            ::unlink(tmp.c_str());
            return FailErrno("cannot publish link " + m_opt.link);
        }
        m_linkPublished = true;
        return true;
    }

    void RemoveLink() {
        if (m_linkPublished) {
            // Only our own link: another simulator may have taken the name over.
            char target[4096];
            const ssize_t n = ::readlink(m_opt.link.c_str(), target, sizeof target - 1);
            if (n >= 0 && std::string(target, static_cast<size_t>(n)) == m_slaveName)
                ::unlink(m_opt.link.c_str());
            m_linkPublished = false;
        }
    }

    void Cleanup() {
        m_master.Reset();
        m_slave.Reset();
        RemoveLink();
        if (m_fifoCreated) {
            m_control.Reset();
            ::unlink(m_opt.control.c_str());
            m_fifoCreated = false;
        }
    }

    // Returns false when the command asks the simulator to end.
    bool Command(const std::string& raw) {
        std::string line = raw;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') return true;
        line.erase(0, first);
        Log("CTL " + line);
        const size_t sp = line.find(' ');
        const std::string verb = line.substr(0, sp);
        const std::string args = sp == std::string::npos ? std::string() : line.substr(sp + 1);
        std::string error;
        if (verb == "quit") return false;
        if (verb == "clear") {
            m_fault.reset();
        } else if (verb == "fault") {
            Fault f;
            if (ParseFault(args, f, error))
                m_fault = f; // a new fault replaces the previous one
            else
                Log("ERR " + error);
        } else if (verb == "set") {
            if (!m_profile.Set(args, error)) Log("ERR " + error);
        } else if (verb == "unplug") {
            Unplug();
        } else if (verb == "replug") {
            Replug();
        } else if (m_line.Command(verb, args, error)) {
            if (!error.empty()) Log("ERR " + error);
        } else {
            Log("ERR unknown command '" + verb +
                "' (fault, clear, set, unplug, replug, echo, device, rate, quit)");
        }
        return true;
    }

    // Reads what a control source holds; false when a command ends the run.
    bool ReadCommands(int fd, std::string& partial, bool& eof) {
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            eof = true;
            return true;
        }
        if (n < 0) return true;
        partial.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
            const std::string line = partial.substr(0, nl);
            partial.erase(0, nl + 1);
            if (!Command(line)) return false;
        }
        if (partial.size() > 4096) partial.clear(); // no line is that long
        return true;
    }

    void OnRequest(const uint8_t* p, size_t n, const Request& req) {
        Log("REQ " + Hex(p, n));
        const auto answer = m_profile.Answer(req);
        const Fault* fault = nullptr;
        Fault current;
        AnswerPlan profilePlan; // a device the profile does not know stays silent
        if (answer) {
            // The profile's fault for this request, unless a control command
            // has given one, which wins.
            const std::optional<Fault> scheduled = m_profile.CountRequest(req);
            if (m_fault) {
                current = *m_fault;
                fault = &current;
                if (!m_fault->forever && --m_fault->left == 0) m_fault.reset();
            } else if (scheduled) {
                current = *scheduled;
                fault = &current;
            }
            profilePlan =
                PlanAnswer(*answer, fault, m_line.ReplyDelay(req.addr, m_opt.replyDelayMs));
        }
        const AnswerPlan plan = m_line.Shape(p, n, req, std::move(profilePlan), m_opt.replyDelayMs);
        if (!answer && plan.writes.empty()) return;
        // At a line rate the request was on the wire for its own length
        // before the device could have taken it in.
        const long now = NowMs() + static_cast<long>(ByteUs() * static_cast<int64_t>(n) / 1000);
        if (plan.silent || plan.hangup) {
            Due d;
            d.kind = plan.silent ? DueKind::Silent : DueKind::Hangup;
            d.tag = FaultName(fault->kind);
            m_due.emplace(now + plan.eventAtMs, std::move(d));
        }
        if (!plan.writes.empty()) {
            const long at = now + plan.writes.front().atMs;
            m_due.emplace(at, Due{DueKind::Write, std::string(), plan.writes, 0});
        }
    }

    void ReadLine() {
        uint8_t buf[512];
        for (;;) {
            const ssize_t n = ::read(m_master.Get(), buf, sizeof buf);
            if (n <= 0) return;
            m_lastInputMs = NowMs();
            termios far{};
            const unsigned long farBaud = m_slave && ::tcgetattr(m_slave.Get(), &far) == 0
                                              ? BaudOfSpeed(cfgetospeed(&far))
                                              : 0;
            if (!m_line.HearsAt(farBaud, m_opt.baud)) {
                // At another rate the bytes arrive as garbage, never as a request.
                Log("BAD " + Hex(buf, static_cast<size_t>(n)) + " (sent at " +
                    std::to_string(farBaud) + " baud, the line runs at " +
                    std::to_string(m_opt.baud) + ")");
                continue;
            }
            m_scanner.Feed(
                buf, static_cast<size_t>(n),
                [this](const uint8_t* p, size_t len, const Request& r) { OnRequest(p, len, r); },
                [this](const uint8_t* p, size_t len) { Log("BAD " + Hex(p, len)); });
        }
    }

    // Returns false when a hang-up fault ends the run.
    bool RunDue() {
        const long now = NowMs();
        while (!m_due.empty() && m_due.begin()->first <= now) {
            Due d = std::move(m_due.begin()->second);
            m_due.erase(m_due.begin());
            if (d.kind == DueKind::Hangup) {
                Log("ANS - hangup");
                return false;
            }
            if (d.kind == DueKind::Silent) {
                Log("ANS - silence");
                continue;
            }
            const TimedWrite& w = d.writes[d.next];
            const long sent = NowMs(); // the next gap counts from here
            if (!w.logTag.empty()) {
                const Bytes& shown = w.logBytes.empty() ? w.bytes : w.logBytes;
                Log("ANS " + Hex(shown.data(), shown.size()) +
                    (w.logTag == "-" ? "" : " " + w.logTag));
            }
            if (m_out.size() + w.bytes.size() > kMaxPendingOutput) {
                Log("ERR nobody reads the line: answer dropped");
            } else {
                Queue(w.bytes);
            }
            if (++d.next < d.writes.size()) {
                const long at = sent + d.writes[d.next].atMs;
                m_due.emplace(at, std::move(d));
            }
        }
        return true;
    }

    // Bytes to send; at a line rate each one reaches the far end one byte
    // time after the one before it, or after it was queued on an idle line.
    void Queue(const Bytes& bytes) {
        m_out.insert(m_out.end(), bytes.begin(), bytes.end());
        if (ByteUs() == 0) return;
        int64_t at = NowUs();
        if (!m_outDueUs.empty() && m_outDueUs.back() > at) at = m_outDueUs.back();
        for (size_t i = 0; i < bytes.size(); ++i) {
            at += ByteUs();
            m_outDueUs.push_back(at);
        }
    }

    void Flush() {
        if (!m_master) {
            m_out.clear();
            m_outDueUs.clear();
            return;
        }
        while (!m_out.empty()) {
            size_t due = m_out.size();
            if (ByteUs() != 0) {
                const int64_t now = NowUs();
                due = 0;
                while (due < m_outDueUs.size() && m_outDueUs[due] <= now)
                    ++due;
                if (due == 0) return; // the next byte is still on the wire
            }
            const ssize_t n = ::write(m_master.Get(), m_out.data(), due);
            if (n <= 0) return; // full: poll tells when it drains
            m_out.erase(m_out.begin(), m_out.begin() + n);
            if (ByteUs() != 0) m_outDueUs.erase(m_outDueUs.begin(), m_outDueUs.begin() + n);
        }
    }

    // The line goes away as an unplugged adapter does: the far end sees a
    // hang-up and the link disappears; answers still due are lost.
    void Unplug() {
        if (!m_master) return;
        m_master.Reset();
        m_slave.Reset();
        RemoveLink();
        m_out.clear();
        m_outDueUs.clear();
        m_due.clear();
        m_scanner.DropPending([](const uint8_t*, size_t) {});
        Log("LINE down");
    }

    // A new terminal under the same link, as a replugged adapter.
    void Replug() {
        if (m_master) return;
        if (!OpenPty() || !PublishLink()) {
            Log("ERR cannot plug the line in again");
            m_master.Reset();
            m_slave.Reset();
            return;
        }
        Log("LINE up " + m_slaveName);
    }

    // Microseconds until the next thing is due, or -1 for none.
    int64_t TimeoutUs() const {
        int64_t t = -1;
        const int64_t now = NowUs();
        auto sooner = [&t](int64_t at) { t = t < 0 ? at : std::min(t, at); };
        if (!m_due.empty()) sooner(std::max<int64_t>(0, m_due.begin()->first * 1000 - now));
        if (m_scanner.HasPending())
            sooner(std::max<int64_t>(0, (m_lastInputMs + kStaleInputMs) * 1000 - now));
        if (!m_outDueUs.empty()) sooner(std::max<int64_t>(0, m_outDueUs.front() - now));
        return t;
    }

    int Loop() {
        sigset_t waitMask;
        ::sigprocmask(SIG_SETMASK, nullptr, &waitMask);
        ::sigdelset(&waitMask, SIGTERM);
        ::sigdelset(&waitMask, SIGINT);
        std::string stdinPartial, fifoPartial;
        bool stdinOpen = true;
        for (;;) {
            if (g_stopSignal) {
                Log(std::string("STOP ") + (g_stopSignal == SIGINT ? "SIGINT" : "SIGTERM"));
                return 0;
            }
            pollfd fds[3] = {};
            nfds_t count = 0;
            const int masterIdx = static_cast<int>(count);
            // Unplugged, the slot stays (a negative descriptor is skipped);
            // at a line rate output waits for its time, not for room.
            const bool wantOut = !m_out.empty() && ByteUs() == 0;
            fds[count++] = {m_master ? m_master.Get() : -1,
                            static_cast<short>(POLLIN | (wantOut ? POLLOUT : 0)), 0};
            int fifoIdx = -1, stdinIdx = -1;
            if (m_control) {
                fifoIdx = static_cast<int>(count);
                fds[count++] = {m_control.Get(), POLLIN, 0};
            }
            if (stdinOpen) {
                stdinIdx = static_cast<int>(count);
                fds[count++] = {STDIN_FILENO, POLLIN, 0};
            }
            const int64_t timeout = TimeoutUs();
            timespec ts{static_cast<time_t>(timeout / 1000000),
                        static_cast<long>(timeout % 1000000) * 1000L};
            const int r = ::ppoll(fds, count, timeout < 0 ? nullptr : &ts, &waitMask);
            if (r < 0 && errno != EINTR) {
                Log(std::string("ERR poll: ") + std::strerror(errno));
                return 1;
            }
            if (r < 0) continue;
            // Commands first: one written before a request must apply to it.
            if (fifoIdx >= 0 && (fds[fifoIdx].revents & POLLIN)) {
                bool eof = false;
                if (!ReadCommands(m_control.Get(), fifoPartial, eof)) return 0;
            }
            if (stdinIdx >= 0 && (fds[stdinIdx].revents & POLLIN)) {
                bool eof = false;
                if (!ReadCommands(STDIN_FILENO, stdinPartial, eof)) return 0;
                if (eof) stdinOpen = false; // stdin closed: the FIFO still serves
            } else if (stdinIdx >= 0 && fds[stdinIdx].revents) {
                stdinOpen = false;
            }
            if (m_master && (fds[masterIdx].revents & POLLIN)) ReadLine();
            if (m_scanner.HasPending() && NowMs() - m_lastInputMs >= kStaleInputMs)
                m_scanner.DropPending(
                    [this](const uint8_t* p, size_t len) { Log("BAD " + Hex(p, len)); });
            if (!RunDue()) return 0; // Cleanup closes the master, then removes the link
            Flush();
        }
    }

    Options m_opt;
    std::chrono::steady_clock::time_point m_start;
    Profile m_profile;
    Fd m_log, m_master, m_slave, m_control;
    std::string m_slaveName;
    bool m_linkPublished = false;
    bool m_fifoCreated = false;
    RequestScanner m_scanner;
    long m_lastInputMs = 0;
    std::optional<Fault> m_fault;
    LineBehaviour m_line;
    std::multimap<long, Due> m_due;
    Bytes m_out;
    std::vector<int64_t> m_outDueUs; // at a line rate: when each byte of m_out arrives
};

} // namespace
} // namespace upssim

int main(int argc, char** argv) {
    upssim::Options opt;
    bool done = false;
    const int usage = upssim::ParseOptions(argc, argv, opt, done);
    if (usage != cli::kExitOk || done) return usage;
    std::signal(SIGPIPE, SIG_IGN);
    // Stop signals are only taken while waiting in ppoll, so none is lost
    // between a check of the flag and the wait.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    struct sigaction sa {};
    sa.sa_handler = upssim::OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    upssim::Simulator sim(opt);
    return sim.Run();
}
