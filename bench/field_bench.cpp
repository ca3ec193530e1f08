// Field timing at a real line rate: the UPS simulator sends every byte at
// 9600 baud (10 bit times a byte), and a whole cycle of a 16-module/8-PDU
// UPS (26 "#" groups) is timed in the default exchange and with the
// [ZORWEX EXCHANGE] settings, beside the line's own limit: the bytes on the wire
// plus the device's reply time. A dead UPS is timed per group and per cycle.
#include "bench/bench_env.h"
#include "bench/bench_failure.h"
#include "host_records.h"
#include "tests/contract/driver_library.h"
#include "tests/fixtures/equip_db.h"
#include "tests/support/upssim_runner.h"

#include <benchmark/benchmark.h>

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

constexpr unsigned long kBaud = 9600;
constexpr long kReplyDelayMs = 5;
constexpr int kModules = 16;
constexpr int kPdus = 8;
// Answer lengths of the example cabinet, as the soak run uses them.
constexpr int kLen01 = 34, kLen04 = 25, kLenModule = 20, kLenPdu = 20;

double ByteMs() {
    return 10000.0 / kBaud;
}

struct Group {
    std::string command;
    int requestBytes;
    int answerBytes;
};

// The "#" groups of one cycle, or the first few of it in a smoke run.
std::vector<Group> CycleGroups() {
    std::vector<Group> groups = {{"01#", 8, kLen01}, {"04#", 8, kLen04}};
    char command[16];
    for (int m = 0; m < kModules; ++m) {
        std::snprintf(command, sizeof command, "02_%02X#", m);
        groups.push_back({command, 9, kLenModule});
    }
    for (int p = 0; p < kPdus; ++p) {
        std::snprintf(command, sizeof command, "05_%02X#", 0xB0 + p);
        groups.push_back({command, 9, kLenPdu});
    }
    if (SmokeRun()) groups.resize(3);
    return groups;
}

// The line's own limit for a cycle: every byte on the wire and the device's
// reply time, nothing else.
double LineFloorMs(const std::vector<Group>& groups) {
    double ms = 0;
    for (const Group& g : groups)
        ms += (g.requestBytes + g.answerBytes) * ByteMs() + kReplyDelayMs;
    return ms;
}

std::string CabinetProfile() {
    std::string p = "01 01 * " + std::to_string(kLen01) + " 6=3412\n" + "01 04 * " +
                    std::to_string(kLen04) + " 6=0100\n" + "01 02 * " + std::to_string(kLenModule) +
                    " 7=55\n" + "01 05 * " + std::to_string(kLenPdu) + " 7=66\n";
    return p;
}

// One line per way of exchanging, each with its own simulator and its own
// [ZORWEX EXCHANGE <port>] section; equipment N on line N.
struct Line {
    const char* name;
    const char* section; // the port's settings
    bool dead;           // the UPS never answers
};
const Line kLines[] = {
    {"spec", "", false},
    {"length", "FrameEnd=length\n", false},
    {"length_pacing20", "FrameEnd=length\nPacing=20\n", false},
    {"dead_spec", "", true},
    {"dead_reply300", "ReplyTimeout=300\n", true},
    {"dead_reply300_failfast", "ReplyTimeout=300\nFailFast=1\n", true},
};

class FieldWorld {
  public:
    FieldWorld() {
        std::string ini;
        for (const Line& line : kLines) {
            auto sim = std::make_unique<UpsSimRunner>();
            UpsSimOptions options;
            options.replyDelayMs = kReplyDelayMs;
            options.extraArgs = {"--baud", std::to_string(kBaud)};
            if (!sim->Start()) throw std::runtime_error("UPS simulator: " + sim->Error());
            options.profile = sim->Dir() + "/cabinet.profile";
            std::ofstream(options.profile) << CabinetProfile();
            sim->Stop();
            if (!sim->Start(options)) throw std::runtime_error("UPS simulator: " + sim->Error());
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

void BM_Cycle(benchmark::State& state, const char* line) {
    const std::vector<Group> groups = CycleGroups();
    const std::string equip = g_world->Equip(line);
    int valid = 0;
    // The pacing of the first request counts from the previous cycle's end,
    // as in a host's steady polling.
    TimeCycle(equip, {groups.front()}, valid);
    double ms = 0;
    for (auto _ : state) {
        ms = TimeCycle(equip, groups, valid);
        state.SetIterationTime(ms / 1000.0);
    }
    if (valid != static_cast<int>(groups.size())) {
        FailBenchmark(state, "a read of the cycle gave no value");
        return;
    }
    state.counters["cycle_ms"] = ms;
    state.counters["groups"] = static_cast<double>(groups.size());
    state.counters["line_floor_ms"] = LineFloorMs(groups);
}

// A dead UPS: one group (all its attempts), or a whole cycle.
void BM_Dead(benchmark::State& state, const char* line, bool wholeCycle) {
    std::vector<Group> groups = CycleGroups();
    if (!wholeCycle) groups.resize(1);
    const std::string equip = g_world->Equip(line);
    int valid = 0;
    double ms = 0;
    for (auto _ : state) {
        ms = TimeCycle(equip, groups, valid);
        state.SetIterationTime(ms / 1000.0);
    }
    if (valid != 0) {
        FailBenchmark(state, "the dead UPS answered");
        return;
    }
    state.counters["ms"] = ms;
    state.counters["groups"] = static_cast<double>(groups.size());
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
    for (const char* line : {"spec", "length", "length_pacing20"})
        manual(benchmark::RegisterBenchmark((std::string("Cycle/") + line).c_str(),
                                            [line](benchmark::State& s) { BM_Cycle(s, line); }));
    // The default exchange's dead group runs four full read time-outs (25 s): not in
    // a smoke run.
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
