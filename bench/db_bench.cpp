// The two database-bound operations against the plain ODBC work they rest
// on, side by side in one run: the equipment load of InitDrv against a plain
// select of the same rows, and the point-table generator against inserting
// the same rows with one prepared statement in one transaction.
#include "bench/alloc_counter.h"
#include "bench/bench_env.h"
#include "bench/bench_failure.h"
#include "bench/plain_select.h"
#include "equip_driver.h"
#include "host_records.h"
#include "odbc.h"
#include "point_generator.h"
#include "tests/contract/driver_library.h"
#include "tests/fixtures/equip_db.h"
#include "tests/fixtures/point_fixture.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef ZORWEX_LIBRARY_PATH
#error "ZORWEX_LIBRARY_PATH names the built driver library"
#endif

namespace {

constexpr int kLoaderRows = 1000;
constexpr int kLoaderPorts = 64;
constexpr const char* kDataSource = "MODULE MDB";

// The master side of a pseudo-terminal; the driver opens the slave as a port.
class Pty {
  public:
    Pty() {
        m_fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_fd < 0 || ::grantpt(m_fd) != 0 || ::unlockpt(m_fd) != 0)
            throw std::runtime_error("cannot create a pseudo-terminal");
        char name[128];
        if (::ptsname_r(m_fd, name, sizeof name) != 0)
            throw std::runtime_error("cannot name a pseudo-terminal");
        m_slave = name;
    }
    ~Pty() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    const std::string& Slave() const { return m_slave; }

  private:
    int m_fd = -1;
    std::string m_slave;
};

struct DbWorld {
    BenchEnv env; // first: the rest reads its environment
    std::vector<std::unique_ptr<Pty>> ports;
    fixture::EquipDb equipDb;
    DriverLibrary lib{ZORWEX_LIBRARY_PATH};
    InitDrvFn initDrv = nullptr;
    FreeDrvFn freeDrv = nullptr;

    DbWorld() {
        if (!lib.Loaded()) throw std::runtime_error("cannot load " ZORWEX_LIBRARY_PATH);
        initDrv = lib.InitDrv();
        freeDrv = lib.FreeDrv();
        if (!initDrv || !freeDrv) throw std::runtime_error("the library lacks an entry point");
        for (int i = 0; i < kLoaderPorts; ++i)
            ports.push_back(std::make_unique<Pty>());
        odbc::Transaction batch(equipDb.Connection());
        fixture::EquipRow row;
        for (int i = 1; i <= kLoaderRows; ++i) {
            row.equipNo = std::to_string(i);
            row.comAdr = ports[static_cast<size_t>(i % kLoaderPorts)]->Slave();
            equipDb.Insert(row);
        }
        batch.Commit();
        point_fixture::LoadPointTables(equipDb.Connection(), ZORWEX_FIXTURE_DIR);
    }
};

std::unique_ptr<DbWorld> g_world;

// ---- the generator ----

GeneratorSettings UpsSettings() {
    GeneratorSettings s;
    s.equipNo = "1";
    s.moduleCount = 16;
    s.moduleAddr = "00";
    s.pduCount = 8;
    s.pduAddr = "B0";
    return s;
}

struct AnalogRow {
    int32_t no;
    std::string name, command, param;
    double numbers[4];
};
struct DigitalRow {
    int32_t no;
    std::string name, command, param, status0, status1;
};

// The rows one generator run writes, read back from the target tables.
void CaptureRows(std::vector<AnalogRow>& analog, std::vector<DigitalRow>& digital) {
    odbc::Connection db;
    db.Open("DSN=MODULE MDB;");
    odbc::Statement a(db);
    a.ExecDirect("SELECT YcNo, YcName, Command, CmdParam, PhysicalMin, YcMin, PhysicalMax, YcMax "
                 "FROM UPS_ZORWEX_UPS_ANALOG_OPT WHERE AssistNo = 1 ORDER BY YcNo");
    while (a.Fetch()) {
        AnalogRow r;
        r.no = a.GetInt(1);
        r.name = a.GetText(2);
        r.command = a.GetText(3);
        r.param = a.GetText(4);
        for (int i = 0; i < 4; ++i)
            r.numbers[i] = a.GetDouble(5 + i);
        analog.push_back(std::move(r));
    }
    odbc::Statement d(db);
    d.ExecDirect("SELECT YxNo, YxName, Command, CmdParam, Status0, Status1 "
                 "FROM UPS_ZORWEX_UPS_DIGIT_OPT WHERE AssistNo = 1 ORDER BY YxNo");
    while (d.Fetch()) {
        DigitalRow r;
        r.no = d.GetInt(1);
        r.name = d.GetText(2);
        r.command = d.GetText(3);
        r.param = d.GetText(4);
        r.status0 = d.GetText(5);
        r.status1 = d.GetText(6);
        digital.push_back(std::move(r));
    }
}

