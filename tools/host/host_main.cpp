// zorwex-host: a stand-in for the host monitoring platform. It loads the
// driver, starts it with a project-information text, polls the points that
// the equipment point tables list for the chosen equipments, prints every
// answer and stops the driver again. The exit statuses are in the help text.
#include "cli.h"
#include "connections.h"
#include "driver_module.h"
#include "entry_types.h"
#include "equip_driver.h"
#include "gbk_text.h"
#include "host_block.h"
#include "number_text.h"
#include "odbc.h"
#include "point_scale.h"
#include "point_tables.h"
#include "site_options.h"
#include "std_streams.h"
#include "system_log.h"
#include "tool_platform.h"
#include "tools/common/json_text.h"
#include "tools/host/host_check.h"
#include "tools/host/host_points.h"
#include "ups_model.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kProgram = "zorwex-host";

// Beyond the shared 0, 1 and 2: some reads gave a value and some did not,
// or InitDrv reported a failure while reads still gave values.
constexpr int kExitPartial = 3;

using host::CommandGroup;
using host::kAnalogTable;
using host::kDigitalTable;
using host::kTemplateTables;
using host::Point;
using host::Scaled;

// The site options (--library, --project-path, --dsn, --equip, --interval)
// as every tool over a site takes them; --project-path becomes the project
// text.
struct Options : cli::SiteOptions {
    std::string projectInfo; // GBK
    bool projectInfoGiven = false;
    int cycles = 1; // 0: until stopped
    int capacity = 8;
    bool json = false;
    bool version = false;
    bool check = false;   // --check: the configuration check instead of a run
    bool probe = false;   // --probe: the check with one exchange per equipment
    bool noPorts = false; // --no-ports: the check without opening the ports
    std::string model;    // --model FILE: the UPS model's names and units
};

struct Equipment : tool_points::EquipmentPoints {
    explicit Equipment(tool_points::EquipmentPoints points) : EquipmentPoints(std::move(points)) {}
    // From this driver's equip row, for the closing hint; empty without one.
    std::string address, port;
    mutable long valid = 0;  // reads of this run that gave a value
    mutable long silent = 0; // reads whose exchange failed (status 2)
    // With --model: what each row means, by row (analog, then digital).
    // An index into binding.points, -1 for a row the model does not map.
    std::vector<int> analogMeaning, digitalMeaning;
    ups_model::Binding binding;
};

// One tally serves the whole run, analog and digital reads together. The three status counts plus
// otherStatus add up to reads, and Run derives both the summary line and the exit status from it.
struct Tally {
    long reads = 0;
    long byStatus[3] = {0, 0, 0};
    long otherStatus = 0;

    // Statuses 0 to 2 index the array directly, so the range test must come first. Anything else,
    // such as the -1 that the poll functions preset, goes to otherStatus and still counts as a
    // read, which keeps AllValid false.
    void Count(int32_t status) {
        ++reads;
        if (status >= 0 && status <= 2)
            ++byStatus[status];
        else
            ++otherStatus;
    }
    // The reads > 0 test matters for an empty tally: without it 0 == 0 would count a run with no
    // reads as fully successful.
    bool AllValid() const { return reads > 0 && reads == byStatus[1]; }
};

