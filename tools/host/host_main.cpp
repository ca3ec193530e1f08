// zorwex-host: a stand-in for the host monitoring platform. It loads the
// driver, starts it with a project-information text, polls the points that
// the equipment point tables list for the chosen equipments, prints every
// answer and stops the driver again.
//
// Exit status: 0 every read gave a value; 1 bad usage or the library could
// not be loaded; 2 InitDrv reported failure; 3 some read gave no value;
// 4 the point tables could not be read.
#include "entry_types.h"
#include "odbc.h"
#include "system_log.h"
#include "tools/host/host_platform.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

enum ExitCode {
    kExitOk = 0,
    kExitUsage = 1,
    kExitInitFailed = 2,
    kExitNoValue = 3,
    kExitTables = 4,
};

constexpr const char* kAnalogTable = "UPS_ZORWEX_UPS_ANALOG_OPT";
constexpr const char* kDigitalTable = "UPS_ZORWEX_UPS_DIGIT_OPT";

struct Options {
    std::string library;
    std::string projectInfo; // GBK
    bool projectInfoGiven = false;
    std::string dsn = "MODULE MDB";
    std::vector<int> equips;
    int cycles = 1;
    int capacity = 8;
    int intervalMs = 0;
};

struct Point {
    int number = 0;
    std::string name, command, cmdParam, status0, status1, unit; // GBK
    // Scaling of an analog count to its engineering value, when the table
    // gives a range: physical = pMin + (count - cMin) * (pMax - pMin) / (cMax - cMin).
    bool scaled = false;
    double pMin = 0, cMin = 0, pMax = 0, cMax = 0;
};

struct Equipment {
    int number = 0;
    std::string numberText;
    std::vector<Point> analog, digital;
};

struct Tally {
    long reads = 0;
    long byStatus[3] = {0, 0, 0};
    long otherStatus = 0;

    void Count(int32_t status) {
        ++reads;
        if (status >= 0 && status <= 2)
            ++byStatus[status];
        else
            ++otherStatus;
    }
    bool AllValid() const { return reads == byStatus[1]; }
};

void Usage(FILE* to) {
    std::fprintf(
        to,
        "usage: zorwex-host [--library PATH] [--project-info TEXT | --project-path DIR]\n"
        "                   [--dsn NAME]\n"
        "                   [--equip N]... [--cycles N] [--interval MS] [--capacity N]\n"
        "  --library PATH       driver to load (default: %s beside this program)\n"
        "  --project-info TEXT  project information handed to InitDrv\n"
        "                       (default: the project demo in the current directory)\n"
        "  --project-path DIR   the project demo in DIR (the trace goes to DIR/BINR);\n"
        "                       for shells that cannot pass GBK text to a Windows program\n"
        "  --dsn NAME           data source of the point tables (default: MODULE MDB)\n"
        "  --equip N            equipment number to poll, repeatable (default: every\n"
        "                       equipment that has rows in the point tables)\n"
        "  --cycles N           polling cycles (default 1)\n"
        "  --interval MS        pause between cycles (default 0)\n"
        "  --capacity N         message slots offered to InitDrv, 0 to 255 (default 8)\n",
        DriverFileName());
}

bool ParseInt(const char* text, int low, int high, int& out) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*end != '\0' || v < low || v > high) return false;
    out = static_cast<int>(v);
    return true;
}

