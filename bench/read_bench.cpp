// Point reads through the exported entry points against the irreducible work
// of a read (parse the CmdParam text, extract from a buffer), and the time of
// one exchange above the floor that pacing and time-outs impose.
#include "bench/alloc_counter.h"
#include "bench/bench_failure.h"
#include "bench/read_world.h"
#include "equip.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

std::unique_ptr<ReadWorld> g_world;

// The protocol's fixed waits (serial pacing and the read's interval
// time-out), in ms.
constexpr double kPacingMs = 200.0;
constexpr double kIntervalEndMs = 200.0;

void CountAllocations(benchmark::State& state, const alloc_counter::Scope& scope) {
    state.counters["allocs_per_call"] =
        benchmark::Counter(static_cast<double>(scope.Taken()), benchmark::Counter::kAvgIterations);
}

// A record holding a frame like the simulator's answer to code 01.
CEquip& BaselineEquip() {
    static const std::unique_ptr<CEquip> equip = [] {
        auto e = std::make_unique<CEquip>();
        for (int i = 0; i < 20; ++i)
            e->m_bufCmd01[i] = static_cast<uint8_t>(i * 3);
        e->m_byCmd = 0x01;
        e->m_bValid = 1;
        return e;
    }();
    return *equip;
}

void BM_Baseline_YC(benchmark::State& state) {
    CEquip& equip = BaselineEquip();
    const char* param = kYcParam;
    const alloc_counter::Scope scope;
    for (auto _ : state) {
        benchmark::DoNotOptimize(param);
        equip.ParseCmdParam(param, equip.m_param);
        std::optional<double> v = equip.GetYcValue();
        float f = static_cast<float>(v.value_or(0.0));
        benchmark::DoNotOptimize(f);
    }
    CountAllocations(state, scope);
}

void BM_Baseline_YX(benchmark::State& state) {
    CEquip& equip = BaselineEquip();
    const char* param = kYxParam;
    const alloc_counter::Scope scope;
    for (auto _ : state) {
        benchmark::DoNotOptimize(param);
        equip.ParseCmdParam(param, equip.m_param);
        std::optional<int32_t> v = equip.GetYxValue();
        benchmark::DoNotOptimize(v);
    }
    CountAllocations(state, scope);
}

void BM_GetYC_Cached(benchmark::State& state) {
    g_world->Load(static_cast<int>(state.range(0)));
    const char* target = g_world->Target();
    YcValue value{};
    const alloc_counter::Scope scope;
    for (auto _ : state) {
        g_world->GetYC(target, "01", kYcParam, &value);
        benchmark::DoNotOptimize(value);
    }
    CountAllocations(state, scope);
    if (value.status != kStatusValid) FailBenchmark(state, "cached GetYC gave no value");
}

void BM_GetYX_Cached(benchmark::State& state) {
    g_world->Load(static_cast<int>(state.range(0)));
    const char* target = g_world->Target();
    YxValue value{};
    const alloc_counter::Scope scope;
    for (auto _ : state) {
        g_world->GetYX(target, "01", kYxParam, &value);
        benchmark::DoNotOptimize(value);
    }
    CountAllocations(state, scope);
    if (value.status != kStatusValid) FailBenchmark(state, "cached GetYX gave no value");
}

// The baseline and the entry point in alternating batches within one
// benchmark, so that a change of machine load hits both sides of the ratio.
template <bool Analog> void BM_CachedRatio(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    constexpr int kBatch = 512;
    g_world->Load(static_cast<int>(state.range(0)));
    const char* target = g_world->Target();
    CEquip& equip = BaselineEquip();
    const char* param = Analog ? kYcParam : kYxParam;
    YcValue yc{};
    YxValue yx{};
    Clock::duration base{}, entry{};
    const alloc_counter::Scope scope;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            benchmark::DoNotOptimize(param);
            equip.ParseCmdParam(param, equip.m_param);
            if (Analog) {
                float f = static_cast<float>(equip.GetYcValue().value_or(0.0));
                benchmark::DoNotOptimize(f);
            } else {
                std::optional<int32_t> v = equip.GetYxValue();
                benchmark::DoNotOptimize(v);
            }
        }
        const Clock::time_point t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            if (Analog)
                g_world->GetYC(target, "01", param, &yc);
            else
                g_world->GetYX(target, "01", param, &yx);
            benchmark::ClobberMemory();
        }
        const Clock::time_point t2 = Clock::now();
        base += t1 - t0;
        entry += t2 - t1;
    }
    const double calls = static_cast<double>(state.iterations()) * kBatch;
    // Baseline calls make no allocation (their own benchmark counts them),
    // so whatever was taken here belongs to the entry point.
    state.counters["allocs_per_call"] = static_cast<double>(scope.Taken()) / calls;
    state.counters["baseline_ns"] = std::chrono::duration<double, std::nano>(base).count() / calls;
    state.counters["entry_ns"] = std::chrono::duration<double, std::nano>(entry).count() / calls;
    state.counters["ratio"] = state.counters["entry_ns"] / state.counters["baseline_ns"];
    if ((Analog ? yc.status : yx.status) != kStatusValid)
        FailBenchmark(state, "the cached read gave no value");
}