void Help() {
    std::printf("usage: zorwex-host [--library PATH] [--project-info TEXT | --project-path DIR]\n"
                "                   [--dsn NAME] [--equip N]... [--cycles N] [--interval MS]\n"
                "                   [--capacity N] [--json [--model FILE]]\n"
                "       zorwex-host --check [--probe] [--no-ports] [--library PATH]\n"
                "                   [--project-path DIR] [--dsn NAME] [--equip N]...\n"
                "                   [--model FILE]\n"
                "Loads the driver as the host platform does, calls InitDrv, polls the points\n"
                "of the point tables (analog YC, then the digital YX of the same command)\n"
                "and calls FreeDrv.\n"
                "\n"
                "  --library PATH       driver to load (default: %s beside this program,\n"
                "                       else the installed one)\n"
                "  --project-info TEXT  project information handed to InitDrv\n"
                "                       (default: the project demo in the current directory)\n"
                "  --project-path DIR   the project demo in DIR (the trace goes to DIR/BINR);\n"
                "                       for shells that cannot pass GBK text to a Windows program\n"
                "  --dsn NAME           data source of the point tables (default: MODULE MDB)\n"
                "  --equip N            equipment number to poll, repeatable (default: every\n"
                "                       equipment that has rows in the point tables)\n"
                "  --cycles N           polling cycles, 0 until stopped (default 1)\n"
                "  --interval MS        pause between cycles (default 0)\n"
                "  --capacity N         message slots offered to InitDrv, 0 to 255 (default 8)\n"
                "  --json               one JSON object per point read on stdout, for scripts;\n"
                "                       everything else goes to stderr\n"
                "  --model FILE         the UPS model (JSON): with --json each point read also\n"
                "                       gives its variable, value in the variable's unit, flag\n"
                "                       or alarm; with --check the model is checked against\n"
                "                       the point tables (default: the installed %s)\n"
                "  --check              check the site instead of polling it: Module.ini, the\n"
                "                       data source, this driver's equip rows, the point\n"
                "                       tables, the ports and the trace folder, one line per\n"
                "                       problem with what to do; no exchange on the line\n"
                "  --probe              with --check: one 01 request per equipment (reply\n"
                "                       time-out 500 ms), naming each address that stays silent\n"
                "  --no-ports           with --check: do not open the ports (a copy of a site\n"
                "                       on a machine without its serial devices)\n"
                "  --help               show this help and exit\n"
                "  --version            show the version of this program and of the driver\n"
                "\n"
                "Exit status: 0 every read gave a value (status 1); 1 nothing did, or the run\n"
                "could not start (driver, point tables, no points); 2 bad usage; 3 some\n"
                "reads gave no value, or InitDrv reported a failure. A stop (SIGTERM, SIGINT)\n"
                "with --cycles 0 exits 0. --check: 0 nothing found, 3 warnings only, 1 errors.\n",
                DriverModule::FileName(), ups_model::kInstalledFileName);
}

// 0 when the command line is usable, else the status after a message.
int ParseOptions(int argc, char** argv, Options& opt, bool& done) {
    static const std::map<std::string, bool Options::*> flags = {{"--version", &Options::version},
                                                                 {"--json", &Options::json},
                                                                 {"--check", &Options::check},
                                                                 {"--probe", &Options::probe},
                                                                 {"--no-ports", &Options::noPorts}};
    cli::OptionSet set(kProgram, Help);
    set.isFlag = [](const std::string& option) { return flags.count(option) != 0; };
    set.isValued = [](const std::string& option) {
        static const std::set<std::string> valued = {"--project-info", "--cycles", "--capacity",
                                                     "--model"};
        return cli::IsSiteOption(option) || valued.count(option) != 0;
    };
    const int status = cli::WalkOptions(
        argc, argv, set, done, [&](const std::string& arg, const std::string* given) -> int {
            if (given == nullptr) {
                opt.*(flags.at(arg)) = true;
                return cli::kExitOk;
            }
            const std::string& value = *given;
            int taken = cli::kExitOk;
            if (cli::TakeSiteOption(kProgram, arg, value, opt, taken)) {
                if (taken != cli::kExitOk || arg != "--project-path") return taken;
                // Only the directory crosses the command line; the keys are GBK
                // literals, so no code-page conversion of the shell's text is
                // needed.
                opt.projectInfo = std::string("工程名:demo|工程路径:") + value + "|";
                opt.projectInfoGiven = true;
                // A folder that is not there gives no error from the driver:
                // its trace just never appears. Under Wine a name outside the
                // code page of the locale arrives changed, which looks the same.
                if (IsDirectory(value)) return cli::kExitOk;
                std::fprintf(stderr,
                             "%s: cannot find the project folder \"%s\" (the driver writes its "
                             "trace to its BINR folder); check the path. A name with characters "
                             "outside the system's code page reaches the program changed: under "
                             "Wine, set LC_ALL to an installed locale of that code page (for "
                             "Chinese names zh_CN.UTF-8, see locale -a).\n",
                             kProgram, GbkToUtf8(ArgumentToGbk(value.c_str())).c_str());
                return cli::kExitFailure;
            }
            bool ok = true;
            const char* want = "";
            if (arg == "--project-info") {
                opt.projectInfo = ArgumentToGbk(value.c_str());
                opt.projectInfoGiven = true;
            } else if (arg == "--cycles") {
                ok = cli::ParseInt(value, 0, 1000000000, opt.cycles);
                want = "a number of cycles (0 until stopped)";
            } else if (arg == "--model") {
                opt.model = value;
                ok = !value.empty();
                want = "a model file";
            } else if (arg == "--capacity") {
                ok = cli::ParseInt(value, 0, 255, opt.capacity);
                want = "a number from 0 to 255";
            }
            return ok ? cli::kExitOk : cli::BadValue(kProgram, arg, want, value);
        });
    if (status != cli::kExitOk || done) return status;
    if (opt.probe) opt.check = true;
    if (opt.noPorts && !opt.check) return cli::UsageError(kProgram, "--no-ports goes with --check");
    if (opt.check && opt.json) return cli::UsageError(kProgram, "--check prints no JSON");
    if (!opt.model.empty() && !opt.check && !opt.json)
        return cli::UsageError(kProgram, "--model goes with --json or --check");
    return cli::kExitOk;
}