// False with a message on stderr when the command line is wrong.
bool ParseOptions(int argc, char** argv, Options& opt, bool& helpOnly) {
    helpOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            helpOnly = true;
            return true;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "zorwex-host: %s needs a value (or is unknown)\n", arg.c_str());
            return false;
        }
        const char* value = argv[++i];
        bool ok = true;
        if (arg == "--library") {
            opt.library = value;
        } else if (arg == "--project-info") {
            opt.projectInfo = ArgumentToGbk(value);
            opt.projectInfoGiven = true;
        } else if (arg == "--project-path") {
            // Only the directory crosses the command line; the keys are GBK
            // literals, so no code-page conversion of the shell's text is needed.
            opt.projectInfo = std::string("工程名:demo|工程路径:") + value + "|";
            opt.projectInfoGiven = true;
        } else if (arg == "--dsn") {
            opt.dsn = value;
            ok = !opt.dsn.empty() && opt.dsn.find_first_of(";{}") == std::string::npos;
        } else if (arg == "--equip") {
            int n = 0;
            ok = ParseInt(value, 0, 2147483647, n);
            if (ok) opt.equips.push_back(n);
        } else if (arg == "--cycles") {
            ok = ParseInt(value, 0, 1000000000, opt.cycles);
        } else if (arg == "--interval") {
            ok = ParseInt(value, 0, 3600000, opt.intervalMs);
        } else if (arg == "--capacity") {
            ok = ParseInt(value, 0, 255, opt.capacity);
        } else {
            std::fprintf(stderr, "zorwex-host: unknown option %s\n", arg.c_str());
            return false;
        }
        if (!ok) {
            std::fprintf(stderr, "zorwex-host: bad value \"%s\" for %s\n", value, arg.c_str());
            return false;
        }
    }
    return true;
}

// Every column of the current row, read in column order as ODBC requires.
std::vector<std::string> RowTexts(odbc::Statement& st, int columns) {
    std::vector<std::string> row(static_cast<size_t>(columns));
    for (int c = 1; c <= columns; ++c)
        st.GetText(c, row[static_cast<size_t>(c - 1)]);
    return row;
}

// Column index (0-based) of a required column; throws with the table's name
// when it is missing.
size_t Required(odbc::Statement& st, const char* table, const char* column) {
    const int c = st.FindColumn(column);
    if (c <= 0)
        throw std::runtime_error(std::string("table ") + table + " has no column " + column);
    return static_cast<size_t>(c - 1);
}

int Optional(odbc::Statement& st, const char* column) {
    return st.FindColumn(column) - 1;
}

std::vector<Point> ReadPoints(odbc::Connection& conn, bool analog, int equip) {
    const char* table = analog ? kAnalogTable : kDigitalTable;
    const char* noColumn = analog ? "YcNo" : "YxNo";
    odbc::Statement st(conn);
    st.Prepare(std::string("SELECT * FROM [") + table + "] WHERE [AssistNo] = ? ORDER BY [" +
               noColumn + "]");
    st.BindInt(1, equip);
    st.Execute();
    const int columns = st.ColumnCount();
    const size_t no = Required(st, table, noColumn);
    const size_t name = Required(st, table, analog ? "YcName" : "YxName");
    const size_t command = Required(st, table, "Command");
    const size_t cmdParam = Required(st, table, "CmdParam");
    const int status0 = analog ? -1 : static_cast<int>(Required(st, table, "Status0"));
    const int status1 = analog ? -1 : static_cast<int>(Required(st, table, "Status1"));
    const int unit = analog ? Optional(st, "Unit") : -1;
    const int range[4] = {
        analog ? Optional(st, "PhysicalMin") : -1, analog ? Optional(st, "YcMin") : -1,
        analog ? Optional(st, "PhysicalMax") : -1, analog ? Optional(st, "YcMax") : -1};

    std::vector<Point> points;
    while (st.Fetch()) {
        const std::vector<std::string> row = RowTexts(st, columns);
        Point p;
        p.number = std::atoi(row[no].c_str());
        p.name = row[name];
        p.command = row[command];
        p.cmdParam = row[cmdParam];
        if (status0 >= 0) p.status0 = row[static_cast<size_t>(status0)];
        if (status1 >= 0) p.status1 = row[static_cast<size_t>(status1)];
        if (unit >= 0) p.unit = row[static_cast<size_t>(unit)];
        if (range[0] >= 0 && range[1] >= 0 && range[2] >= 0 && range[3] >= 0) {
            p.pMin = std::atof(row[static_cast<size_t>(range[0])].c_str());
            p.cMin = std::atof(row[static_cast<size_t>(range[1])].c_str());
            p.pMax = std::atof(row[static_cast<size_t>(range[2])].c_str());
            p.cMax = std::atof(row[static_cast<size_t>(range[3])].c_str());
            // An identity range adds nothing worth printing.
            p.scaled = p.cMax != p.cMin && !(p.pMin == p.cMin && p.pMax == p.cMax);
        }
        points.push_back(std::move(p));
    }
    return points;
}