// Wall time of a "#" point. The floor of one such read on this line is the
// pacing wait still due when the call starts, the simulator's reply delay
// and the 200 ms of silence that end the read; a pseudo-terminal moves bytes
// without a line rate, so transmission adds nothing to the floor here.
void BM_Exchange(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    g_world->Load(1);
    const char* target = g_world->Target();
    std::vector<double> overhead, wall;
    // Reserved up front: the loop counts allocations and must make none of its own.
    overhead.reserve(static_cast<size_t>(state.max_iterations));
    wall.reserve(static_cast<size_t>(state.max_iterations));
    YcValue value{};
    bool failed = false;
    alloc_counter::Scope scope;
    Clock::time_point previousEnd = Clock::now(); // Load ended with an exchange
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        g_world->GetYC(target, "01#", kYcParam, &value);
        const Clock::time_point end = Clock::now();
        failed = failed || value.status != kStatusValid;
        // The driver stamps the line a little before the call returns, so
        // this pacing share is, if anything, short: the overhead errs high.
        const double pacing = std::max(0.0, kPacingMs - ms(start - previousEnd));
        const double floor = pacing + static_cast<double>(kSimReplyDelayMs) + kIntervalEndMs;
        wall.push_back(ms(end - start));
        overhead.push_back(wall.back() - floor);
        state.SetIterationTime(ms(end - start) / 1000.0);
        previousEnd = end;
    }
    CountAllocations(state, scope);
    if (failed) {
        FailBenchmark(state, "an exchange with the simulator failed");
        return;
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n == 0 ? 0.0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
    };
    state.counters["wall_median_ms"] = median(wall);
    state.counters["overhead_median_ms"] = median(overhead);
    state.counters["overhead_max_ms"] = *std::max_element(overhead.begin(), overhead.end());
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        g_world = std::make_unique<ReadWorld>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "read bench: cannot set up: %s\n", e.what());
        return 1;
    }
    // Repeated so that the summary compares medians, which a passing load
    // on the machine moves less than single runs.
    const int repetitions = SmokeRun() ? 1 : 5;
    benchmark::RegisterBenchmark("Baseline_YC", BM_Baseline_YC)->Repetitions(repetitions);
    benchmark::RegisterBenchmark("Baseline_YX", BM_Baseline_YX)->Repetitions(repetitions);
    for (int count : {1, 64, 1024}) {
        benchmark::RegisterBenchmark("GetYC_Cached", BM_GetYC_Cached)
            ->Arg(count)
            ->Repetitions(repetitions);
        benchmark::RegisterBenchmark("GetYX_Cached", BM_GetYX_Cached)
            ->Arg(count)
            ->Repetitions(repetitions);
    }
    for (int count : {1, 64, 1024}) {
        benchmark::RegisterBenchmark("RatioYC", BM_CachedRatio<true>)
            ->Arg(count)
            ->Repetitions(repetitions);
        benchmark::RegisterBenchmark("RatioYX", BM_CachedRatio<false>)
            ->Arg(count)
            ->Repetitions(repetitions);
    }
    benchmark::RegisterBenchmark("Exchange", BM_Exchange)
        ->Iterations(SmokeRun() ? 2 : 20)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_world.reset();
    return AnyBenchmarkFailed() ? 1 : 0;
}
