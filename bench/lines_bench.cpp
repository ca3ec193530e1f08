// Lines side by side, through the real library as the host loads it, with
// the UPS simulator on every line:
//   - throughput of N = 1, 2, 4, 8 lines, each polled by its own thread, as
//     the ratio to N times one line (the time of one line's K exchanges over
//     the time of N lines' K exchanges each);
//   - the latency of cached reads on a healthy line while another line's UPS
//     is silent and a host thread polls it;
//   - a dead and a healthy UPS on one line, each polled by its own thread, in
//     the specified exchange and with the fast settings: the healthy one's
//     cached reads, and how long its exchanges wait against one dead
//     exchange;
//   - the same pair on a line at 9600 baud with the advised settings
//     (FrameEnd=length, Pacing=0, a short ReplyTimeout, FailFast, DeadRetry),
//     the healthy one a 16-module/8-PDU cabinet: its whole cycle beside the
//     dead UPS against its cycle alone on the line;
//   - the cost of a lookup miss (a number that is not listed: one reload of
//     the whole table) at 1,000, 5,000 and 20,000 rows, per row and against
//     a plain select of the same rows.
// Prints one table, each figure a ratio or a time taken within this run, and
// exits 1 when a target is missed. ZORWEX_BENCH_SMOKE=1 runs every part once
// and small, for the test suite, without a verdict. ZORWEX_BENCH_LIBRARY
// measures another build of the library (for a before/after comparison);
// ZORWEX_BENCH_PARTS=throughput,silent,shared,cycle,lookup runs only the
// parts it names.
#include "bench/bench_env.h"
#include "bench/cabinet.h"
#include "bench/plain_select.h"
#include "host_records.h"
#include "tests/contract/driver_library.h"
#include "tests/fixtures/equip_db.h"
#include "tests/support/upssim_runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef ZORWEX_LIBRARY_PATH
#error "ZORWEX_LIBRARY_PATH names the built driver library"
#endif

namespace {

constexpr int kMaxLines = 8;
// The shared-line part's lines: the specified exchange on one, the fast
// settings ([ZORWEX EXCHANGE <port>] ReplyTimeout=300, FailFast=1) on the other.
constexpr int kSharedSpecifiedLine = 6;
constexpr int kSharedFastLine = 7;
constexpr float kYcValueOfDevice01 = 3.0f * 6 + 3.0f * 7 * 256; // built-in answer, bytes 6-7
// The cycle part's line: what the scan advises for the cabinet's simulator,
// and a dead UPS's retry every 5 s, so that the timed cycles hold retries.
constexpr char kAdvisedSection[] = "FrameEnd=length\nPacing=0\nStrictLength=1\nSubAddressAt=6\n"
                                   "ReplyTimeout=100\nFailFast=1\nDeadRetry=5\n";

double NowMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t at = static_cast<size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

std::string LibraryPath() {
    const char* other = std::getenv("ZORWEX_BENCH_LIBRARY");
    return other && *other ? other : ZORWEX_LIBRARY_PATH;
}

bool PartWanted(const char* part) {
    const char* parts = std::getenv("ZORWEX_BENCH_PARTS");
    return parts == nullptr || *parts == '\0' || std::strstr(parts, part) != nullptr;
}

struct Row {
    std::string what, target, measured, ratio, result;
};

class Report {
  public:
    void Add(std::string what, std::string target, std::string measured, double ratio, bool ok) {
        char r[32];
        std::snprintf(r, sizeof r, "%.2f", ratio);
        m_failed = m_failed || !ok;
        m_rows.push_back({std::move(what), std::move(target), std::move(measured), r,
                          SmokeRun() ? "smoke" : (ok ? "pass" : "FAIL")});
    }
    void Info(std::string what, std::string measured) {
        m_rows.push_back({std::move(what), "-", std::move(measured), "-", "info"});
    }
    bool Failed() const { return m_failed && !SmokeRun(); }

