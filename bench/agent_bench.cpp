// The agent's costs beside the driver's: a scrape of /metrics and of the JSON
// for 10,000 points (time and bytes), the record of one read (what a poll
// adds to the driver's call), and the memory the store takes per point.
#include "bench/alloc_counter.h"
#include "tools/agent/agent_state.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

constexpr int kEquipments = 100;
constexpr int kPointsPerEquipment = 100; // 10,000 points

std::vector<agent::PointState> Site() {
    std::vector<agent::PointState> points;
    for (int e = 1; e <= kEquipments; ++e)
        for (int n = 1; n <= kPointsPerEquipment; ++n) {
            agent::PointState p;
            p.equip = e;
            p.analog = n <= 70;
            p.number = n;
            p.name = u8"模块" + std::to_string(n) + u8"输出电压"; // UTF-8, as converted
            p.command = "02_B0#";
            points.push_back(p);
        }
    return points;
}

std::vector<agent::LineState> Lines() {
    std::vector<agent::LineState> lines(4);
    for (size_t i = 0; i < lines.size(); ++i) {
        lines[i].name = "/dev/ttyUSB" + std::to_string(i);
        for (int e = 1 + static_cast<int>(i); e <= kEquipments; e += 4)
            lines[i].equips.push_back(e);
    }
    return lines;
}

// Every point read once, three quarters of them valid.
void Fill(agent::Store& store) {
    store.Replace(Site(), Lines());
    int k = 0;
    for (int e = 1; e <= kEquipments; ++e)
        for (int n = 1; n <= kPointsPerEquipment; ++n) {
            ++k;
            store.Record(e, n <= 70, n, k % 4 ? 1 : 2, 230.5 + n, 1.7e9 + k);
        }
    for (const agent::LineState& l : Lines()) {
        bool up = false;
        store.FinishCycle(l.name, 2.5, {}, 1.7e9 + 10000, up);
    }
}

void BM_ScrapeMetrics10k(benchmark::State& state) {
    agent::Store store;
    Fill(store);
    size_t bytes = 0;
    for (auto _ : state) {
        agent::Snapshot s = store.Copy();
        const std::string text = agent::RenderMetrics(s, std::string());
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ScrapeMetrics10k)->Unit(benchmark::kMillisecond);

void BM_ScrapeJson10k(benchmark::State& state) {
    agent::Store store;
    Fill(store);
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = agent::RenderJson(store.Copy());
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ScrapeJson10k)->Unit(benchmark::kMillisecond);

// What the agent does per poll beyond the driver's call: two clock reads
// for the call's time, the wall clock and the record under the store's lock.
void BM_PollOverhead(benchmark::State& state) {
    agent::Store store;
    Fill(store);
    int n = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int point = 1 + n++ % kPointsPerEquipment;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        store.Record(50, point <= 70, point, 1, seconds, agent::UnixNow());
    }
}
BENCHMARK(BM_PollOverhead);

// Heap bytes the store holds per point, counted as allocations are made.
void BM_StoreAllocationsPerPoint(benchmark::State& state) {
    for (auto _ : state) {
        const uint64_t before = alloc_counter::Count();
        agent::Store store;
        Fill(store);
        state.counters["allocations_per_point"] =
            static_cast<double>(alloc_counter::Count() - before) /
            (kEquipments * kPointsPerEquipment);
    }
    state.counters["state_bytes_per_point"] = sizeof(agent::PointState);
}
BENCHMARK(BM_StoreAllocationsPerPoint)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
