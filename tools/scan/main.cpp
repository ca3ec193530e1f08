// zorwex-scan: finds the UPS cabinets on a line, their power modules and
// PDUs, tells the exchange settings they take safely, and writes their
// configuration. It opens the line with the driver's own serial layer and
// exchanges, and never edits Module.ini.
#include "analysis.h"
#include "cli.h"
#include "console.h"
#include "report.h"
#include "scan.h"
#include "site_options.h"
#include "std_streams.h"
#include "writer.h"

#include <csignal>
#include <cstdio>
#include <string>

namespace {

// Prefixes the messages on standard error and is handed to the cli helpers and to
// WriteConfiguration, so that their messages can carry the same name. The help text spells the
// name out by itself.
constexpr const char* kProgram = "zorwex-scan";
// Returned by Run when at least one device was found but the line, a device, an interruption or a
// failure text gives cause for a warning. With no device the status is cli::kExitFailure, however
// many warnings there are. The help text states the number too, so the two change together.
constexpr int kExitWarnings = 3;

// The ranges, defaults and rates in this text are written by hand. A change to kNumberOptions, to
// kCommonRates or to the defaults in ScanOptions needs the same change here.
const char* const kHelp =
    "usage: zorwex-scan --port COMn|PATH [--baud N|auto] [--parity P] [--data-bits N]\n"
    "                   [--stop-bits N] [--devices XX-YY] [--modules XX-YY] [--pdus XX-YY]\n"
    "                   [--stop-after N] [--timeout MS] [--pacing MS] [--reads N]\n"
    "                   [--json | --settings]\n"
    "                   [--write --equip N [--dsn NAME] [--device XX] [--replace]]\n"
    "Finds the UPS cabinets on a serial line: every device address of the range\n"
    "with code 01 (and 04), then each device's power modules (code 02) and PDUs\n"
    "(code 05) from the start of their ranges, past gaps, until the range ends\n"
    "or --stop-after addresses in a row stay silent. Prints a table per device,\n"
    "the exchange settings its answers make safe, and warnings.\n"
    "\n"
    "  --port COMn|PATH    the port, as an equip row's com_adr names it (required)\n"
    "  --baud N|auto       line rate (default 9600); auto: the fastest of 115200,\n"
    "                      57600, 38400, 19200, 9600, 4800, 2400 and 1200 at which a\n"
    "                      device of --devices sends a valid frame (each rate tried\n"
    "                      costs a sweep of the range)\n"
    "  --parity P          N none, O odd, E even, M mark, S space; or the equip\n"
    "                      row's F, T, E, M, B (default none)\n"
    "  --data-bits N       5 to 8 (default 8)\n"
    "  --stop-bits N       1 or 2 (default 1)\n"
    "  --devices XX-YY     device addresses to probe (default 00-FF; XX alone: one)\n"
    "  --modules XX-YY     module sub-addresses (default 00-1F)\n"
    "  --pdus XX-YY        PDU sub-addresses (default B0-BF)\n"
    "  --stop-after N      silent sub-addresses in a row that end a range (default 4)\n"
    "  --timeout MS        longest wait for an answer's first byte (default 150)\n"
    "  --pacing MS         least gap before a request (default 200, the driver's);\n"
    "                      a device's units are asked at the shortest pacing of\n"
    "                      0, 20, 50, 100 ms it took in 20 exchanges in a row\n"
    "  --reads N           answers per code read to the line's silence (default 2)\n"
    "  --json              the findings as JSON on standard output\n"
    "  --settings          the port's Module.ini section on standard output\n"
    "  --write             write each device's equip row and point tables, in one\n"
    "                      transaction (nothing is written on any failure)\n"
    "  --equip N           the first device's equipment number (the next get N+1...)\n"
    "  --dsn NAME          ODBC data source (default: MODULE MDB)\n"
    "  --device XX         write only the device at address XX\n"
    "  --replace           replace an existing equip row and its point tables\n"
    "  --help              show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "A device is one that sends a valid frame of its own to code 01; echoes, noise\n"
    "and other devices' answers never are. Progress goes to standard error;\n"
    "Ctrl-C (or a closed terminal) stops and reports what was found.\n"
    "Exit status: 0 devices found; 1 nothing found, or the port or the data\n"
    "source cannot be used; 2 bad usage; 3 devices found, with warnings.\n";

// A volatile sig_atomic_t is what a signal handler may portably write. FindRate polls it and Scan
// receives it. It is not set back to 0, so a stop during the rate search still counts in the code
// after it.
volatile std::sig_atomic_t g_stop = 0;
// Sets the flag and does nothing else, because closing the port or printing is not allowed inside
// a handler. The running loop sees the flag and returns, and Run then closes the port and restores
// its settings.
extern "C" void OnStop(int) {
    g_stop = 1;
}

// A closed terminal (SIGHUP) stops the scan as Ctrl-C does, so that the
// port's settings are put back either way.
void SetStopSignals(void (*handler)(int)) {
    // Run calls this twice: with OnStop once the port is open, and with SIG_DFL after the settings
    // are back. A Ctrl-C during the reports or the write therefore ends the program at once.
    std::signal(SIGINT, handler);
    std::signal(SIGTERM, handler);
#ifdef SIGHUP
    // The Windows C runtime does not define SIGHUP, hence the guard.
    std::signal(SIGHUP, handler);
#endif
}

// Filled by ParseCommandLine and read by Run, which takes it as const. A member whose option is
// not given keeps its default.
struct Request {
    scan::ScanOptions scan;
    bool json = false;
    bool settings = false;
    scan::WriteRequest write;
    // Kept apart from write.firstEquip because --equip is also accepted without --write: the text
    // report then shows that number in its configuration lines instead of N.
    bool haveEquip = false;
    // Set together with write.onlyDevice. It serves the check that --device comes with --write.
    bool haveDevice = false;
    // When set, line.baud in the request serves just for the first open of the port. FindRate puts
    // the rate it finds into Run's own copy of the options.
    bool autoBaud = false; // --baud auto
};

// Gives 0 to 15, or -1 for another character, which ParseHexByte tests before it combines two
// digits.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Takes exactly two digits with no prefix: "B0" gives 11 * 16 + 0 = 176, while "5" and "0x5" are
// refused. On false, out keeps its earlier value.
bool ParseHexByte(const std::string& text, uint8_t& out) {
    if (text.size() != 2 || HexDigit(text[0]) < 0 || HexDigit(text[1]) < 0) return false;
    out = static_cast<uint8_t>(HexDigit(text[0]) * 16 + HexDigit(text[1]));
    return true;
}

// Splits at the first dash. "10" alone gives the range 10-10 and "B0-BF" gives its two ends, while
// "20-10" is refused as descending and "10-20-30" because "20-30" is not two digits. out is
// assigned on success alone, so a refused text leaves the default range in place.
bool ParseRange(const std::string& text, scan::AddressRange& out) {
    const size_t dash = text.find('-');
    uint8_t a = 0, b = 0;
    if (dash == std::string::npos) {
        if (!ParseHexByte(text, a)) return false;
        out = {a, a};
        return true;
    }
    if (!ParseHexByte(text.substr(0, dash), a) || !ParseHexByte(text.substr(dash + 1), b) || b < a)
        return false;
    out = {a, b};
    return true;
}

// The equip row's parity text for a letter of either spelling.
bool ParseParity(const std::string& text, std::string& out) {
    if (text.size() != 1) return false;
    // The result is in the equip row's spelling, which the port and the row both receive: N and F
    // give F, O and T give T, S and B give B, while E and M are the same in both spellings.
    switch (text[0]) {
    case 'N':
    case 'n':
    case 'F':
    case 'f':
        out = "F";
        return true;
    case 'O':
    case 'o':
    case 'T':
    case 't':
        out = "T";
        return true;
    case 'E':
    case 'e':
        out = "E";
        return true;
    case 'M':
    case 'm':
        out = "M";
        return true;
    case 'S':
    case 's':
    case 'B':
    case 'b':
        out = "B";
        return true;
    default:
        return false;
    }
}

// The options that take a whole number: its range, what the message says it
// needs, and where it goes.
struct NumberOption {
    const char* name;
    // The bounds also protect the casts in the setters: 4000000 fits a uint32_t, 8 fits a uint8_t
    // and 256 fits an int. A wider range needs a look at the type of the target.
    long long low, high;
    const char* want;
    // A plain function pointer, so the lambdas of the table can't capture anything; all they need
    // comes in through the request and the number.
    void (*set)(Request& r, long long n);
};

// A new whole-number option needs a row here, its name in kValued and its line in kHelp. The rows
// hold the range and the wording of the error, so the parsing loop needs no change.
const NumberOption kNumberOptions[] = {
    {"--baud", 50, 4000000, "auto or a rate from 50 to 4000000",
     [](Request& r, long long n) { r.scan.line.baud = static_cast<uint32_t>(n); }},
    {"--data-bits", 5, 8, "5, 6, 7 or 8",
     [](Request& r, long long n) { r.scan.line.dataBits = static_cast<uint8_t>(n); }},
    {"--stop-bits", 1, 2, "1 or 2",
     [](Request& r, long long n) { r.scan.line.stopBits = static_cast<uint8_t>(n); }},
    {"--stop-after", 1, 256, "a count from 1 to 256",
     [](Request& r, long long n) { r.scan.stopAfter = static_cast<int>(n); }},
    {"--timeout", 1, 60000, "milliseconds from 1 to 60000",
     [](Request& r, long long n) { r.scan.replyTimeoutMs = static_cast<uint32_t>(n); }},
    {"--pacing", 0, 1000, "milliseconds from 0 to 1000",
     [](Request& r, long long n) { r.scan.pacingMs = static_cast<uint32_t>(n); }},
    {"--reads", 0, 16, "a count from 0 to 16",
     [](Request& r, long long n) { r.scan.reads = static_cast<int>(n); }},
};

// The walk hands each option to the lambda, which stores it in r. Rules between options are
// checked after the walk, so their order on the command line doesn't matter. A status other than
// kExitOk, or done set by the walk, makes main return without opening the port.
int ParseCommandLine(int argc, char** argv, Request& r, bool& done) {
    bool havePort = false;
    cli::SiteOptions site; // --equip, --dsn
    cli::OptionSet set(kProgram, kHelp);
    set.isFlag = [](const std::string& option) {
        return option == "--json" || option == "--settings" || option == "--write" ||
               option == "--replace";
    };
    // Lists the names of kNumberOptions again, with the site options and those handled one by one
    // in the lambda below.
    set.isValued = [](const std::string& option) {
        static const char* const kValued[] = {
            "--port",    "--baud",    "--parity", "--data-bits",  "--stop-bits",
            "--devices", "--modules", "--pdus",   "--stop-after", "--timeout",
            "--pacing",  "--reads",   "--equip",  "--dsn",        "--device"};
        for (const char* k : kValued)
            if (option == k) return true;
        return false;
    };
    const int status = cli::WalkOptions(
        argc, argv, set, done, [&](const std::string& option, const std::string* given) -> int {
            // A null value marks a flag. Flags can't fail, so this branch returns kExitOk in every
            // case.
            if (given == nullptr) {
                if (option == "--json") r.json = true;
                if (option == "--settings") r.settings = true;
                if (option == "--write") r.write.enabled = true;
                if (option == "--replace") r.write.replace = true;
                return cli::kExitOk;
            }
            const std::string& value = *given;
            int taken = cli::kExitOk;
            // TakeSiteOption deals with the options kept in site and leaves its verdict in taken,
            // which is passed on so that a refused value ends the walk.
            if (cli::TakeSiteOption(kProgram, option, value, site, taken)) {
                // The "or" keeps the mark when another site option follows --dsn. Run needs to
                // tell a source that was named from the default, because its suggested commands
                // repeat --dsn just in the first case.
                r.write.dataSourceGiven = r.write.dataSourceGiven || option == "--dsn";
                return taken;
            }
            // Must stand before the number loop: the --baud row there takes numbers and would
            // refuse "auto" as a bad value.
            if (option == "--baud" && value == "auto") {
                r.autoBaud = true;
                return cli::kExitOk;
            }
            for (const NumberOption& o : kNumberOptions) {
                if (option != o.name) continue;
                long long n = 0;
                if (!cli::ParseNumber(value, o.low, o.high, n))
                    return cli::BadValue(kProgram, option, o.want, value);
                o.set(r, n);
                return cli::kExitOk;
            }
            scan::LineOptions& line = r.scan.line;
            if (option == "--port") {
                if (value.empty()) return cli::UsageError(kProgram, "--port needs a port name");
                line.port = value;
                havePort = true;
            } else if (option == "--parity") {
                if (!ParseParity(value, line.parity))
                    return cli::BadValue(kProgram, option,
                                         "N, O, E, M or S (or the equip row's F, T, E, M, B)",
                                         value);
            } else if (option == "--devices" || option == "--modules" || option == "--pdus") {
                // Binds to the range the option names, so that one parse and one message serve all
                // three.
                scan::AddressRange& range = option == "--devices"   ? r.scan.devices
                                            : option == "--modules" ? r.scan.modules
                                                                    : r.scan.pdus;
                if (!ParseRange(value, range))
                    return cli::BadValue(kProgram, option,
                                         "XX-YY or XX in hexadecimal, XX not above YY", value);
            } else if (option == "--device") {
                if (!ParseHexByte(value, r.write.device))
                    return cli::BadValue(kProgram, option, "two hexadecimal digits", value);
                r.write.onlyDevice = true;
                r.haveDevice = true;
            }
            return cli::kExitOk;
        });
    // Leaves before the checks below, so that a call the walk has already completed isn't refused
    // for want of --port.
    if (status != cli::kExitOk || done) return status;
    r.write.dataSource = site.dsn;
    r.haveEquip = !site.equips.empty();
    // The site options keep a list of equipment numbers, of which the last one is used here.
    if (r.haveEquip) r.write.firstEquip = site.equips.back();
    if (!havePort) return cli::UsageError(kProgram, "--port is required");
    if (r.json && r.settings)
        return cli::UsageError(kProgram, "--json and --settings exclude each other");
    if (r.write.enabled && !r.haveEquip)
        return cli::UsageError(kProgram, "--write needs --equip N");
    // --equip and --dsn are not refused without --write, since the text report puts them in the
    // commands it suggests.
    if (!r.write.enabled && (r.write.replace || r.haveDevice))
        return cli::UsageError(kProgram, "--replace and --device go with --write");
    return cli::kExitOk;
}

// A progress line that rewrites itself on a terminal; plain lines, fewer of
// them, when standard error is a file or a pipe.
class Progress final : public scan::ProgressSink {
  public:
    explicit Progress(bool terminal) : m_terminal(terminal) {}