    void Print() const {
        const Row header{"measurement", "target", "measured", "measured/target", "result"};
        size_t w[5] = {};
        auto widen = [&w](const Row& r) {
            const std::string* c[5] = {&r.what, &r.target, &r.measured, &r.ratio, &r.result};
            for (int i = 0; i < 5; ++i)
                w[i] = std::max(w[i], c[i]->size());
        };
        widen(header);
        for (const Row& r : m_rows)
            widen(r);
        auto print = [&w](const Row& r) {
            std::printf("| %-*s | %-*s | %-*s | %-*s | %-*s |\n", static_cast<int>(w[0]),
                        r.what.c_str(), static_cast<int>(w[1]), r.target.c_str(),
                        static_cast<int>(w[2]), r.measured.c_str(), static_cast<int>(w[3]),
                        r.ratio.c_str(), static_cast<int>(w[4]), r.result.c_str());
        };
        print(header);
        std::printf("|");
        for (size_t width : w)
            std::printf("%s|", std::string(width + 2, '-').c_str());
        std::printf("\n");
        for (const Row& r : m_rows)
            print(r);
    }

  private:
    std::vector<Row> m_rows;
    bool m_failed = false;
};

std::string Format(const char* fmt, double a, double b = 0, double c = 0) {
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, a, b, c);
    return buf;
}

class LinesWorld {
  public:
    LinesWorld() : m_lib(LibraryPath()) {
        if (!m_lib.Loaded()) throw std::runtime_error("cannot load " + LibraryPath());
        m_initDrv = m_lib.InitDrv();
        m_freeDrv = m_lib.FreeDrv();
        GetYC = m_lib.GetYC();
        GetYX = m_lib.GetYX();
        for (int i = 0; i < kMaxLines; ++i) {
            m_sims.push_back(std::make_unique<UpsSimRunner>());
            UpsSimOptions options;
            options.replyDelayMs = 5;
            if (!m_sims.back()->Start(options))
                throw std::runtime_error("UPS simulator: " + m_sims.back()->Error());
        }
        m_cabinet = cabinet::StartSimulator();
        // A port's section is read at the port's first load, after this.
        m_env.AddToModuleIni("[ZORWEX EXCHANGE " + Sim(kSharedFastLine).LinkPath() +
                             "]\nReplyTimeout=300\nFailFast=1\n" + "[ZORWEX EXCHANGE " +
                             m_cabinet->LinkPath() + "]\n" + kAdvisedSection);
    }
    ~LinesWorld() { m_freeDrv(); }

    UpsSimRunner& Sim(int i) { return *m_sims[static_cast<size_t>(i)]; }
    // The cabinet's line at 9600 baud, with the advised settings.
    UpsSimRunner& Cabinet() { return *m_cabinet; }

    // Empties the driver and the table, then lists count rows, row i on the
    // line that lineOf(i) names, and runs InitDrv.
    template <typename LineOf> void Load(int count, LineOf lineOf) {
        m_freeDrv();
        m_db.Reset();
        {
            odbc::Transaction batch(m_db.Connection());
            fixture::EquipRow row;
            for (int i = 1; i <= count; ++i) {
                row.equipNo = std::to_string(i);
                row.comAdr = Sim(lineOf(i)).LinkPath();
                m_db.Insert(row);
            }
            batch.Commit();
        }
        Init();
    }

    void Init() {
        char text[kDrvMsgSlotSize * 4] = {};
        DrvMsgBlock block{4, 0, {0, 0}, text};
        DrvParam param{0, &block};
        m_initDrv(0, &param);
        if (param.result != kInitOk)
            throw std::runtime_error("InitDrv failed: " + std::string(text));
    }

    // Empties the driver and the table, then lists the rows (equipment i + 1
    // with the id ids[i]) on the line of the port, and runs InitDrv.
    void LoadOneLine(const std::vector<std::string>& ids, const std::string& port) {
        m_freeDrv();
        m_db.Reset();
        fixture::EquipRow row;
        for (size_t i = 0; i < ids.size(); ++i) {
            row.equipNo = std::to_string(i + 1);
            row.equipId = ids[i];
            row.comAdr = port;
            m_db.Insert(row);
        }
        Init();
    }

    int32_t Exchange(const std::string& no) {
        YcValue v{};
        GetYC(no.c_str(), "01#", "6_0_16", &v);
        return v.status;
    }

