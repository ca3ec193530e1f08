// Field timing at a real line rate: the UPS simulator sends every byte at
// 9600 baud (10 bit times a byte), and whole cycles of a 16-module/8-PDU
// UPS (26 "#" groups) are timed in the default exchange and with the
// [ZORWEX EXCHANGE] settings, each against the line's own limit: the bytes
// on the wire plus the device's reply time, plus what the settings add on
// purpose (a pacing gap, a reply time-out). A dead UPS is timed per group
// and per cycle. Every figure is the median of several cycles.
#include "bench/bench_env.h"
#include "bench/bench_failure.h"
#include "bench/cabinet.h"
#include "host_records.h"
#include "tests/contract/driver_library.h"
#include "tests/fixtures/equip_db.h"
#include "tests/support/upssim_runner.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef ZORWEX_LIBRARY_PATH
#error "ZORWEX_LIBRARY_PATH names the built driver library"
#endif

namespace {

using cabinet::Group;

// Cycles per figure; a smoke run times one of the first few groups.
int Cycles() {
    return SmokeRun() ? 1 : 5;
}

std::vector<Group> CycleGroups() {
    std::vector<Group> groups = cabinet::CycleGroups();
    if (SmokeRun()) groups.resize(3);
    return groups;
}

// One line per way of exchanging, each with its own simulator and its own
// [ZORWEX EXCHANGE <port>] section; equipment N on line N. pacingMs and
// replyTimeoutMs are what the section asks for, for the figure's floor.
struct Line {
    const char* name;
    const char* section; // the port's settings
    bool dead;           // the UPS never answers
    double pacingMs;
    double replyTimeoutMs;
};
// The settings that the scan advises for this simulator: every answer whole
// by its length, no gap needed, answers within a few ms.
constexpr char kAdvised[] =
    "FrameEnd=length\nPacing=0\nStrictLength=1\nSubAddressAt=6\nReplyTimeout=100\n";
const Line kLines[] = {
    {"spec", "", false, 200, 0},
    {"length", "FrameEnd=length\n", false, 200, 0},
    {"length_pacing20", "FrameEnd=length\nPacing=20\n", false, 20, 0},
    {"advised", kAdvised, false, 0, 100},
    {"dead_spec", "", true, 200, 0},
    {"dead_reply300", "ReplyTimeout=300\n", true, 200, 300},
    {"dead_reply300_failfast", "ReplyTimeout=300\nFailFast=1\n", true, 200, 300},
};

const Line& LineNamed(const char* name) {
    for (const Line& line : kLines)
        if (std::string(line.name) == name) return line;
    throw std::logic_error(name);
}

class FieldWorld {
  public:
    FieldWorld() {
        std::string ini;
        for (const Line& line : kLines) {
            std::unique_ptr<UpsSimRunner> sim = cabinet::StartSimulator();
            if (line.dead && !sim->Control("fault silence 0"))
                throw std::runtime_error("UPS simulator: " + sim->Error());
            ini += "[ZORWEX EXCHANGE " + sim->LinkPath() + "]\n" + line.section;
            m_sims.push_back(std::move(sim));
        }
        m_env.AddToModuleIni(ini);
        {
            odbc::Transaction batch(m_db.Connection());
            fixture::EquipRow row;
            for (size_t i = 0; i < m_sims.size(); ++i) {
                row.equipNo = std::to_string(i + 1);
                row.comAdr = m_sims[i]->LinkPath();
                m_db.Insert(row);
            }
            batch.Commit();
        }
        m_lib = std::make_unique<DriverLibrary>(ZORWEX_LIBRARY_PATH);
        if (!m_lib->Loaded()) throw std::runtime_error("cannot load " ZORWEX_LIBRARY_PATH);
        GetYC = m_lib->GetYC();
        m_freeDrv = m_lib->FreeDrv();
        char text[kDrvMsgSlotSize * 8] = {};
        DrvMsgBlock block{8, 0, {0, 0}, text};
        DrvParam param{0, &block};
        m_lib->InitDrv()(0, &param);
        if (param.result != kInitOk)
            throw std::runtime_error("InitDrv failed: " + std::string(text));
    }
    ~FieldWorld() {
        if (m_freeDrv) m_freeDrv();
    }

    // The equipment number of a line by its name.
    std::string Equip(const char* name) const {
        for (size_t i = 0; i < std::size(kLines); ++i)
            if (std::string(kLines[i].name) == name) return std::to_string(i + 1);
        throw std::logic_error(name);
    }

    GetYCFn GetYC = nullptr;

