// zorwex-trace: reads the driver's frame trace as exchanges and points, and
// turns a site's trace into a simulator profile that answers as its UPS did.
#include "cli.h"
#include "connections.h"
#include "decoder.h"
#include "exchange_settings.h"
#include "gbk_text.h"
#include "points_db.h"
#include "report.h"
#include "site_profile.h"
#include "std_streams.h"
#include "trace_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// 0, 1 and 2 as in every tool; 3 when the file was read but has damaged places.
enum ExitCode {
    kExitOk = cli::kExitOk,
    kExitUnreadable = cli::kExitFailure,
    kExitUsage = cli::kExitUsage,
    kExitDamaged = 3
};

const char kUsage[] =
    "usage: zorwex-trace decode FILE [--json] [--frames] [--points DSN --equip N\n"
    "                           [--model FILE]] [--module-ini INI]\n"
    "       zorwex-trace profile FILE [--keep-faults] [--module-ini INI] > site.profile\n"
    "FILE is the driver's trace, BINR/DebugComNN.log under the project path, in\n"
    "either format (HexLog=1 or 0).\n"
    "  decode         every exchange: time, gap since the line before, the request,\n"
    "                 the answer trimmed and judged as the driver does, retries;\n"
    "                 a summary at the end\n"
    "    --json       one JSON object per exchange, then one for the summary\n"
    "    --frames     the bytes of every request and answer, not only of failures\n"
    "    --points DSN --equip N\n"
    "                 also the value each point of equipment N reads from each of\n"
    "                 its answers, with the point tables of ODBC data source DSN\n"
    "    --model FILE the UPS model (JSON): each point it maps also shows its\n"
    "                 variable, value in the variable's unit, flag or alarm\n"
    "  profile        a UPS simulator profile (zorwex-upssim --profile) with the\n"
    "                 last valid answer of every device, code and unit; hex traces only\n"
    "    --keep-faults  failures seen become simulator faults at the same request\n"
    "  --module-ini INI  the site's Module.ini: the attempts of a point read as its\n"
    "                 [ZORWEX EXCHANGE] Attempts and FailFast set them (else 4)\n"
    "  --help         show this help and exit\n"
    "  --version      show the version and exit\n"
    "Exit status: 0 done; 1 the file, the Module.ini or the data source cannot be\n"
    "read, or the file holds no trace (or, for profile, no valid answer); 2 bad\n"
    "usage; 3 done, but the file has damaged places (each reported on standard\n"
    "error with its line number).\n";

// Damaged places reported one by one; past this only counted.
constexpr long kShownDiagnostics = 20;

int Usage(const std::string& problem) {
    return cli::UsageError("zorwex-trace", problem);
}

// Writes by length rather than as a C string or a format, so percent signs and zero bytes in names
// or frames pass unchanged.
void Out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// A file name in a message or a profile comment, without line breaks.
std::string Printable(const std::string& s) {
    std::string out = s;
    // The cast keeps bytes from 0x80 up, as in Chinese or UTF-8 names, from counting as negative
    // and being replaced; only those below 0x20 become a question mark, a newline for one.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    return out;
}

// The command line as main has checked it. haveEquip tells equipment 0, a valid number, from no
// --equip at all.
struct Options {
    std::string command, file, dsn, moduleIni, model;
    bool json = false, frames = false, keepFaults = false, haveEquip = false;
    int equip = 0;
};

// Takes a whole decimal number from 0 to 2147483647. "7x" stops before its end and is refused, and
// so is an empty text. errno is cleared first because strtol sets it only on overflow. The upper
// bound matters where long has 64 bits; out is left as it was on failure.
bool ParseEquip(const char* text, int& out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || errno != 0 || v < 0 || v > 2147483647L) return false;
    out = static_cast<int>(v);
    return true;
}

