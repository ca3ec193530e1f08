// What the UPS model costs the agent: the record of one poll with and
// without the model bound to the site (the model's share of a poll is the
// answer clock of a '#' read), and /metrics with the named series for one
// cabinet of 16 power modules and 8 PDUs and for 40 such cabinets (time and
// bytes). The site is the example templates as the point generator copies
// them, bound to the shipped model.
#include "bench/ups_site.h"
#include "tools/agent/agent_state.h"
#include "tools/agent/agent_ups.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace bench_site;

// The agent's share of a poll, per read, over whole cabinet cycles.
void BM_PollRecord(benchmark::State& state) {
    const bool withModel = state.range(0) != 0;
    const Site site = MakeSite(1, withModel);
    agent::Store store;
    store.Replace(site.points, site.lines, site.ups);
    for (auto _ : state)
        Cycle(store, site, 1);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(PointsPerCabinet()));
    state.SetLabel(withModel ? "with the model" : "without a model");
}
BENCHMARK(BM_PollRecord)->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true);

// The target: the model adds at most 1 % to the agent's cost of a poll.
// Batches of cabinet cycles alternate between a store without and one with
// the model, so that the machine's load falls on both sides of the ratio.
void BM_ModelShareOfPoll(benchmark::State& state) {
    const Site plain = MakeSite(1, false), modelled = MakeSite(1, true);
    agent::Store without, with;
    without.Replace(plain.points, plain.lines, plain.ups);
    with.Replace(modelled.points, modelled.lines, modelled.ups);
    constexpr int kBatch = 20;
    double seconds[2] = {0, 0};
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kBatch; ++i)
                Cycle(side ? with : without, side ? modelled : plain, 1);
            seconds[side] +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    const double reads =
        static_cast<double>(state.iterations()) * kBatch * static_cast<double>(PointsPerCabinet());
    state.counters["ns_per_poll_without"] = seconds[0] / reads * 1e9;
    state.counters["ns_per_poll_with"] = seconds[1] / reads * 1e9;
    state.counters["added_percent"] = (seconds[1] / seconds[0] - 1) * 100;
}

void BM_Metrics(benchmark::State& state) {
    const int cabinets = static_cast<int>(state.range(0));
    const Site site = MakeSite(cabinets, true);
    agent::Store store;
    store.Replace(site.points, site.lines, site.ups);
    Cycle(store, site, cabinets);
    size_t bytes = 0, named = 0;
    for (auto _ : state) {
        const std::string text = agent::RenderMetrics(store.Copy(), std::string());
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    {
        const agent::Snapshot snapshot = store.Copy();
        const std::vector<agent::UpsView> views = agent::ViewUps(snapshot);
        std::string ups;
        agent::RenderUpsMetrics(views, ups);
        named = ups.size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["named_bytes"] = static_cast<double>(named);
    state.counters["points"] = static_cast<double>(site.points.size());
}
BENCHMARK(BM_Metrics)->Arg(1)->Arg(40)->Unit(benchmark::kMillisecond);

// The named series alone: the model's evaluation and their text.
void BM_NamedSeries(benchmark::State& state) {
    const int cabinets = static_cast<int>(state.range(0));
    const Site site = MakeSite(cabinets, true);
    agent::Store store;
    store.Replace(site.points, site.lines, site.ups);
    Cycle(store, site, cabinets);
    const agent::Snapshot snapshot = store.Copy();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text;
        agent::RenderUpsMetrics(agent::ViewUps(snapshot), text);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_NamedSeries)->Arg(1)->Arg(40)->Unit(benchmark::kMillisecond);

void BM_ApiUps(benchmark::State& state) {
    const int cabinets = static_cast<int>(state.range(0));
    const Site site = MakeSite(cabinets, true);
    agent::Store store;
    store.Replace(site.points, site.lines, site.ups);
    Cycle(store, site, cabinets);
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = agent::RenderUpsJson(store.Copy());
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ApiUps)->Arg(1)->Arg(40)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The share is a ratio of two small times: it wants seconds of batches,
    // which a smoke run does not.
    const bool smoke = std::getenv("ZORWEX_BENCH_SMOKE") != nullptr;
    benchmark::RegisterBenchmark("BM_ModelShareOfPoll", BM_ModelShareOfPoll)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(smoke ? 0.001 : 2);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
