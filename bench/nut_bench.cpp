// The network UPS protocol's costs: the answers to LIST VAR for 40 cabinets
// of 16 power modules and 8 PDUs (time and bytes, and what 64 clients that
// list every UPS each second take of a core), and the one thing it adds to
// the polling threads: the store's copy, made at most once a second, during
// which a read's record waits.
#include "tools/agent/agent_state.h"
#include "tools/nut/nut_protocol.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

#include <string>

namespace {

constexpr int kCabinets = 40;
constexpr int kClients = 64;

// A cabinet as the example model names it: its own values, then six per
// power module and nine per PDU.
nut::Ups Cabinet(int n) {
    nut::Ups u;
    u.name = "ups" + std::to_string(n);
    u.description = std::to_string(n) + "号 UPS";
    const char* own[] = {"battery.charge",
                         "battery.current",
                         "battery.runtime",
                         "battery.temperature",
                         "battery.voltage",
                         "device.type",
                         "driver.name",
                         "driver.version",
                         "input.L1-N.voltage",
                         "input.L2-N.voltage",
                         "input.L3-N.voltage",
                         "input.bypass.L1-N.voltage",
                         "input.bypass.L2-N.voltage",
                         "input.bypass.L3-N.voltage",
                         "input.bypass.frequency",
                         "input.frequency",
                         "input.phases",
                         "output.L1-N.voltage",
                         "output.L2-N.voltage",
                         "output.L3-N.voltage",
                         "output.L1.current",
                         "output.L2.current",
                         "output.L3.current",
                         "output.frequency",
                         "output.phases",
                         "ups.load",
                         "ups.status"};
    for (const char* name : own)
        u.variables.push_back({name, "229.85", true});
    char index[8];
    for (int m = 0; m < 16; ++m) {
        std::snprintf(index, sizeof index, "%02X", m);
        for (const char* rest :
             {"input.voltage", "load", "output.current", "output.voltage", "status", "temperature"})
            u.variables.push_back(
                {std::string("experimental.module.") + index + "." + rest, "35.5", true});
    }
    for (int p = 0; p < 8; ++p) {
        std::snprintf(index, sizeof index, "B%X", p);
        for (const char* rest : {"outlet.1.current", "outlet.1.status", "outlet.2.current",
                                 "outlet.2.status", "outlet.3.current", "outlet.3.status",
                                 "outlet.4.current", "outlet.4.status", "outlet.realpower"})
            u.variables.push_back(
                {std::string("experimental.pdu.") + index + "." + rest, "on", false});
    }
    std::sort(u.variables.begin(), u.variables.end(),
              [](const nut::Variable& a, const nut::Variable& b) { return a.name < b.name; });
    return u;
}

class Fixed : public nut::Source {
  public:
    Fixed() {
        auto list = std::make_shared<nut::UpsList>();
        for (int n = 1; n <= kCabinets; ++n)
            list->push_back(Cabinet(n));
        m_list = list;
    }
    std::shared_ptr<const nut::UpsList> Current() override { return m_list; }

  private:
    std::shared_ptr<const nut::UpsList> m_list;
};

// One client's round: LIST VAR of every cabinet. cpu_per_second_64: the share
// of a core that 64 clients doing a round each second take.
void BM_NutListVar40(benchmark::State& state) {
    Fixed source;
    nut::Shared shared;
    nut::Session session(source, shared, "127.0.0.1", false, "bench");
    std::vector<std::string> lines;
    for (int n = 1; n <= kCabinets; ++n)
        lines.push_back("LIST VAR ups" + std::to_string(n));
    std::string out;
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const std::string& l : lines) {
            out.clear();
            session.Handle(l, out);
            bytes += out.size();
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["variables"] = static_cast<double>(source.Current()->front().variables.size());
    state.counters["round_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NutListVar40)->Unit(benchmark::kMillisecond);

// The store's copy for 40 such cabinets (about 420 points each): the longest
// a poll's record can wait on the protocol, once a second.
void BM_StoreCopy40(benchmark::State& state) {
    std::vector<agent::PointState> points;
    for (int e = 1; e <= kCabinets; ++e)
        for (int n = 1; n <= 420; ++n) {
            agent::PointState p;
            p.equip = e;
            p.analog = n <= 260;
            p.number = n;
            p.name = u8"模块输出电压" + std::to_string(n);
            p.command = "02_0E#";
            points.push_back(p);
        }
    agent::Store store;
    store.Replace(points, {});
    for (const agent::PointState& p : points)
        store.Record(p.equip, p.analog, p.number, 1, 2200, 1);
    for (auto _ : state) {
        agent::Snapshot s = store.Copy();
        benchmark::DoNotOptimize(s.points.data());
    }
    state.counters["points"] = static_cast<double>(points.size());
}
BENCHMARK(BM_StoreCopy40)->Unit(benchmark::kMillisecond);

} // namespace

// kClients is what docs/performance.md multiplies the round by.
static_assert(kClients == 64, "the figure in docs/performance.md is for 64 clients");
BENCHMARK_MAIN();