std::vector<int> EquipmentsInTables(odbc::Connection& conn) {
    std::set<int> numbers;
    for (const char* table : {kAnalogTable, kDigitalTable}) {
        odbc::Statement st(conn);
        st.ExecDirect(std::string("SELECT DISTINCT [AssistNo] FROM [") + table + "]");
        while (st.Fetch())
            numbers.insert(st.GetInt(1));
    }
    return std::vector<int>(numbers.begin(), numbers.end());
}

// The equipments to poll with their points, in point-number order.
std::vector<Equipment> ReadEquipments(const Options& opt) {
    odbc::Connection conn;
    conn.Open("DSN=" + opt.dsn + ";");
    const std::vector<int> numbers = opt.equips.empty() ? EquipmentsInTables(conn) : opt.equips;
    std::vector<Equipment> list;
    for (int n : numbers) {
        Equipment e;
        e.number = n;
        e.numberText = std::to_string(n);
        e.analog = ReadPoints(conn, true, n);
        e.digital = ReadPoints(conn, false, n);
        list.push_back(std::move(e));
    }
    return list;
}

void PrintMessages(const DrvMsgBlock& block) {
    for (int i = 0; i < block.count && i < block.capacity; ++i) {
        const char* slot = block.text + static_cast<size_t>(i) * kDrvMsgSlotSize;
        const size_t len = strnlen(slot, kDrvMsgSlotSize);
        std::printf("InitDrv message %d: %s\n", i + 1, GbkToUtf8(std::string(slot, len)).c_str());
    }
}

void PollAnalog(GetYCFn getYC, const Equipment& e, const Point& p, int cycle, Tally& tally) {
    YcValue v{-1, 0.0f};
    getYC(e.numberText.c_str(), p.command.c_str(), p.cmdParam.c_str(), &v);
    tally.Count(v.status);
    std::printf("cycle %d equip %d YC %d %s", cycle, e.number, p.number, GbkToUtf8(p.name).c_str());
    if (v.status == kStatusValid) {
        std::printf(" = %.6g", static_cast<double>(v.value));
        if (p.scaled) {
            const double eng = p.pMin + (static_cast<double>(v.value) - p.cMin) *
                                            (p.pMax - p.pMin) / (p.cMax - p.cMin);
            std::printf(" (%.6g)", eng);
        }
        if (!p.unit.empty()) std::printf(" %s", GbkToUtf8(p.unit).c_str());
    } else {
        std::printf(" = -");
    }
    std::printf(" status %d\n", v.status);
}

void PollDigital(GetYXFn getYX, const Equipment& e, const Point& p, int cycle, Tally& tally) {
    YxValue v{-1, 0};
    getYX(e.numberText.c_str(), p.command.c_str(), p.cmdParam.c_str(), &v);
    tally.Count(v.status);
    std::printf("cycle %d equip %d YX %d %s", cycle, e.number, p.number, GbkToUtf8(p.name).c_str());
    if (v.status == kStatusValid) {
        std::printf(" = %d", v.value);
        const std::string* text = v.value == 0 ? &p.status0 : v.value == 1 ? &p.status1 : nullptr;
        if (text && !text->empty()) std::printf(" (%s)", GbkToUtf8(*text).c_str());
    } else {
        std::printf(" = -");
    }
    std::printf(" status %d\n", v.status);
}

// The exchange key of a Command text: the text without its "#" marks.
std::string CommandGroup(const std::string& command) {
    std::string group;
    for (char c : command)
        if (c != '#') group += c;
    return group;
}