// Reads the whole file through the reader; false with a message when it
// cannot be read.
bool ReadFile(const std::string& path, trace::TraceReader& reader) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "zorwex-trace: cannot read %s: %s; check the path\n",
                     Printable(path).c_str(), std::strerror(errno));
        return false;
    }
    std::vector<char> chunk(64 * 1024);
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        // The last read usually comes up short, which sets the stream's fail bit but still
        // delivers bytes: they are fed here before the loop tests the stream again.
        const std::streamsize got = in.gcount();
        if (got > 0)
            reader.Feed(reinterpret_cast<const uint8_t*>(chunk.data()), static_cast<size_t>(got));
    }
    // The normal end of the file sets eof and fail, not bad, so only a real read error gets here.
    if (in.bad()) {
        std::fprintf(stderr, "zorwex-trace: reading %s failed part-way: %s\n",
                     Printable(path).c_str(), std::strerror(errno));
        return false;
    }
    reader.Finish();
    return true;
}

// The exchange settings of the site's Module.ini, read as the driver reads
// its common section; the defaults without one. A value that the driver
// would refuse is reported here, as the driver reports it in its log.
bool ReadSiteExchange(const std::string& path, ExchangeSettings& out) {
    // Set first, so that no path, or an unreadable file, leaves the defaults in out.
    out = ExchangeSettings();
    if (path.empty()) return true;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "zorwex-trace: cannot read the Module.ini %s: %s; check the path\n",
                     Printable(path).c_str(), std::strerror(errno));
        return false;
    }
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    // A refused value gives a message and does not fail the run. The lines come in GBK and are
    // converted for standard error.
    const ExchangeKeys keys =
        ExchangeKeysOfText(content, CommonExchangeSection(), [&path](const std::string& line) {
            std::fprintf(stderr, "zorwex-trace: %s: %s\n", Printable(path).c_str(),
                         GbkToUtf8(line).c_str());
        });
    out = ResolveExchange(keys, ExchangeKeys());
    return true;
}

// Carries out one checked command. The reader cuts the file into lines, the decoder pairs them
// into exchanges, and OnExchange either prints each one at once (decode) or gathers it in
// m_profile, which is printed after the last. Results go to standard output, problems and notes to
// standard error, so the output can be sent to a file. The callbacks hold this object's address,
// so it must not be moved while Execute runs.
class Run {
  public:
    explicit Run(const Options& o) : m_opt(o), m_profile(o.keepFaults) {
        m_report.json = o.json;
        m_report.frames = o.frames;
        m_report.toUtf8 = GbkToUtf8;
    }

