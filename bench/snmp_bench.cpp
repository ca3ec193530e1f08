// The SNMP subagent's costs for 40 cabinets of 16 power modules and 8 PDUs
// bound to the shipped model: the table it makes once a second on its own
// thread (the views and every instance of the UPS-MIB and the private
// tables), a manager's full walk of that table (the GETNEXT lookups), and
// the one thing it adds to the polling threads: the store's copy, once a
// second, during which a read's record waits.
#include "bench/ups_site.h"
#include "tools/snmp/ups_mib.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kCabinets = 40;

struct Polled {
    bench_site::Site site = bench_site::MakeSite(kCabinets, true);
    agent::Store store;
    Polled() {
        store.Replace(site.points, site.lines, site.ups);
        bench_site::Cycle(store, site, kCabinets);
    }
};

Polled& World() {
    static Polled p;
    return p;
}

void BM_SnmpTable40(benchmark::State& state) {
    const agent::Snapshot s = World().store.Copy();
    snmp_mib::AlarmTracker tracker;
    snmp_mib::Options o;
    size_t size = 0;
    for (auto _ : state) {
        const std::vector<agent::UpsView> views = agent::ViewUps(s);
        tracker.Update(&views[0], 10);
        const snmp_mib::Table t = snmp_mib::Build(views, 0, tracker, o, 10);
        size = t.Size();
        benchmark::DoNotOptimize(t.Rows().data());
    }
    state.counters["instances"] = static_cast<double>(size);
}
BENCHMARK(BM_SnmpTable40)->Unit(benchmark::kMillisecond);

// A walk of the UPS-MIB and of the private tables: one GETNEXT lookup per
// instance, as snmpwalk makes them.
void BM_SnmpWalk40(benchmark::State& state) {
    const agent::Snapshot s = World().store.Copy();
    const std::vector<agent::UpsView> views = agent::ViewUps(s);
    snmp_mib::AlarmTracker tracker;
    tracker.Update(&views[0], 10);
    const snmp_mib::Table t = snmp_mib::Build(views, 0, tracker, snmp_mib::Options(), 10);
    size_t steps = 0;
    for (auto _ : state) {
        steps = 0;
        for (const snmp_mib::Oid& root : {snmp_mib::kUpsMib, snmp_mib::EnterpriseRoot(32473)}) {
            snmp_mib::Oid at = root;
            while (const auto* row = t.Next(at)) {
                if (row->first.size() < root.size() ||
                    !std::equal(root.begin(), root.end(), row->first.begin()))
                    break;
                at = row->first;
                ++steps;
            }
        }
        benchmark::DoNotOptimize(steps);
    }
    state.counters["instances"] = static_cast<double>(steps);
}
BENCHMARK(BM_SnmpWalk40)->Unit(benchmark::kMicrosecond);

// What the subagent adds to a poll: the store's copy once a second.
void BM_SnmpStoreCopy40(benchmark::State& state) {
    for (auto _ : state) {
        agent::Snapshot s = World().store.Copy();
        benchmark::DoNotOptimize(s.points.data());
    }
    state.counters["points"] = static_cast<double>(World().site.points.size());
}
BENCHMARK(BM_SnmpStoreCopy40)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