// The same connection, deletions and rows as a generator run, written with
// one prepared statement per table inside one transaction.
void InsertRows(const std::vector<AnalogRow>& analog, const std::vector<DigitalRow>& digital) {
    odbc::Connection db;
    db.Open("DSN=MODULE MDB;");
    odbc::Transaction batch(db);
    db.Execute("DELETE FROM UPS_ZORWEX_UPS_ANALOG_OPT WHERE AssistNo = 1");
    db.Execute("DELETE FROM UPS_ZORWEX_UPS_DIGIT_OPT WHERE AssistNo = 1");
    odbc::Statement a(db);
    a.Prepare("INSERT INTO UPS_ZORWEX_UPS_ANALOG_OPT (AssistNo, YcNo, YcName, Command, CmdParam, "
              "PhysicalMin, YcMin, PhysicalMax, YcMax, ErrorLevel, ValueMin, ValMedMin, ValMedMax, "
              "ValueMax, [Value], MaxDifValue, IgnoreStatus) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1, 0, 0, 0, 0, 0, 1, 0)");
    a.BindInt(1, 1);
    for (const AnalogRow& r : analog) {
        a.BindInt(2, r.no);
        a.BindText(3, r.name);
        a.BindText(4, r.command);
        a.BindText(5, r.param);
        for (int i = 0; i < 4; ++i)
            a.BindDouble(6 + i, r.numbers[i]);
        a.Execute();
    }
    odbc::Statement d(db);
    d.Prepare("INSERT INTO UPS_ZORWEX_UPS_DIGIT_OPT (AssistNo, YxNo, YxName, RtnAsCString, "
              "Command, CmdParam, [Value], Status0, Status1, ErrorLevel, IgnoreStatus) "
              "VALUES (?, ?, ?, 0, ?, ?, 0, ?, ?, 1, 0)");
    d.BindInt(1, 1);
    for (const DigitalRow& r : digital) {
        d.BindInt(2, r.no);
        d.BindText(3, r.name);
        d.BindText(4, r.command);
        d.BindText(5, r.param);
        d.BindText(6, r.status0);
        d.BindText(7, r.status1);
        d.Execute();
    }
    batch.Commit();
}

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// InitDrv against the plain select, alternating which goes first, so that
// both sides of the ratio see the same machine. FreeDrv runs untimed.
void BM_Loader(benchmark::State& state) {
    char text[kDrvMsgSlotSize * 4] = {};
    DrvMsgBlock block{4, 0, {0, 0}, text};
    DrvParam param{0, &block};
    Clock::duration load{}, select{}, listOnly{};
    TheDriver().m_strDrvName = "ZORWEX.DLL";
    int rows = 0;
    bool odd = false;
    for (auto _ : state) {
        odd = !odd;
        if (odd) {
            const Clock::time_point t0 = Clock::now();
            rows = plain_select::SelectEquipRows();
            select += Clock::now() - t0;
        }
        const Clock::time_point t1 = Clock::now();
        g_world->initDrv(0, &param);
        const Clock::time_point t2 = Clock::now();
        load += t2 - t1;
        const bool ok = param.result == kInitOk;
        g_world->freeDrv();
        // The load alone, without opening the ports, in a context of this
        // program's own: it shows how the time of InitDrv divides.
        CEquipDriver& own = TheDriver();
        const Clock::time_point t4 = Clock::now();
        const int loaded = own.LoadEquipList(LoadMode::Full);
        listOnly += Clock::now() - t4;
        own.FreeAll();
        if (!odd) {
            const Clock::time_point t3 = Clock::now();
            rows = plain_select::SelectEquipRows();
            select += Clock::now() - t3;
        }
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
        if (loaded != 1) {
            FailBenchmark(state, "LoadEquipList failed");
            return;
        }
        if (!ok) {
            FailBenchmark(state, "InitDrv failed: " + std::string(text));
            return;
        }
    }
    if (rows != kLoaderRows) FailBenchmark(state, "the baseline select missed rows");
    const auto n = static_cast<double>(state.iterations());
    state.counters["initdrv_ms"] = Ms(load) / n;
    state.counters["select_ms"] = Ms(select) / n;
    state.counters["list_only_ms"] = Ms(listOnly) / n;
    state.counters["ratio"] = Ms(select) / Ms(load);
}

// The generator against the prepared inserts of the same rows, alternating
// in the same way. Both leave the target tables as one run writes them.
void BM_Generator(benchmark::State& state) {
    const GeneratorSettings settings = UpsSettings();
    GeneratorReport report{};
    if (RunPointGenerator(kDataSource, settings, &report) != GeneratorOutcome::Written) {
        FailBenchmark(state, "the generator stopped");
        return;
    }
    std::vector<AnalogRow> analog;
    std::vector<DigitalRow> digital;
    CaptureRows(analog, digital);
    const auto rows = static_cast<double>(analog.size() + digital.size());
    if (rows != std::accumulate(report.begin(), report.end(), 0)) {
        FailBenchmark(state, "the rows read back differ from the generator's report");
        return;
    }
    Clock::duration generate{}, insert{};
    bool odd = false;
    for (auto _ : state) {
        odd = !odd;
        if (odd) {
            const Clock::time_point t0 = Clock::now();
            InsertRows(analog, digital);
            insert += Clock::now() - t0;
        }
        const Clock::time_point t1 = Clock::now();
        const GeneratorOutcome outcome = RunPointGenerator(kDataSource, settings, &report);
        const Clock::time_point t2 = Clock::now();
        generate += t2 - t1;
        if (!odd) {
            const Clock::time_point t3 = Clock::now();
            InsertRows(analog, digital);
            insert += Clock::now() - t3;
        }
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
        if (outcome != GeneratorOutcome::Written) {
            FailBenchmark(state, "the generator stopped");
            return;
        }
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["rows"] = rows;
    state.counters["generator_rows_per_s"] =
        rows * n / std::chrono::duration<double>(generate).count();
    state.counters["insert_rows_per_s"] = rows * n / std::chrono::duration<double>(insert).count();
    state.counters["ratio"] =
        state.counters["generator_rows_per_s"] / state.counters["insert_rows_per_s"];
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        g_world = std::make_unique<DbWorld>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "database bench: cannot set up: %s\n", e.what());
        return 1;
    }
    // Repeated so that the summary compares medians.
    const int repetitions = SmokeRun() ? 1 : 5;
    benchmark::RegisterBenchmark("Loader", BM_Loader)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(repetitions);
    benchmark::RegisterBenchmark("Generator", BM_Generator)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(repetitions);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_world.reset();
    return AnyBenchmarkFailed() ? 1 : 0;
}