    // The settings, the model and the points are read before the trace, so an error there ends the
    // run before any exchange is printed. When reading the trace itself fails part-way, the
    // exchanges decoded so far are already out and the exit status is 1.
    int Execute() {
        ExchangeSettings exchange;
        if (!ReadSiteExchange(m_opt.moduleIni, exchange)) return kExitUnreadable;
        trace::Decoder decoder([this](const trace::Exchange& x) { OnExchange(x); }, exchange);
        if (m_opt.command == "decode" && m_opt.haveEquip) {
            ups_model::Model model;
            try {
                if (!m_opt.model.empty()) model = ups_model::LoadModel(m_opt.model);
            } catch (const ups_model::ModelError& e) {
                std::fprintf(stderr, "zorwex-trace: the UPS model cannot be used:\n%s\n", e.what());
                return kExitUnreadable;
            }
            try {
                m_points = trace::ReadEquipPoints(m_opt.dsn, m_opt.equip,
                                                  m_opt.model.empty() ? nullptr : &model);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "zorwex-trace: cannot read the points of equipment %d: %s\n",
                             m_opt.equip, e.what());
                return kExitUnreadable;
            }
            ListPoints();
            // points and meanings run in parallel, one meaning for each point. The report finds a
            // meaning by the address of its PointDef, the same address that PointValue::def
            // carries.
            for (size_t i = 0; i < m_points.points.size(); ++i)
                if (m_points.meanings[i].mapped)
                    m_report.meanings[&m_points.points[i]] = m_points.meanings[i];
            // Has to come before the first line is fed: an answer decoded earlier would carry no
            // points.
            decoder.SetPoints(m_points.address, m_points.points);
        }
        trace::TraceReader reader([&](const trace::TraceLine& l) { decoder.OnLine(l); },
                                  [this](const trace::Diagnostic& d) { OnDiagnostic(d); });
        if (!ReadFile(m_opt.file, reader)) return kExitUnreadable;
        // Comes after the reader has finished, since its last line may still answer a request.
        // Requests left waiting come out through OnExchange now, so the summary and the profile
        // below must wait for this.
        decoder.Finish();
        if (m_hiddenDiagnostics > 0)
            std::fprintf(stderr, "zorwex-trace: %s: %ld more damaged places not shown\n",
                         Printable(m_opt.file).c_str(), m_hiddenDiagnostics);
        // No line at all gives status 1, also when there were damaged places; status 3 is for a
        // file with at least one line read.
        if (reader.LinesRead() == 0) {
            if (reader.DamagedPlaces() == 0)
                std::fprintf(stderr,
                             "zorwex-trace: %s is empty: the driver traced nothing there "
                             "(HadLog=1 in section [LOGFILE] of Module.ini switches the trace "
                             "on)\n",
                             Printable(m_opt.file).c_str());
            else
                std::fprintf(stderr,
                             "zorwex-trace: %s holds no line of the driver's trace: a file of "
                             "another program? The trace is BINR/DebugComNN.log under the "
                             "project path\n",
                             Printable(m_opt.file).c_str());
            return kExitUnreadable;
        }
        const int status = reader.DamagedPlaces() > 0 ? kExitDamaged : kExitOk;
        if (m_opt.command == "decode") {
            Out(trace::FormatSummary(decoder.GetSummary(), reader.DamagedPlaces(), m_report));
            // Tells the user why no values appear. It is only a note: the exit status stays 0 or
            // 3.
            if (m_opt.haveEquip && m_pointAnswers == 0)
                std::fprintf(stderr,
                             "zorwex-trace: note: the trace holds no valid answer of device %s "
                             "(equipment %d), so no point values were read\n",
                             GbkToUtf8(m_points.addressText.substr(0, 2)).c_str(), m_opt.equip);
            return status;
        }
        return FinishProfile(status);
    }

  private:
    // m_pointAnswers is read only for a decode with --equip; without one m_points was never
    // filled, so the count then means nothing.
    void OnExchange(const trace::Exchange& x) {
        if (x.outcome == trace::Outcome::Valid && x.req.addr == m_points.address) ++m_pointAnswers;
        if (m_opt.command == "decode")
            Out(trace::FormatExchange(x, m_report));
        else
            m_profile.Add(x);
    }

    // Shows the first 20 damaged places and counts the rest: with 25 of them, 5 are left to the
    // closing message in Execute.
    void OnDiagnostic(const trace::Diagnostic& d) {
        if (m_shownDiagnostics == kShownDiagnostics) {
            ++m_hiddenDiagnostics;
            return;
        }
        ++m_shownDiagnostics;
        const std::string where = d.lastLineNo > d.lineNo ? "lines " + std::to_string(d.lineNo) +
                                                                "-" + std::to_string(d.lastLineNo)
                                                          : "line " + std::to_string(d.lineNo);
        std::fprintf(stderr, "zorwex-trace: %s %s: %s\n", Printable(m_opt.file).c_str(),
                     where.c_str(), d.text.c_str());
    }

    // What the decode will read, and the points that no answer can serve.
    void ListPoints() {
        long analog = 0, digital = 0;
        for (const trace::PointDef& p : m_points.points)
            ++(p.analog ? analog : digital);
        // Left out with --json, where standard output is to hold JSON objects only.
        if (!m_opt.json)
            Out("points of equipment " + std::to_string(m_opt.equip) + " " +
                GbkToUtf8(m_points.name) + " at device " +
                GbkToUtf8(m_points.addressText.substr(0, 2)) + ": " + std::to_string(analog) +
                " analog, " + std::to_string(digital) + " digital\n");
        for (const trace::PointDef& p : m_points.points) {
            const std::string problem = trace::PointProblem(p);
            if (problem.empty()) continue;
            std::fprintf(stderr, "zorwex-trace: %s %d %s never reads a value: %s\n",
                         p.analog ? "YC" : "YX", p.number, GbkToUtf8(p.name).c_str(),
                         GbkToUtf8(problem).c_str());
        }
    }

    // status is 0 or 3 as the damaged places decided, and is passed through when a profile is
    // written; without a valid answer it gives way to 1 and nothing goes to standard output.
    int FinishProfile(int status) {
        if (m_profile.AnswerCount() == 0) {
            // Both cases end the same way; the count of ASCII exchanges only picks the
            // explanation, as such a trace has to be taken anew in the other format.
            if (m_profile.AsciiExchanges() > 0)
                std::fprintf(stderr,
                             "zorwex-trace: %s is a trace in the ASCII format (HexLog=0), which "
                             "stops every frame at its first 0x00 byte: it holds no whole "
                             "answers to replay. Set HexLog=1 in section [LOGFILE] of "
                             "Module.ini, load the driver again and trace anew\n",
                             Printable(m_opt.file).c_str());
            else
                std::fprintf(stderr,
                             "zorwex-trace: %s holds no valid answer to a request: there is "
                             "nothing for the simulator to answer with\n",
                             Printable(m_opt.file).c_str());
            return kExitUnreadable;
        }
        Out(m_profile.Text(Printable(m_opt.file)));
        // On standard error, because the profile is on standard output and is usually redirected
        // to a file.
        for (const std::string& w : m_profile.Warnings())
            std::fprintf(stderr, "zorwex-trace: note: %s\n", w.c_str());
        return status;
    }

    Options m_opt;
    trace::ReportOptions m_report;
    // Must not change once Execute has filled it: the decoder, its exchanges and the report's map
    // of meanings hold pointers into points.
    trace::EquipPoints m_points;
    trace::SiteProfile m_profile;
    long m_pointAnswers = 0;
    long m_shownDiagnostics = 0;
    long m_hiddenDiagnostics = 0;
};

} // namespace

