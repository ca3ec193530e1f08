// A benchmark that cannot measure what it should marks itself failed, so
// that the program's exit status (and with it the smoke test) says so.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

inline bool& AnyBenchmarkFailed() {
    static bool failed = false;
    return failed;
}

inline void FailBenchmark(benchmark::State& state, const std::string& why) {
    AnyBenchmarkFailed() = true;
    state.SkipWithError(why.c_str());
}