    void Sweep(uint8_t addr, int index, int total, int found, uint64_t leftMs) override {
        // The time left is rounded up to whole seconds: 1 ms shows as 1 s and 2001 ms as 3 s, and
        // 0 s appears just when the estimate is 0.
        const std::string text = "probing device " + scan::Hex2(addr) + " (" +
                                 std::to_string(index) + " of " + std::to_string(total) + "), " +
                                 std::to_string(found) + " found, about " +
                                 std::to_string((leftMs + 999) / 1000) + " s left";
        if (m_terminal)
            Show(text);
        else if (index == 1 || index % 32 == 0)
            std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
    }

    // The meaning of sub depends on what: a code for "reading", milliseconds for "pacing", a
    // sub-address in the general case, and unused for "settings". The wrapping in std::string
    // matters, as == on two char pointers would compare addresses and not text.
    void Mapping(uint8_t addr, const char* what, uint8_t sub) override {
        if (!m_terminal) return;
        std::string text = "device " + scan::Hex2(addr) + ": ";
        if (std::string(what) == "reading")
            text += "reading code " + scan::Hex2(sub) + " answers";
        else if (std::string(what) == "pacing")
            text += "exchanges at a pacing of " + std::to_string(sub) + " ms";
        else if (std::string(what) == "settings")
            text += "code 04";
        else
            text += std::string(what) + " " + scan::Hex2(sub);
        Show(text);
    }