// Version display, polling and the check all take their list from here, so they look in the same
// places in the same order. Callers use front() without testing for an empty list and so depend on
// at least one candidate.
std::vector<std::string> LibraryCandidates(const Options& opt) {
    return DriverModule::Candidates(opt.library, ExecutableDir());
}

// The release text the driver file carries, or empty.
std::string DriverVersion(const std::string& path) {
    // Searches the raw bytes of the file instead of loading the library, so the version can be
    // shown even for a driver that does not load. Binary mode keeps the bytes unchanged on
    // Windows.
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::string();
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::string mark = ZORWEX_VERSION_MARK_PREFIX;
    const size_t at = bytes.find(mark);
    if (at == std::string::npos) return std::string();
    const size_t from = at + mark.size();
    const size_t end = bytes.find('\0', from);
    // The version runs from the end of the mark to the next NUL, at most 64 bytes. With from at
    // 1008 and the NUL at 1013 it is 5 bytes long. Without a NUL the length is 0, and the caller
    // reports that there is no version mark.
    return bytes.substr(from, std::min<size_t>(end == std::string::npos ? 0 : end - from, 64));
}

void PrintVersions(const Options& opt) {
    cli::PrintVersion(kProgram);
    const std::string path = DriverModule::FirstPresent(LibraryCandidates(opt));
    if (!path.empty()) {
        const std::string v = DriverVersion(path);
        std::printf("driver %s: %s\n", path.c_str(), v.empty() ? "no version mark" : v.c_str());
        return;
    }
    std::printf("driver: not found (%s)\n", LibraryCandidates(opt).front().c_str());
}

// Writes to stderr whatever the mode, so warnings never mix with the JSON lines, and leaves the
// exit status alone. The text is passed as an argument, not as the format, because it may hold
// names from the database that contain a percent sign.
void Warn(const std::string& text) {
    std::fprintf(stderr, "%s: warning: %s\n", kProgram, text.c_str());
}

// What makes reads of an equipment answer status 0 although the driver and
// the line are fine: no equip row for this driver, no "#" point to fetch a
// group's response, digital points without an analog group to read from.
void WarnAboutEquipment(const Equipment& e, const std::map<int, std::string>& equipDrivers,
                        bool equipReadable, const std::string& driverName) {
    // Without points there will be no reads, so the remaining warnings, which explain failing
    // reads, would have no subject.
    if (e.analog.empty() && e.digital.empty()) {
        Warn("equipment " + e.numberText + " has no points in " + kAnalogTable + " or " +
             kDigitalTable + "; generate them with zorwex-points --equip " + e.numberText);
        return;
    }
    // When the equip query failed, the map may be empty or incomplete, so equipReadable silences
    // both warnings instead of blaming every equipment. The second condition may dereference row
    // only because the first has already taken the case of a missing one.
    const auto row = equipDrivers.find(e.number);
    if (equipReadable && row == equipDrivers.end())
        Warn("equipment " + e.numberText +
             " has no row in the equip table: the driver answers its reads with status 0");
    else if (equipReadable && row->second != driverName)
        Warn("the equip row of equipment " + e.numberText + " names the driver \"" + row->second +
             "\", not " + driverName +
             " (the driver matches the text exactly, letter case too): this driver does not "
             "serve it");
    // Indexing creates an entry as false, and one '#' anywhere in the group makes it true for
    // good: points without, with and without '#' give false, true, true. The mere presence of a
    // key also matters, as the digital check below uses it to tell which groups have analog
    // points.
    std::map<std::string, bool> analogGroups; // group -> has a "#" point
    for (const Point& p : e.analog) {
        bool& triggered = analogGroups[CommandGroup(p.command)];
        triggered = triggered || p.command.find('#') != std::string::npos;
    }
    for (const auto& g : analogGroups)
        if (!g.second)
            Warn("equipment " + e.numberText + ": no analog point of command " + g.first +
                 " carries '#', so its response is never requested: its points read whatever "
                 "the equipment's buffer for that code holds (0 if never filled; for a 02_XX or "
                 "05_XX group another module's bytes) with status 1 while the equipment's latest "
                 "exchange succeeded, status 0 after a failed one; mark the group's first point "
                 "with '#'");
    // A set, so a group with many digital points is warned about once. The test uses count because
    // indexing the map would add the very group whose absence is being looked for.
    std::set<std::string> orphans;
    for (const Point& p : e.digital)
        if (!analogGroups.count(CommandGroup(p.command))) orphans.insert(CommandGroup(p.command));
    for (const std::string& g : orphans)
        Warn("equipment " + e.numberText + ": the digital points of command " + g +
             " have no analog points of that command to read their response from");
}