  private:
    BenchEnv m_env; // first: the rest reads its environment
    std::vector<std::unique_ptr<UpsSimRunner>> m_sims;
    fixture::EquipDb m_db;
    std::unique_ptr<DriverLibrary> m_lib;
    FreeDrvFn m_freeDrv = nullptr;
};

std::unique_ptr<FieldWorld> g_world;

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// One whole cycle of "#" reads; counts how many gave a value.
double TimeCycle(const std::string& equip, const std::vector<Group>& groups, int& valid) {
    valid = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const Group& g : groups) {
        YcValue v{};
        g_world->GetYC(equip.c_str(), g.command.c_str(), "6_0_16", &v);
        valid += v.status == kStatusValid;
    }
    return MsSince(start);
}

// Cycles() timed cycles, after one untimed group where warm says so, which
// puts the line where a host's steady polling has it: the first request's
// pacing counts from the previous cycle's end, and a dead UPS has failed
// once already. The median is the figure; validOut is the fewest valid
// reads of a cycle.
double MedianCycle(benchmark::State& state, const std::string& equip,
                   const std::vector<Group>& groups, bool warm, int& validOut, double& worst) {
    int valid = 0;
    if (warm) TimeCycle(equip, {groups.front()}, valid);
    std::vector<double> cycles;
    validOut = static_cast<int>(groups.size());
    for (auto _ : state) {
        for (int c = 0; c < Cycles(); ++c) {
            cycles.push_back(TimeCycle(equip, groups, valid));
            validOut = std::min(validOut, valid);
        }
        state.SetIterationTime(Median(cycles) / 1000.0);
    }
    worst = *std::max_element(cycles.begin(), cycles.end());
    state.counters["cycles"] = static_cast<double>(cycles.size());
    state.counters["worst_ms"] = worst;
    return Median(cycles);
}

// A cycle that answers. floor_ms: the line's limit; own_floor_ms: that and
// the pacing gap the settings keep before each request.
void BM_Cycle(benchmark::State& state, const char* name) {
    const std::vector<Group> groups = CycleGroups();
    const Line& line = LineNamed(name);
    int valid = 0;
    double worst = 0;
    const double ms = MedianCycle(state, g_world->Equip(name), groups, true, valid, worst);
    if (valid != static_cast<int>(groups.size())) {
        FailBenchmark(state, "a read of the cycle gave no value");
        return;
    }
    const double floor = cabinet::LineFloorMs(groups);
    state.counters["cycle_ms"] = ms;
    state.counters["groups"] = static_cast<double>(groups.size());
    state.counters["line_floor_ms"] = floor;
    state.counters["own_floor_ms"] = floor + static_cast<double>(groups.size()) * line.pacingMs;
}

// A dead UPS: one group (every attempt), or a whole cycle of a UPS that has
// failed already (FailFast: one attempt a group). own_floor_ms: the reply
// time-outs and the 50 ms between attempts that the settings ask for.
void BM_Dead(benchmark::State& state, const char* name, bool wholeCycle) {
    std::vector<Group> groups = CycleGroups();
    if (!wholeCycle) groups.resize(1);
    const Line& line = LineNamed(name);
    int valid = 0;
    double worst = 0;
    // A single group makes every attempt each time; a cycle's groups make one
    // each once the UPS has failed.
    const double ms = MedianCycle(state, g_world->Equip(name), groups, wholeCycle, valid, worst);
    if (valid != 0) {
        FailBenchmark(state, "the dead UPS answered");
        return;
    }
    state.counters["ms"] = ms;
    state.counters["groups"] = static_cast<double>(groups.size());
    if (line.replyTimeoutMs > 0)
        state.counters["own_floor_ms"] =
            wholeCycle ? static_cast<double>(groups.size()) * line.replyTimeoutMs
                       : 4 * line.replyTimeoutMs + 3 * 50.0;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        g_world = std::make_unique<FieldWorld>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "field bench: cannot set up: %s\n", e.what());
        return 1;
    }
    auto manual = [](benchmark::internal::Benchmark* b) {
        b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    };
    for (const char* line : {"spec", "length", "length_pacing20", "advised"})
        manual(benchmark::RegisterBenchmark((std::string("Cycle/") + line).c_str(),
                                            [line](benchmark::State& s) { BM_Cycle(s, line); }));
    // The default exchange's dead group runs four full read time-outs (25 s a
    // group, five of them): not in a smoke run.
    if (!SmokeRun())
        manual(benchmark::RegisterBenchmark(
            "DeadGroup/dead_spec", [](benchmark::State& s) { BM_Dead(s, "dead_spec", false); }));
    manual(benchmark::RegisterBenchmark("DeadGroup/dead_reply300", [](benchmark::State& s) {
        BM_Dead(s, "dead_reply300", false);
    }));
    manual(
        benchmark::RegisterBenchmark("DeadCycle/dead_reply300_failfast", [](benchmark::State& s) {
            BM_Dead(s, "dead_reply300_failfast", true);
        }));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_world.reset();
    return AnyBenchmarkFailed() ? 1 : 0;
}