int main(int argc, char** argv) {
    cli::PrepareOutput();
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0)
        return cli::VersionAlone("zorwex-trace", argc);
    // Checked before the argument count, so that a lone --json is named as the unknown option
    // instead of bringing the message about a missing command.
    if (argc >= 2 && std::strncmp(argv[1], "--", 2) == 0)
        return Usage(std::string("unknown option ") + argv[1]);
    if (argc < 3) return Usage("a command and a trace file are needed");
    Options o;
    o.command = argv[1];
    if (o.command != "decode" && o.command != "profile")
        return Usage("unknown command \"" + o.command + "\" (decode or profile)");
    o.file = argv[2];
    bool haveDsn = false;
    // Options follow the command and the file, in any order. One that takes a value moves i on
    // past it, and the later of two equal ones wins.
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        const bool decode = o.command == "decode";
        // Except for --module-ini, an option belongs to one command. Given with the other, it
        // falls through to the last branch: --frames with profile is reported as unknown for
        // profile.
        if (decode && a == "--json") {
            o.json = true;
        } else if (decode && a == "--frames") {
            o.frames = true;
        } else if (!decode && a == "--keep-faults") {
            o.keepFaults = true;
        } else if (decode && a == "--model") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') return Usage(a + " needs a file");
            o.model = argv[++i];
        } else if (a == "--module-ini") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') return Usage(a + " needs a file");
            o.moduleIni = argv[++i];
        } else if (decode && (a == "--points" || a == "--equip")) {
            if (i + 1 >= argc) return Usage(a + " needs a value");
            const std::string v = argv[++i];
            if (a == "--points") {
                // The name goes into a connection string: nothing that would
                // end it or add a key of its own.
                if (!tool_db::IsPlainDataSourceName(v) || v.find('=') != std::string::npos)
                    return Usage("--points needs an ODBC data source name, not \"" + v + "\"");
                o.dsn = v;
                haveDsn = true;
            } else if (!ParseEquip(v.c_str(), o.equip)) {
                return Usage("--equip needs an equipment number, not \"" + v + "\"");
            } else {
                o.haveEquip = true;
            }
        } else {
            return Usage("unknown option " + a + " for " + o.command);
        }
    }
    // True when just one of the two was given, so past this line haveDsn stands for both.
    if (haveDsn != o.haveEquip) return Usage("--points DSN and --equip N go together");
    if (!o.model.empty() && !haveDsn) return Usage("--model goes with --points DSN --equip N");
    return Run(o).Execute();
}