// The equipments to poll with their points, in point-number order, and the
// warnings about what they lack.
std::vector<Equipment> ReadEquipments(const Options& opt, const std::string& projectText,
                                      const std::string& driverName) {
    // Errors from connecting or from reading the point tables are not caught in this function.
    // They reach Run, which reports them, calls FreeDrv and gives up, since nothing can be polled
    // without points.
    odbc::Connection conn;
    // As the driver's loader connects after InitDrv with the same text.
    conn.Open(tool_db::DriverConnectText(opt.dsn, projectText));
    std::vector<Equipment> list;
    for (tool_points::EquipmentPoints& e :
         tool_points::ReadEquipmentPoints(conn, opt.dsn, opt.equips))
        list.emplace_back(std::move(e));

    // The rows that name this equipment's number, as the driver finds them.
    std::map<int, std::string> equipDrivers;
    // Filled only from rows that name this driver, unlike equipDrivers, which also remembers
    // foreign rows. An equipment missing here keeps an empty address and port, and
    // NameSilentEquipments takes that to mean it has no row.
    std::map<int, std::pair<std::string, std::string>> addresses; // equip_id, com_adr
    bool equipReadable = true;
    // The equip table has its own handler because polling does not depend on it. A failure here
    // costs only the warnings and the address hint, and the points already read are still
    // returned.
    try {
        odbc::Statement st(conn);
        st.ExecDirect("SELECT equip_no, drv, equip_id, com_adr FROM equip");
        while (st.Fetch()) {
            const int number = LeadingDecimal(st.GetText(1).c_str());
            // The driver selects its rows by this exact text.
            const std::string drv = st.GetText(2);
            const std::string id = st.GetText(3);
            const std::string port = st.GetText(4);
            auto it = equipDrivers.find(number);
            // The first row of a number is kept until one naming this driver replaces it, and
            // later foreign rows change nothing. If equipment 3 has rows for A.DLL, ZORWEX.DLL and
            // B.DLL, the entry ends as ZORWEX.DLL, so the wrong-driver warning appears only when
            // none of its rows matches.
            if (it == equipDrivers.end() || drv == driverName) equipDrivers[number] = drv;
            if (drv == driverName && !addresses.count(number)) addresses[number] = {id, port};
        }
    } catch (const odbc::OdbcError& e) {
        equipReadable = false;
        Warn(std::string("the equip table of data source \"") + opt.dsn +
             "\" cannot be read: " + e.what());
    }
    // Runs after the whole equip table has been read, because a later row may still name this
    // driver for a number first seen with another one.
    for (Equipment& e : list) {
        WarnAboutEquipment(e, equipDrivers, equipReadable, driverName);
        const auto row = addresses.find(e.number);
        if (row != addresses.end()) {
            e.address = row->second.first;
            e.port = row->second.second;
        }
    }

    // Polling does not use the template tables, so an empty or unreadable one gives only a warning
    // and the list is returned all the same.
    for (const char* table : kTemplateTables) {
        const tool_points::TableRows rows = tool_points::RowsOf(conn, table);
        if (rows == tool_points::TableRows::None)
            Warn(std::string("the template table ") + table +
                 " is empty: the point tables cannot be regenerated");
        else if (rows == tool_points::TableRows::Unreadable)
            Warn(std::string("the template table ") + table +
                 " is missing: the point tables cannot be regenerated (zorwex-points, the "
                 "parameter dialog)");
    }
    return list;
}