    void FreeDrv() { m_freeDrv(); }

    GetYCFn GetYC = nullptr;
    GetYXFn GetYX = nullptr;

  private:
    BenchEnv m_env; // first: the rest reads its environment
    fixture::EquipDb m_db;
    DriverLibrary m_lib;
    InitDrvFn m_initDrv = nullptr;
    FreeDrvFn m_freeDrv = nullptr;
    std::vector<std::unique_ptr<UpsSimRunner>> m_sims;
    std::unique_ptr<UpsSimRunner> m_cabinet;
};

// N lines, equipment i alone on line i - 1, each polled by its own thread for
// exchanges exchanges; the wall time of the whole.
double PollLines(LinesWorld& world, int lines, int exchanges) {
    world.Load(lines, [](int i) { return i - 1; });
    for (int i = 1; i <= lines; ++i)
        if (world.Exchange(std::to_string(i)) != 1) throw std::runtime_error("an exchange failed");
    std::atomic<int> failures{0};
    const double start = NowMs();
    std::vector<std::thread> threads;
    for (int i = 1; i <= lines; ++i) {
        threads.emplace_back([&world, &failures, i, exchanges] {
            for (int k = 0; k < exchanges; ++k)
                if (world.Exchange(std::to_string(i)) != 1) ++failures;
        });
    }
    for (std::thread& t : threads)
        t.join();
    const double wall = NowMs() - start;
    if (failures) throw std::runtime_error("exchanges failed during the throughput run");
    return wall;
}

void Throughput(LinesWorld& world, Report& report) {
    const bool smoke = SmokeRun();
    const int exchanges = smoke ? 1 : 8;
    const int repeats = smoke ? 1 : 3;
    const std::vector<int> counts = smoke ? std::vector<int>{1, 2} : std::vector<int>{1, 2, 4, 8};
    std::vector<std::vector<double>> ratios(counts.size());
    std::vector<std::vector<double>> walls(counts.size());
    for (int r = 0; r < repeats; ++r) {
        double one = 0;
        for (size_t c = 0; c < counts.size(); ++c) {
            const double wall = PollLines(world, counts[c], exchanges);
            if (counts[c] == 1) one = wall;
            walls[c].push_back(wall);
            ratios[c].push_back(one / wall);
        }
    }
    for (size_t c = 0; c < counts.size(); ++c) {
        const double ratio = Median(ratios[c]);
        const double perSecond = counts[c] * exchanges / (Median(walls[c]) / 1000.0);
        report.Add(Format("throughput, %.0f lines / %.0f x one line", counts[c], counts[c]),
                   ">= 0.9", Format("%.2f (%.1f exchanges/s)", ratio, perSecond), ratio / 0.9,
                   ratio >= 0.9);
    }
}

