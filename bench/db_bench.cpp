// The two database-bound operations against the plain work they rest on,
// side by side in one run: the equipment load of InitDrv against a plain
// select of the same rows (and, to show where its time goes, against its
// floor: that select, plain opens of the same ports and the records' zeroed
// response buffers), and the point-table generator against
// inserting the same rows with one prepared statement in one transaction.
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
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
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
    // The load alone, without opening the ports, runs in a context of this
    // program's own, made after the environment so that it reads the bench's
    // profile file: the program's built-in one was made before main, from
    // the machine's.
    CEquipDriver own;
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

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// ---- the loader's floor ----
//
// InitDrv must do more than read the rows: it opens every port, and every
// row becomes a record with four 1024-byte response buffers that start at
// zero. A plain select alone leaves that out (the port opens by themselves
// cost about a fifth of it), so the floor does that work too, with nothing
// of the driver's around it.

// The ports opened as a start-up must open them, each once: the device
// exclusively, purged, its line settings read and written back changed, and a
// waitable object beside it for the asynchronous transfers to wait on (two
// events on Windows; here one pipe, which a poll can watch).
class PlainPorts {
  public:
    ~PlainPorts() { Close(); }
    void Open(const std::vector<std::unique_ptr<Pty>>& ports) {
        for (const auto& pty : ports) {
            const int fd = ::open(pty->Slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) throw std::runtime_error("floor: cannot open " + pty->Slave());
            m_fds.push_back(fd);
            termios tio{};
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0 ||
                ::tcgetattr(fd, &tio) != 0)
                throw std::runtime_error("floor: cannot take " + pty->Slave());
            ::cfmakeraw(&tio);
            tio.c_cflag |= CLOCAL | CREAD;
            tio.c_cc[VMIN] = 0;
            tio.c_cc[VTIME] = 0;
            if (::cfsetispeed(&tio, B9600) != 0 || ::cfsetospeed(&tio, B9600) != 0 ||
                ::tcflush(fd, TCIOFLUSH) != 0 || ::tcsetattr(fd, TCSANOW, &tio) != 0)
                throw std::runtime_error("floor: cannot set " + pty->Slave());
            int pipe[2];
            if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0)
                throw std::runtime_error("floor: cannot make a pipe");
            m_pipes.push_back(pipe[0]);
            m_pipes.push_back(pipe[1]);
        }
    }
    // Untimed, as FreeDrv is.
    void Close() {
        for (const int fd : m_fds) {
            ::ioctl(fd, TIOCNXCL);
            ::close(fd);
        }
        m_fds.clear();
        for (const int fd : m_pipes)
            ::close(fd);
        m_pipes.clear();
    }

  private:
    std::vector<int> m_fds;
    std::vector<int> m_pipes;
};

// The response buffers of every row's record, fresh from the allocator and
// zeroed, as a load must build them; freed untimed, as FreeDrv frees them.
struct PlainBuffers {
    std::vector<std::unique_ptr<uint8_t[]>> buffers;
    void Build(int rows) {
        buffers.reserve(static_cast<size_t>(rows));
        for (int i = 0; i < rows; ++i)
            buffers.push_back(std::make_unique<uint8_t[]>(4 * kRespBufSize));
    }
};

struct FloorTimes {
    Clock::duration select{}, ports{}, buffers{};
    Clock::duration Sum() const { return select + ports + buffers; }
};

// One run of the floor; returns the rows the select fetched.
int RunFloor(FloorTimes& times) {
    PlainPorts ports;
    PlainBuffers buffers;
    const Clock::time_point t0 = Clock::now();
    const int rows = plain_select::SelectEquipRows();
    const Clock::time_point t1 = Clock::now();
    ports.Open(g_world->ports);
    const Clock::time_point t2 = Clock::now();
    buffers.Build(rows);
    const Clock::time_point t3 = Clock::now();
    times.select += t1 - t0;
    times.ports += t2 - t1;
    times.buffers += t3 - t2;
    return rows;
}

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

// InitDrv against the select and its floor, alternating which goes first, so that both
// sides of the ratio see the same machine. FreeDrv runs untimed, and so do
// the floor's closes and frees.
void BM_Loader(benchmark::State& state) {
    char text[kDrvMsgSlotSize * 4] = {};
    DrvMsgBlock block{4, 0, {0, 0}, text};
    DrvParam param{0, &block};
    Clock::duration load{}, listOnly{};
    FloorTimes floor;
    CEquipDriver& own = g_world->own;
    own.m_strDrvName = "ZORWEX.DLL";
    int rows = 0;
    bool odd = false;
    for (auto _ : state) {
        odd = !odd;
        try {
            if (odd) rows = RunFloor(floor);
        } catch (const std::exception& e) {
            FailBenchmark(state, e.what());
            return;
        }
        const Clock::time_point t1 = Clock::now();
        g_world->initDrv(0, &param);
        const Clock::time_point t2 = Clock::now();
        load += t2 - t1;
        const bool ok = param.result == kInitOk;
        g_world->freeDrv();
        // The load alone shows how the time of InitDrv divides.
        const Clock::time_point t4 = Clock::now();
        const int loaded = own.LoadEquipList(LoadMode::Full);
        listOnly += Clock::now() - t4;
        own.FreeAll();
        try {
            if (!odd) rows = RunFloor(floor);
        } catch (const std::exception& e) {
            FailBenchmark(state, e.what());
            return;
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
    state.counters["select_ms"] = Ms(floor.select) / n;
    state.counters["ports_ms"] = Ms(floor.ports) / n;
    state.counters["buffers_ms"] = Ms(floor.buffers) / n;
    state.counters["floor_ms"] = Ms(floor.Sum()) / n;
    state.counters["list_only_ms"] = Ms(listOnly) / n;
    state.counters["ratio"] = Ms(floor.select) / Ms(load);
    state.counters["floor_ratio"] = Ms(floor.Sum()) / Ms(load);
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