    // Counts the valid answers alone, because the lists can hold others too. The progress line is
    // cleared first, so that this lasting line doesn't start over its remains.
    void Found(const scan::DeviceFinding& d) override {
        int modules = 0, pdus = 0;
        for (const scan::Answer& a : d.modules)
            modules += a.Valid() ? 1 : 0;
        for (const scan::Answer& a : d.pdus)
            pdus += a.Valid() ? 1 : 0;
        Clear();
        std::fprintf(stderr, "%s: device %s answers: %d module(s), %d PDU(s)\n", kProgram,
                     scan::Hex2(d.address).c_str(), modules, pdus);
    }

    void Finished() override { Clear(); }

  private:
    void Show(const std::string& text) {
        // Cut to 78 characters to fit an 80-column row. The carriage return goes back to the start
        // of the current row, so a wrapped line would leave its upper part on the screen.
        std::string line = text.substr(0, 78);
        const size_t width = line.size();
        // Spaces cover the tail of a longer text before it: after 40 characters, a text of 30 gets
        // 10 spaces. m_shown then takes 30, the width without the padding.
        if (width < m_shown) line.append(m_shown - width, ' ');
        m_shown = width;
        std::fprintf(stderr, "\r%s", line.c_str());
        std::fflush(stderr);
    }
    void Clear() {
        // A width of 0 means that no progress text stands on the row, so repeated calls print
        // nothing. Otherwise the row is blanked and the cursor returned to its start for the next
        // message.
        if (!m_terminal || m_shown == 0) return;
        std::fprintf(stderr, "\r%s\r", std::string(m_shown, ' ').c_str());
        m_shown = 0;
    }
    bool m_terminal;
    // Width of the progress text now on the row; Show sets it and Clear puts it back to 0.
    size_t m_shown = 0;
};

// The rates --baud auto tries, fastest first.
constexpr uint32_t kCommonRates[] = {115200, 57600, 38400, 19200, 9600, 4800, 2400, 1200};

// --baud auto: the fastest of the common rates at which a device of the
// range sends a valid frame to code 01. At a wrong rate no byte forms one,
// so each rate tried costs a sweep of the range until the first answer.
bool FindRate(CComPort& port, scan::Line& line, scan::ScanOptions& options) {
    // The first value is the larger of the reply timeout and the pacing, so the wait is not
    // shorter than the gap between requests. With the defaults of 150 and 200 ms, both values are
    // 200.
    const scan::Timing timing{options.replyTimeoutMs > options.pacingMs ? options.replyTimeoutMs
                                                                        : options.pacingMs,
                              options.pacingMs};
    // Collects the rates that were swept without an answer, for the last message. A rate the port
    // refuses is skipped before it gets here.
    std::string tried;
    for (uint32_t rate : kCommonRates) {
        if (g_stop) return false;
        // The new rate is set while the port is closed and takes hold with the EnsureOpen that
        // follows.
        port.Close();
        port.m_nBaud = static_cast<int32_t>(rate);
        // A refused rate isn't fatal here, unlike the first open in Run: adapters differ in the
        // rates they take, so the next one is tried.
        if (!port.EnsureOpen()) {
            std::fprintf(stderr, "%s: %u baud: the port does not take it\n", kProgram, rate);
            continue;
        }
        std::fprintf(stderr, "%s: trying %u baud at %s-%s\n", kProgram, rate,
                     scan::Hex2(options.devices.first).c_str(),
                     scan::Hex2(options.devices.last).c_str());
        // The counter is an int because a uint8_t would wrap from FF to 00 and the loop would not
        // end when the range reaches FF.
        for (int a = options.devices.first; a <= options.devices.last && !g_stop; ++a) {
            const scan::Answer answer = line.Ask(static_cast<uint8_t>(a), 0x01, 0, true, timing);
            if (!line.LineOpen()) return false;
            // A valid frame from a device other than the one asked counts too: bytes that form a
            // frame prove the rate, whoever sent them. The message then names the sender from
            // answer.from.
            if (answer.Valid() || answer.from >= 0) {
                std::fprintf(
                    stderr, "%s: %u baud: device %s sent a valid frame\n", kProgram, rate,
                    scan::Hex2(static_cast<uint8_t>(answer.Valid() ? a : answer.from)).c_str());
                options.line.baud = rate;
                return true;
            }
        }
        tried += (tried.empty() ? "" : ", ") + std::to_string(rate);
    }
    std::fprintf(stderr,
                 "%s: no device at %s-%s sent a valid frame at any rate tried (%s baud): check "
                 "the parity, the wiring and the adapter\n",
                 kProgram, scan::Hex2(options.devices.first).c_str(),
                 scan::Hex2(options.devices.last).c_str(), tried.c_str());
    return false;
}

// Works in a fixed order: save the line's settings, open, scan, close, restore, report, write. The
// port is thus given back before any report is printed or any table written. The return value is
// the program's exit status.
int Run(const Request& r) {
    scan::ScanResult result;
    result.options = r.scan;
    const scan::LineOptions& l = r.scan.line;

    CComPort port;
    port.m_strPort = l.port;
    port.m_nBaud = static_cast<int32_t>(l.baud);
    port.m_strParity = l.parity;
    port.m_byDataBits = l.dataBits;
    port.m_byStopBits = l.stopBits;
    port.m_nTimeOut = l.readTimeOut;
    port.m_timing.pacingMs = r.scan.pacingMs;
    port.m_timing.replyTimeoutMs = r.scan.replyTimeoutMs;
    port.m_serial.m_strPort = l.port; // for the device path before the port opens
    result.devicePath = port.m_serial.DevicePath();

    // Saved before EnsureOpen, because that open puts the scan's own line settings on the port.
    scan::SavedLine saved;
    bool busy = false;
    // Only busy is looked at. A device that can't be read for another reason goes on to
    // EnsureOpen, whose failure carries the text to print.
    saved.Save(result.devicePath, busy);
    if (!busy && !port.EnsureOpen()) {
        const OpenFailure& f = port.m_serial.LastOpenFailure();
        // The port can also turn out to be held at the open itself, so its error code is tested as
        // well and leads to the same message.
        busy = scan::IsBusyError(f.osError);
        if (!busy) {
            std::string text = "port " + l.port + " (" + result.devicePath + "): " + f.what;
            // A code of 0 means the failure has no system error to explain, so just the port
            // layer's own text is shown.
            if (f.osError != 0) text += ": " + SystemErrorText(f.osError);
            std::fprintf(stderr, "%s: %s; check %s\n", kProgram, text.c_str(), f.check.c_str());
            return cli::kExitFailure;
        }
    }
    if (busy) {
        std::fprintf(stderr,
                     "%s: port %s (%s) is in use by another program (a host polling it?): "
                     "the scan does not share a line; stop that program or scan another port\n",
                     kProgram, l.port.c_str(), result.devicePath.c_str());
        return cli::kExitFailure;
    }

    // From here until the handlers are reset, a stop signal sets a flag instead of ending the
    // process, so control still reaches Close and Restore.
    SetStopSignals(OnStop);
    Progress progress(scan::ErrorIsTerminal());
    scan::Prober prober(port);
    // A copy, since the request is const and FindRate writes the rate it finds into the options.
    scan::ScanOptions options = r.scan;
    bool rateFound = true;
    if (r.autoBaud) {
        rateFound = FindRate(port, prober, options);
        // The reports take the line's settings from result.options, so the rate found must be
        // stored there or they would show the default.
        result.options = options;
    }
    if (rateFound) scan::Scan(prober, options, progress, g_stop, result);
    // Reached after a full scan, a stopped one and a failed rate search alike, so each of these
    // gives the port back. The port is closed before Restore puts the old settings on it.
    port.Close();
    std::string why;
    // A failed restore is told on standard error and doesn't change the exit status.
    if (!saved.Restore(why))
        std::fprintf(stderr, "%s: warning: the earlier settings of %s were not put back: %s\n",
                     kProgram, result.devicePath.c_str(), why.c_str());
    SetStopSignals(SIG_DFL);

    // Without a rate nothing was scanned, so no report is printed, not even with --json, and the
    // status is a failure.
    if (!rateFound) {
        if (g_stop) std::fprintf(stderr, "%s: interrupted while the rate was sought\n", kProgram);
        return cli::kExitFailure;
    }
    // A summary refers to its finding by pointer, so result.devices must not grow, shrink or be
    // moved while the summaries are in use.
    std::vector<scan::DeviceSummary> summaries;
    for (const scan::DeviceFinding& d : result.devices)
        summaries.push_back(scan::Summarise(d, r.scan));
    const scan::LineAdvice advice = scan::Advise(summaries);
    bool warnings = !result.lineWarnings.empty();
    for (const scan::DeviceSummary& d : summaries)
        warnings = warnings || !d.warnings.empty();
    if (result.interrupted) warnings = true;

    // Settled before the reports because JsonReport prints it. No device outranks warnings; a
    // stopped scan that found a device gives kExitWarnings, since an interruption was counted as a
    // warning above.
    int status = cli::kExitOk;
    if (summaries.empty())
        status = cli::kExitFailure;
    else if (warnings || !result.failureText.empty())
        status = kExitWarnings;

    if (r.json) {
        std::fputs(scan::JsonReport(result, summaries, advice, status).c_str(), stdout);
    } else if (r.settings) {
        // Standard output carries the section alone, ready to be redirected into a file, so the
        // warnings go to standard error. With no device it stays empty.
        if (!summaries.empty()) std::fputs(scan::SettingsSection(result, advice).c_str(), stdout);
        for (const std::string& w : result.lineWarnings)
            std::fprintf(stderr, "%s: warning: %s\n", kProgram, w.c_str());
        for (const scan::DeviceSummary& d : summaries)
            for (const std::string& w : d.warnings)
                std::fprintf(stderr, "%s: warning: %s\n", kProgram, w.c_str());
    } else {
        scan::ConfigureHint hint;
        // A negative number makes the report print N in place of an equipment number.
        hint.firstEquip = r.haveEquip ? r.write.firstEquip : -1;
        if (r.write.dataSourceGiven) hint.dataSource = r.write.dataSource;
        std::fputs(scan::TextReport(result, summaries, advice, hint).c_str(), stdout);
    }
    if (result.interrupted)
        std::fprintf(stderr,
                     "%s: interrupted: the addresses after the last one probed were not "
                     "scanned\n",
                     kProgram);
    if (!result.failureText.empty())
        std::fprintf(stderr, "%s: %s\n", kProgram, result.failureText.c_str());
    // TextReport stops before its warnings when there is no device, so they are printed here.
    if (summaries.empty()) {
        if (!r.settings) // --settings has told them already
            for (const std::string& w : result.lineWarnings)
                std::fprintf(stderr, "%s: warning: %s\n", kProgram, w.c_str());
        // The two messages part silence from noise: with no line warning nothing was heard,
        // otherwise something came that did not count as a device's own valid frame.
        if (result.lineWarnings.empty())
            std::fprintf(stderr,
                         "%s: nothing answered at any device address %s-%s on %s: check the "
                         "line settings, the wiring and the port\n",
                         kProgram, scan::Hex2(r.scan.devices.first).c_str(),
                         scan::Hex2(r.scan.devices.last).c_str(), scan::LineText(result).c_str());
        else
            std::fprintf(stderr,
                         "%s: no device at %s-%s on %s answered with a valid frame of its own "
                         "(its address, the code asked, checksum and end byte): see the warnings; "
                         "check the line settings, the adapter and the wiring\n",
                         kProgram, scan::Hex2(r.scan.devices.first).c_str(),
                         scan::Hex2(r.scan.devices.last).c_str(), scan::LineText(result).c_str());
        if (r.write.enabled) std::fprintf(stderr, "%s: --write wrote nothing\n", kProgram);
        return cli::kExitFailure;
    }
    // Checked after the report, so the findings of a stopped scan are still shown. The status
    // becomes a failure in place of kExitWarnings, because the write that was asked for did not
    // happen.
    if (r.write.enabled && result.interrupted) {
        // A cabinet cut short would get tables for the units probed so far.
        std::fprintf(stderr, "%s: the scan was interrupted, so --write wrote nothing\n", kProgram);
        return cli::kExitFailure;
    }
    if (r.write.enabled) {
        // A failed write returns its own status. After a good one the scan's status stands, so
        // warnings still show in the exit code.
        const int written = scan::WriteConfiguration(r.write, result, summaries, kProgram);
        if (written != cli::kExitOk) return written;
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // Comes first because ParseCommandLine can already print the help or an error.
    cli::PrepareOutput();
    Request request;
    bool done = false;
    const int rc = ParseCommandLine(argc, argv, request, done);
    if (rc != cli::kExitOk || done) return rc;
    return Run(request);
}