// Lines that are not point reads: on stdout, or on stderr under --json so
// that stdout stays one JSON object per line.
FILE* g_report = stdout;

void PrintMessages(const HostBlock& block) {
    const std::vector<std::string> messages = block.Messages();
    for (size_t i = 0; i < messages.size(); ++i)
        std::fprintf(g_report, "InitDrv message %zu: %s\n", i + 1, GbkToUtf8(messages[i]).c_str());
}

// UTC with milliseconds, e.g. 2024-05-01T08:30:00.125Z.
std::string TimeNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Seconds and milliseconds both come from the single reading in now, so they cannot fall on
    // different sides of a second. For the example above the count is 1714552200125, and the
    // remainder by 1000 is the 125 after the point.
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    // gmtime returns a pointer to storage that the C library reuses, so the fields are formatted
    // at once and the pointer is not kept.
    const std::tm* utc = std::gmtime(&seconds);
    char text[40] = "";
    if (utc) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", utc);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03ldZ", text, ms);
    return out;
}

// Carries one result of either kind to PrintJson. The text pointer refers to a string inside the
// Point, not to a copy, so a Reading must not outlive the equipment list.
struct Reading {
    const char* kind; // "YC" or "YX"
    int32_t status;
    double raw;
    // Set only for kStatusValid. The numbers are filled in even when it is false, so a consumer
    // has to test it before using raw or value.
    bool hasValue;
    double value;            // engineering value (the raw value when unscaled)
    const std::string* text; // the digital state's text, if any
};

// The model's meaning of one read: its variable in the variable's unit, and
// whether its flag or alarm is active.
std::string MeaningJson(const Equipment& e, const ups_model::BoundPoint& bp, const Reading& r) {
    const ups_model::PointMap& map = e.binding.model.points[bp.entry];
    std::string j;
    if (bp.group != ups_model::Group::Cabinet)
        j += ",\"group\":\"" + std::string(ups_model::GroupName(bp.group)) +
             "\",\"index\":" + tool_json::JsonString(bp.index);
    if (!map.variable.empty()) {
        j += ",\"variable\":" + tool_json::JsonString(map.variable);
        if (bp.analog) {
            j += ",\"variable_value\":" +
                 (r.hasValue ? tool_json::JsonNumber(
                                   tool_points::EngineeringValue(bp.scale, r.raw) * map.factor)
                             : "null");
            j += ",\"variable_unit\":" + tool_json::JsonString(map.unit);
        } else if (r.hasValue && (r.raw == 0 || r.raw == 1)) {
            j += ",\"variable_value\":" + tool_json::JsonString(bp.text[r.raw == 1 ? 1 : 0]);
        } else {
            j += ",\"variable_value\":null";
        }
    }
    const std::string active =
        r.hasValue
            ? (static_cast<int>(r.raw) == map.when && (r.raw == 0 || r.raw == 1) ? "true" : "false")
            : "null";
    if (!map.flag.empty())
        j += ",\"flag\":" + tool_json::JsonString(map.flag) + ",\"active\":" + active;
    if (!map.alarm.empty())
        j += ",\"alarm\":" + tool_json::JsonString(map.alarm) +
             (map.flag.empty() ? ",\"active\":" + active : std::string());
    return j;
}