void SilentLine(LinesWorld& world, Report& report) {
    const bool smoke = SmokeRun();
    world.Load(2, [](int i) { return i - 1; }); // 1: the silent line, 2: the healthy one
    if (world.Exchange("2") != 1) throw std::runtime_error("the healthy line does not answer");
    UpsSimRunner& silent = world.Sim(0);
    silent.Control("fault silence 0");
    const size_t requestsBefore = silent.Events("REQ").size();
    std::atomic<bool> stop{false};
    std::thread poller([&] {
        while (!stop)
            world.Exchange("1"); // four read time-outs of 6.2 s each
    });
    for (int i = 0; i < 500 && silent.Events("REQ").size() == requestsBefore; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    std::vector<double> cached, exchanges;
    const double until = NowMs() + (smoke ? 300 : 6000);
    double nextExchange = NowMs() + 250;
    while (NowMs() < until) {
        YcValue yc{};
        YxValue yx{};
        double t = NowMs();
        world.GetYC("2", "01", "6_0_16", &yc);
        cached.push_back(NowMs() - t);
        t = NowMs();
        world.GetYX("2", "01", "9_2_1", &yx);
        cached.push_back(NowMs() - t);
        if (yc.status != 1 || yc.value != kYcValueOfDevice01 || yx.status != 1)
            throw std::runtime_error("a cached read on the healthy line gave no value");
        if (NowMs() >= nextExchange) {
            t = NowMs();
            if (world.Exchange("2") != 1) throw std::runtime_error("the healthy line failed");
            exchanges.push_back(NowMs() - t);
            nextExchange = NowMs() + 250;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    const double freeStart = NowMs();
    world.FreeDrv();
    const double freeTook = NowMs() - freeStart;
    poller.join();
    silent.Control("clear");

    const double p99 = Percentile(cached, 99);
    report.Add("cached read on a healthy line while another is silent, p99", "< 1 ms",
               Format("%.3f ms (p50 %.3f, max %.3f ms)", p99, Percentile(cached, 50),
                      Percentile(cached, 100)),
               p99 / 1.0, p99 < 1.0);
    report.Info(Format("  %.0f cached reads; exchange on the healthy line meanwhile, median",
                       static_cast<double>(cached.size())),
                Format("%.0f ms (max %.0f ms, %.0f exchanges)", Median(exchanges),
                       Percentile(exchanges, 100), static_cast<double>(exchanges.size())));
    report.Add("FreeDrv with a silent exchange in flight", "< 1000 ms", Format("%.0f ms", freeTook),
               freeTook / 1000.0, freeTook < 1000.0);
}

// A dead UPS (id 03, which the simulator does not answer) and a healthy one
// (01) on one line, each polled by its own host thread: the dead one's
// exchanges back to back, the healthy one's cached GetYC and GetYX 1 ms
// apart with an exchange every 250 ms, as in the silent-line part. The
// healthy exchange's wait is its wall time less the median of its exchanges
// alone on the line, taken first, shown beside the longest dead exchange,
// which is what one turn of the dead UPS costs (a figure, not a target: a
// fair line gives at most that, and what a host sees is its cycle, which
// the cycle part times).
void SharedLineMode(LinesWorld& world, Report& report, int line, const char* mode, double seconds) {
    world.LoadOneLine({"03", "01"}, world.Sim(line).LinkPath());
    std::vector<double> alone;
    for (int i = 0; i < 5; ++i) {
        const double t = NowMs();
        if (world.Exchange("2") != 1) throw std::runtime_error("the healthy UPS does not answer");
        alone.push_back(NowMs() - t);
    }
    const double own = Median(alone);

    std::atomic<bool> stop{false};
    std::vector<double> dead;
    std::thread deadPoller([&] {
        while (!stop) {
            const double t = NowMs();
            world.Exchange("1");
            if (!stop) dead.push_back(NowMs() - t);
        }
    });
    std::vector<double> cached, exchanges;
    bool wrong = false;
    std::thread healthy([&] {
        const double until = NowMs() + seconds * 1000.0;
        double nextExchange = NowMs() + 250;
        while (NowMs() < until) {
            YcValue yc{};
            YxValue yx{};
            double t = NowMs();
            world.GetYC("2", "01", "6_0_16", &yc);
            cached.push_back(NowMs() - t);
            t = NowMs();
            world.GetYX("2", "01", "9_2_1", &yx);
            cached.push_back(NowMs() - t);
            wrong = wrong || yc.status != 1 || yc.value != kYcValueOfDevice01 || yx.status != 1;
            if (NowMs() >= nextExchange) {
                t = NowMs();
                wrong = wrong || world.Exchange("2") != 1;
                exchanges.push_back(NowMs() - t);
                nextExchange = NowMs() + 250;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    healthy.join();
    stop = true;
    world.FreeDrv(); // cancels the dead exchange in flight
    deadPoller.join();
    if (wrong) throw std::runtime_error("the healthy UPS gave a wrong or no value");
    if (dead.empty() || exchanges.empty()) {
        if (SmokeRun()) return; // too short a run to finish an exchange of each
        throw std::runtime_error("the shared line's run was too short to finish an exchange");
    }

    const double p99 = Percentile(cached, 99);
    const double worst = Percentile(cached, 100);
    const double longestDead = Percentile(dead, 100);
    const double waited = std::max(0.0, Percentile(exchanges, 100) - own);
    const std::string where = std::string("one line, dead neighbour, ") + mode;
    report.Add(where + ": cached read p99", "< 1 ms",
               Format("%.3f ms (p50 %.3f ms)", p99, Percentile(cached, 50)), p99 / 1.0, p99 < 1.0);
    report.Add(where + ": cached read, worst", "< 5 ms",
               Format("%.3f ms of %.0f reads", worst, static_cast<double>(cached.size())),
               worst / 5.0, worst < 5.0);
    report.Info(where + ": healthy exchange's longest wait / longest dead exchange",
                Format("%.2f (%.0f / %.0f ms)", waited / longestDead, waited, longestDead));
    report.Info(
        where + ": exchanges, healthy / dead",
        Format("%.0f (median %.0f ms; alone %.0f ms)", static_cast<double>(exchanges.size()),
               Median(exchanges), own) +
            " / " +
            Format("%.0f (median %.0f ms)", static_cast<double>(dead.size()), Median(dead)));
}

void SharedLine(LinesWorld& world, Report& report) {
    const bool smoke = SmokeRun();
    // The specified dead exchange is four silent reads of 6 x 1024 + 100 ms:
    // the run holds at least one healthy exchange that waits for a whole one.
    // A smoke run has no time for a specified dead exchange (25 s).
    if (!smoke) SharedLineMode(world, report, kSharedSpecifiedLine, "specified exchange", 40);
    SharedLineMode(world, report, kSharedFastLine, "ReplyTimeout=300, FailFast=1", smoke ? 3 : 10);
}

// One whole cycle of the cabinet's "#" groups for the equipment; the number
// of reads that gave a value.
double TimeCabinetCycle(LinesWorld& world, const char* no,
                        const std::vector<cabinet::Group>& groups, int& valid) {
    valid = 0;
    const double start = NowMs();
    for (const cabinet::Group& g : groups) {
        YcValue v{};
        world.GetYC(no, g.command.c_str(), "6_0_16", &v);
        valid += v.status == kStatusValid;
    }
    return NowMs() - start;
}

// The cabinet (id 01) and a dead UPS (id 03) on the line at 9600 baud with
// the advised settings, each polled by its own host thread: the healthy
// cabinet's cycle, median of several, beside the dead UPS whose thread polls
// the same 26 groups cycle after cycle, against its cycle alone on the line,
// taken first. The dead UPS's first failure falls in the first timed cycle,
// its retries every 5 s in later ones.
void HealthyCycleBesideDead(LinesWorld& world, Report& report) {
    const bool smoke = SmokeRun();
    std::vector<cabinet::Group> groups = cabinet::CycleGroups();
    if (smoke) groups.resize(3);
    const int cycles = smoke ? 1 : 9;
    UpsSimRunner& sim = world.Cabinet();
    world.LoadOneLine({"03", "01"}, sim.LinkPath());
    const auto deadRequests = [&sim] {
        size_t n = 0;
        for (const UpsSimEvent& e : sim.Events("REQ"))
            n += e.rest.compare(0, 14, "EA 02 02 EA 03") == 0 ||
                 e.rest.compare(0, 14, "EA 03 03 EA 03") == 0;
        return n;
    };
    int valid = 0;
    TimeCabinetCycle(world, "2", groups, valid); // the first cycle opens the port
    if (valid != static_cast<int>(groups.size()))
        throw std::runtime_error("the cabinet does not answer every group");
    std::vector<double> alone, beside;
    for (int c = 0; c < cycles; ++c)
        alone.push_back(TimeCabinetCycle(world, "2", groups, valid));

    std::atomic<bool> stop{false};
    std::thread deadPoller([&] {
        while (!stop)
            for (const cabinet::Group& g : groups) {
                if (stop) break;
                YcValue v{};
                world.GetYC("1", g.command.c_str(), "6_0_16", &v);
                // A host's thread paces its reads; a read answered at once
                // would otherwise spin.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
    });
    const size_t deadBefore = deadRequests();
    bool wrong = false;
    for (int c = 0; c < cycles; ++c) {
        beside.push_back(TimeCabinetCycle(world, "2", groups, valid));
        wrong = wrong || valid != static_cast<int>(groups.size());
    }
    const size_t dead = deadRequests() - deadBefore;
    stop = true;
    world.FreeDrv(); // cancels a dead exchange in flight
    deadPoller.join();
    if (wrong) throw std::runtime_error("the cabinet gave no value beside the dead UPS");

    const double ratio = Median(beside) / Median(alone);
    report.Add("one line at 9600 baud, advised settings with DeadRetry=5: cabinet's cycle beside "
               "a dead UPS / alone",
               "<= 1.2",
               Format("%.3f (%.0f / %.0f ms,", ratio, Median(beside), Median(alone)) +
                   Format(" median of %.0f; worst %.0f ms)", static_cast<double>(cycles),
                          Percentile(beside, 100)),
               ratio / 1.2, ratio <= 1.2);
    report.Info("  the dead UPS's requests meanwhile; the line's limit for one cycle",
                Format("%.0f in %.1f s; %.0f ms", static_cast<double>(dead),
                       std::accumulate(beside.begin(), beside.end(), 0.0) / 1000.0,
                       cabinet::LineFloorMs(groups)));
}

void LookupMiss(LinesWorld& world, Report& report) {
    const bool smoke = SmokeRun();
    const std::vector<int> sizes =
        smoke ? std::vector<int>{100, 400} : std::vector<int>{1000, 5000, 20000};
    std::vector<double> missMs, selectMs;
    for (int rows : sizes) {
        world.Load(rows, [](int) { return 0; });
        const int repeats = smoke ? 1 : (rows >= 20000 ? 9 : 21);
        std::vector<double> miss, select;
        YcValue v{};
        world.GetYC("999999", "01#", "6_0_16", &v); // warm the data source
        for (int r = 0; r < repeats; ++r) {
            double t = NowMs();
            v = YcValue{};
            world.GetYC("999999", "01#", "6_0_16", &v);
            miss.push_back(NowMs() - t);
            if (v.status != 0) throw std::runtime_error("a number that is not listed was found");
            t = NowMs();
            if (plain_select::SelectEquipRows() != rows)
                throw std::runtime_error("the plain select missed rows");
            select.push_back(NowMs() - t);
        }
        // The fastest of the repetitions: other work on the machine only
        // ever adds to a time.
        missMs.push_back(*std::min_element(miss.begin(), miss.end()));
        selectMs.push_back(*std::min_element(select.begin(), select.end()));
        world.FreeDrv();
        const double ratio = missMs.back() / selectMs.back();
        report.Add(Format("lookup miss at %.0f rows / plain select of them", rows), "<= 3",
                   Format("%.2f (%.2f / %.2f ms)", ratio, missMs.back(), selectMs.back()),
                   ratio / 3, ratio <= 3);
    }
    const double perRowFirst = missMs.front() / sizes.front();
    const double perRowLast = missMs.back() / sizes.back();
    const double ratio = perRowLast / perRowFirst;
    report.Add(
        Format("lookup miss per row, %.0f / %.0f rows", sizes.back(), sizes.front()), "<= 1.3",
        Format("%.2f (%.2f / %.2f us per row)", ratio, perRowLast * 1000.0, perRowFirst * 1000.0),
        ratio / 1.3, ratio <= 1.3);
    const double selectRatio =
        (selectMs.back() / sizes.back()) / (selectMs.front() / sizes.front());
    report.Info(Format("  the plain select per row, %.0f / %.0f rows", sizes.back(), sizes.front()),
                Format("%.2f", selectRatio));
}

} // namespace

int main() {
    try {
        std::printf("library: %s\n\n", LibraryPath().c_str());
        LinesWorld world;
        Report report;
        if (PartWanted("throughput")) Throughput(world, report);
        if (PartWanted("silent")) SilentLine(world, report);
        if (PartWanted("shared")) SharedLine(world, report);
        if (PartWanted("cycle")) HealthyCycleBesideDead(world, report);
        if (PartWanted("lookup")) LookupMiss(world, report);
        report.Print();
        return report.Failed() ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lines bench: %s\n", e.what());
        return 1;
    }
}