// GetYX reads the response of the latest GetYC on the equipment, so each
// group of digital points is polled right after the analog points of the same
// Command; points keep their number order inside a group. Digital points of
// a Command that no analog point shares come last.
void PollEquipment(GetYCFn getYC, GetYXFn getYX, const Equipment& e, int cycle, Tally& tally) {
    std::vector<bool> done(e.digital.size(), false);
    for (size_t i = 0; i < e.analog.size(); ++i) {
        PollAnalog(getYC, e, e.analog[i], cycle, tally);
        const std::string group = CommandGroup(e.analog[i].command);
        if (i + 1 < e.analog.size() && CommandGroup(e.analog[i + 1].command) == group) continue;
        for (size_t d = 0; d < e.digital.size(); ++d) {
            if (done[d] || CommandGroup(e.digital[d].command) != group) continue;
            PollDigital(getYX, e, e.digital[d], cycle, tally);
            done[d] = true;
        }
    }
    for (size_t d = 0; d < e.digital.size(); ++d)
        if (!done[d]) PollDigital(getYX, e, e.digital[d], cycle, tally);
}

int Run(const Options& opt) {
    const std::string path =
        opt.library.empty() ? ExecutableDir() + PathSeparator() + DriverFileName() : opt.library;
    DriverModule driver;
    std::string error;
    if (!driver.Load(path, error)) {
        std::fprintf(stderr, "zorwex-host: cannot load the driver %s: %s\n", path.c_str(),
                     error.c_str());
        return kExitUsage;
    }
    auto initDrv = reinterpret_cast<InitDrvFn>(driver.Entry("InitDrv", 1));
    auto getYC = reinterpret_cast<GetYCFn>(driver.Entry("GetYC", 5));
    auto getYX = reinterpret_cast<GetYXFn>(driver.Entry("GetYX", 6));
    auto freeDrv = reinterpret_cast<FreeDrvFn>(driver.Entry("FreeDrv", 10));
    if (!initDrv || !getYC || !getYX || !freeDrv) {
        std::fprintf(stderr,
                     "zorwex-host: %s lacks an entry point (InitDrv, GetYC, GetYX or "
                     "FreeDrv); is it the right library?\n",
                     path.c_str());
        return kExitUsage;
    }

    std::string info = opt.projectInfo;
    if (!opt.projectInfoGiven) info = std::string("工程名:demo|工程路径:") + CurrentDir() + "|";
    // The host's area has capacity slots; it is made larger only when the
    // project text would not fit, so that the text always arrives whole.
    std::vector<char> area(
        std::max<size_t>(static_cast<size_t>(opt.capacity) * kDrvMsgSlotSize, info.size() + 1),
        '\0');
    std::memcpy(area.data(), info.data(), info.size());
    DrvMsgBlock block{static_cast<uint8_t>(opt.capacity), 0, {0, 0}, area.data()};
    DrvParam param{0, &block};

    initDrv(0, &param);
    std::printf("InitDrv result %d, %d message(s)\n", param.result, block.count);
    PrintMessages(block);
    const bool initOk = param.result == kInitOk;

    std::vector<Equipment> equips;
    try {
        equips = ReadEquipments(opt);
    } catch (const std::exception& e) {
        std::fprintf(stderr,
                     "zorwex-host: cannot read the point tables %s and %s from the data source "
                     "\"%s\": %s\n",
                     kAnalogTable, kDigitalTable, opt.dsn.c_str(), e.what());
        freeDrv();
        return kExitTables;
    }

    Tally tally;
    for (int cycle = 1; cycle <= opt.cycles; ++cycle) {
        if (cycle > 1 && opt.intervalMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(opt.intervalMs));
        for (const Equipment& e : equips)
            PollEquipment(getYC, getYX, e, cycle, tally);
        std::fflush(stdout);
    }
    std::printf("summary: %ld read(s), status 1: %ld, status 0: %ld, status 2: %ld", tally.reads,
                tally.byStatus[1], tally.byStatus[0], tally.byStatus[2]);
    if (tally.otherStatus) std::printf(", other: %ld", tally.otherStatus);
    std::printf("\n");
    std::printf("FreeDrv result %d\n", freeDrv());
    std::fflush(stdout);

    if (!initOk) return kExitInitFailed;
    return tally.AllValid() ? kExitOk : kExitNoValue;
}

} // namespace

int main(int argc, char** argv) {
    PrepareOutput();
    Options opt;
    bool helpOnly = false;
    if (!ParseOptions(argc, argv, opt, helpOnly)) {
        Usage(stderr);
        return kExitUsage;
    }
    if (helpOnly) {
        Usage(stdout);
        return kExitOk;
    }
    return Run(opt);
}