void PrintJson(const Equipment& e, const Point& p, int cycle, const Reading& r) {
    std::string line = "{\"cycle\":" + std::to_string(cycle) + ",\"equip\":" + e.numberText +
                       ",\"kind\":\"" + r.kind + "\",\"point\":" + std::to_string(p.number) +
                       ",\"name\":" + tool_json::JsonString(GbkToUtf8(p.name)) +
                       ",\"command\":" + tool_json::JsonString(GbkToUtf8(p.command)) +
                       ",\"status\":" + std::to_string(r.status);
    line += ",\"raw\":" + (r.hasValue ? tool_json::JsonNumber(r.raw) : "null");
    line += ",\"value\":" + (r.hasValue ? tool_json::JsonNumber(r.value) : "null");
    if (!p.unit.empty()) line += ",\"unit\":" + tool_json::JsonString(GbkToUtf8(p.unit));
    if (r.hasValue && r.text && !r.text->empty())
        line += ",\"text\":" + tool_json::JsonString(GbkToUtf8(*r.text));
    const std::vector<int>& meaning = p.analog ? e.analogMeaning : e.digitalMeaning;
    const std::vector<Point>& rows = p.analog ? e.analog : e.digital;
    const size_t row = static_cast<size_t>(&p - rows.data());
    if (row < meaning.size() && meaning[row] >= 0)
        line += MeaningJson(e, e.binding.points[static_cast<size_t>(meaning[row])], r);
    line += ",\"time\":\"" + TimeNow() + "\"}\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

void PollAnalog(const Options& opt, GetYCFn getYC, const Equipment& e, const Point& p, int cycle,
                Tally& tally) {
    YcValue v{-1, 0.0f};
    getYC(e.numberText.c_str(), p.command.c_str(), p.cmdParam.c_str(), &v);
    tally.Count(v.status);
    if (v.status == kStatusValid) ++e.valid;
    if (v.status == kStatusExchangeFailed) ++e.silent;
    const bool valid = v.status == kStatusValid;
    const double raw = static_cast<double>(v.value);
    const bool scaled = Scaled(p);
    const double eng = tool_points::EngineeringValue(p, raw);
    if (opt.json) {
        PrintJson(e, p, cycle, {"YC", v.status, raw, valid, eng, nullptr});
        return;
    }
    std::printf("cycle %d equip %d YC %d %s", cycle, e.number, p.number, GbkToUtf8(p.name).c_str());
    if (valid) {
        std::printf(" = %.6g", raw);
        if (scaled) std::printf(" (%.6g)", eng);
        if (!p.unit.empty()) std::printf(" %s", GbkToUtf8(p.unit).c_str());
    } else {
        std::printf(" = -");
    }
    std::printf(" status %d\n", v.status);
    // A read may take seconds: its line is shown at once, also in a file.
    std::fflush(stdout);
}

void PollDigital(const Options& opt, GetYXFn getYX, const Equipment& e, const Point& p, int cycle,
                 Tally& tally) {
    YxValue v{-1, 0};
    getYX(e.numberText.c_str(), p.command.c_str(), p.cmdParam.c_str(), &v);
    tally.Count(v.status);
    if (v.status == kStatusValid) ++e.valid;
    if (v.status == kStatusExchangeFailed) ++e.silent;
    const bool valid = v.status == kStatusValid;
    const std::string* text = v.value == 0 ? &p.status0 : v.value == 1 ? &p.status1 : nullptr;
    if (opt.json) {
        PrintJson(e, p, cycle, {"YX", v.status, double(v.value), valid, double(v.value), text});
        return;
    }
    std::printf("cycle %d equip %d YX %d %s", cycle, e.number, p.number, GbkToUtf8(p.name).c_str());
    if (valid) {
        std::printf(" = %d", v.value);
        if (text && !text->empty()) std::printf(" (%s)", GbkToUtf8(*text).c_str());
    } else {
        std::printf(" = -");
    }
    std::printf(" status %d\n", v.status);
    // A read may take seconds: its line is shown at once, also in a file.
    std::fflush(stdout);
}

// The equipment's points in the host's order (host::PollOrder).
void PollEquipment(const Options& opt, GetYCFn getYC, GetYXFn getYX, const Equipment& e, int cycle,
                   Tally& tally) {
    // Each step says which of the two lists it means and gives the index in that list, so the same
    // index can occur once for each. A stop request is looked at between reads: one already under
    // way finishes and is counted, and the rest of the equipment is skipped.
    for (const host::PollStep& step : host::PollOrder(e.analog, e.digital)) {
        if (StopRequested()) return;
        if (step.analog)
            PollAnalog(opt, getYC, e, e.analog[step.index], cycle, tally);
        else
            PollDigital(opt, getYX, e, e.digital[step.index], cycle, tally);
    }
}

// Whether InitDrv said that the port did not open, in its own words.
bool PortFailedAtInit(const std::vector<std::string>& initMessages, const std::string& port) {
    const std::string text = "端口:" + port + "初始化出错！";
    return std::find(initMessages.begin(), initMessages.end(), text) != initMessages.end();
}

// The equipments that gave no value in the whole run, with where the driver
// looked for them and what the reads tell: a UPS that stayed silent, or a
// port that never opened, where the UPS was never asked.
void NameSilentEquipments(const std::vector<Equipment>& equips,
                          const std::vector<std::string>& initMessages) {
    for (const Equipment& e : equips) {
        if (e.valid > 0 || (e.analog.empty() && e.digital.empty())) continue;
        if (e.address.empty() && e.port.empty()) {
            std::fprintf(stderr,
                         "%s: equipment %s never answered: this driver has no equip row for it\n",
                         kProgram, e.numberText.c_str());
            continue;
        }
        const std::string who = "equipment " + e.numberText + " (address " + GbkToUtf8(e.address) +
                                " on port " + GbkToUtf8(e.port) + ")";
        if (e.silent > 0)
            std::fprintf(stderr,
                         "%s: %s never answered: check its equip_id against the UPS's bus "
                         "address, the line settings and the cable\n",
                         kProgram, who.c_str());
        else if (PortFailedAtInit(initMessages, e.port))
            std::fprintf(stderr,
                         "%s: %s gave no value: its port did not open (InitDrv's message and the "
                         "driver's line above say why), so nothing was sent to the UPS\n",
                         kProgram, who.c_str());
        else
            std::fprintf(stderr,
                         "%s: %s gave no value, though no exchange with it failed (every read "
                         "status 0): see the warnings and the driver's lines above\n",
                         kProgram, who.c_str());
    }
}

void BindModel(const ups_model::Model& model, Equipment& e) {
    e.binding = ups_model::Bind(model, e.analog, e.digital);
    e.analogMeaning.assign(e.analog.size(), -1);
    e.digitalMeaning.assign(e.digital.size(), -1);
    for (size_t i = 0; i < e.binding.points.size(); ++i) {
        const ups_model::BoundPoint& bp = e.binding.points[i];
        (bp.analog ? e.analogMeaning : e.digitalMeaning)[bp.row] = static_cast<int>(i);
    }
}

// A pause that a stop request ends early.
void Pause(int ms) {
    // The steady clock keeps the pause independent of changes to the system time. Sleeping in
    // slices of at most 50 ms bounds the delay before a stop is noticed, while a pause of 10 ms
    // still sleeps only 10.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!StopRequested() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 50)));
}

int Run(const Options& opt) {
    const std::string path = DriverModule::FirstPresent(LibraryCandidates(opt));
    if (path.empty()) {
        std::string tried;
        for (const std::string& candidate : LibraryCandidates(opt))
            tried += (tried.empty() ? "" : ", ") + candidate;
        std::fprintf(stderr,
                     "%s: the driver is not there (looked for %s); give it with --library\n",
                     kProgram, tried.c_str());
        return cli::kExitFailure;
    }
    DriverModule driver;
    PollingEntries entries;
    std::string why;
    if (!LoadForPolling(path, driver, entries, why)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
        return cli::kExitFailure;
    }
    const InitDrvFn initDrv = entries.initDrv;
    const GetYCFn getYC = entries.getYC;
    const GetYXFn getYX = entries.getYX;
    const FreeDrvFn freeDrv = entries.freeDrv;

    // A bad model stops the run before the driver touches a line.
    ups_model::Model model;
    try {
        if (!opt.model.empty()) model = ups_model::LoadModel(opt.model);
    } catch (const ups_model::ModelError& e) {
        std::fprintf(stderr, "%s: the UPS model cannot be used:\n%s\n", kProgram, e.what());
        return cli::kExitFailure;
    }

    std::string info = opt.projectInfo;
    if (!opt.projectInfoGiven) info = std::string("工程名:demo|工程路径:") + CurrentDir() + "|";
    HostBlock block(info, static_cast<uint8_t>(opt.capacity));

    InstallStopHandler();
    initDrv(0, block.Param());
    std::fprintf(g_report, "InitDrv result %d, %d message(s)\n", block.Result(), block.Count());
    PrintMessages(block);
    const std::vector<std::string> initMessages = block.Messages();
    const bool initOk = block.Result() == kInitOk;

    std::vector<Equipment> equips;
    try {
        equips = ReadEquipments(opt, info, DriverNameFromPath(path));
    } catch (const std::exception& e) {
        std::fprintf(stderr,
                     "%s: cannot read the point tables %s and %s from the data source \"%s\": %s\n",
                     kProgram, kAnalogTable, kDigitalTable, opt.dsn.c_str(), e.what());
        freeDrv();
        return cli::kExitFailure;
    }
    if (!opt.model.empty())
        for (Equipment& e : equips)
            BindModel(model, e);
    size_t points = 0;
    for (const Equipment& e : equips)
        points += e.analog.size() + e.digital.size();
    if (points == 0) {
        std::fprintf(stderr,
                     "%s: no points to poll: the point tables of data source \"%s\" hold no row "
                     "for %s; generate them with zorwex-points\n",
                     kProgram, opt.dsn.c_str(),
                     opt.equips.empty() ? "any equipment" : "the equipments asked for");
        freeDrv();
        return cli::kExitFailure;
    }

    Tally tally;
    for (int cycle = 1; (opt.cycles == 0 || cycle <= opt.cycles) && !StopRequested(); ++cycle) {
        if (cycle > 1 && opt.intervalMs > 0) Pause(opt.intervalMs);
        for (const Equipment& e : equips)
            PollEquipment(opt, getYC, getYX, e, cycle, tally);
        std::fflush(stdout);
    }
    std::fprintf(g_report, "summary: %ld read(s), status 1: %ld, status 0: %ld, status 2: %ld",
                 tally.reads, tally.byStatus[1], tally.byStatus[0], tally.byStatus[2]);
    if (tally.otherStatus) std::fprintf(g_report, ", other: %ld", tally.otherStatus);
    std::fprintf(g_report, "\n");
    std::fprintf(g_report, "FreeDrv result %d\n", freeDrv());
    std::fflush(stdout);
    NameSilentEquipments(equips, initMessages);

    // A service is stopped this way: the reads that failed on the way are
    // in the output and the log, not in the status of a stop asked for.
    if (opt.cycles == 0 && StopRequested()) return cli::kExitOk;
    if (tally.byStatus[1] == 0) {
        std::fprintf(stderr,
                     "%s: no read gave a value (status 1); see the InitDrv messages and the "
                     "driver's system-log lines above, and the trace\n",
                     kProgram);
        return cli::kExitFailure;
    }
    if (!initOk || !tally.AllValid()) return kExitPartial;
    return cli::kExitOk;
}

// The site as this program would run it: the same project folder, data
// source and driver file.
int Check(const Options& opt) {
    host::CheckOptions c;
    c.dsn = opt.dsn;
    c.equips = opt.equips;
    c.ports = !opt.noPorts;
    c.probe = opt.probe;
    c.projectPath = CurrentDir();
    if (opt.projectInfoGiven) {
        // The driver's own reading of the project text gives the folder.
        const std::string key = "工程路径:";
        const size_t at = opt.projectInfo.find(key);
        if (at != std::string::npos) {
            const size_t from = at + key.size();
            c.projectPath = opt.projectInfo.substr(from, opt.projectInfo.find('|', from) - from);
        }
    }
    const std::vector<std::string> candidates = LibraryCandidates(opt);
    c.driverName = DriverNameFromPath(candidates.front());
    c.model = opt.model;
    c.modelGiven = !opt.model.empty();
    if (!c.modelGiven) {
        // The installed model, where this program is an installed one.
        const std::string installed = ups_model::InstalledModelPath(ExecutableDir());
        if (std::ifstream(installed).good()) c.model = installed;
    }
    return host::RunCheck(c);
}

} // namespace

int main(int argc, char** argv) {
    cli::PrepareOutput();
    Options opt;
    bool done = false;
    const int rc = ParseOptions(argc, argv, opt, done);
    // Covers both a bad command line and a request that the option walk has already served, for
    // which done is set and rc is the status to exit with.
    if (rc != cli::kExitOk || done) return rc;
    // Tested before the check, so --version together with --check only prints the versions. The
    // status is 0 even when no driver is found.
    if (opt.version) {
        PrintVersions(opt);
        return cli::kExitOk;
    }
    if (opt.check) return Check(opt);
    // Has to happen before Run, whose first report line follows InitDrv. PrintJson writes to
    // stdout directly and is not affected by the switch.
    if (opt.json) g_report = stderr;
    // Switched on before the driver is loaded, so that log lines from InitDrv are shown as well.
    // The closing message of Run refers the user to them.
    ShowSystemLogOnStderr();
    return Run(opt);
}
