// Many host threads at once through the entry points, for a bounded time:
// eight simulated lines, each polled by two threads, and on the first line a
// dead UPS (one that never answers) polled back to back by a thread of its
// own, so that the line's turns and the reads without an exchange run beside
// exchanges that only a cancel ends; one thread adding rows
// to the equip table and polling them (lookup misses that reload while the
// lines exchange) and numbers that are not listed; one thread running
// FreeDrv and InitDrv over and over (a call in flight at a FreeDrv, also one
// still waiting for its line, answers status 2). Every value with status 1 must be the
// one that the simulator of its line sends for its equipment and code, so a
// read that took another line's or another equipment's answer shows. The
// ThreadSanitizer build runs this too: a data race, a deadlock or a crash
// fails it.
//
// Runs only when ZORWEX_STRESS is set (its own ctest entry);
// ZORWEX_STRESS_SECONDS sets the length (default 20 s).
#include "tests/contract/driver_library.h"
#include "tests/contract/sim_line.h"
#include "tests/fixtures/equip_db.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kLines = 8;
constexpr int kAddedRowsMax = 48;
// The dead UPS: a device that no line's profile answers, on line 0.
constexpr int kDeadDev = 9;
const char kDeadEquipNo[] = "19";

uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The answer's 16-bit value at offset 6 for a line, a device and a code, and
// its digital byte at offset 9: distinct for every line and device.
int AnalogValue(int line, int dev, int code) {
    return 1000 * (line + 1) + 100 * dev + code;
}
int DigitalValue(int line, int dev) {
    return (line + 1) * 16 + dev;
}

char Hex(int nibble) {
    return "0123456789ABCDEF"[nibble & 15];
}
std::string HexByte(int v) {
    return std::string{Hex(v >> 4), Hex(v)};
}

// Devices 01 and 02 are listed at start, 01 polled with code 01 and 02 with
// code 04; device 03 answers the rows that the reload thread adds.
std::string ProfileFor(int line) {
    std::ostringstream p;
    const int codes[] = {0, 1, 4, 1};
    for (int dev = 1; dev <= 3; ++dev) {
        const int code = codes[dev];
        const int v = AnalogValue(line, dev, code);
        p << HexByte(dev) << ' ' << HexByte(code) << " * 14 6=" << HexByte(v & 0xFF)
          << HexByte(v >> 8) << " 9=" << HexByte(DigitalValue(line, dev)) << '\n';
    }
    return p.str();
}

std::string EquipNo(int line, int dev) {
    return std::to_string(10 * (line + 1) + dev);
}

struct Tally {
    std::atomic<long> valid{0}, failed{0}, none{0}, wrong{0};
};

class Stress : public ::testing::Test {
  protected:
    void SetUp() override {
        if (fixture::Env("ZORWEX_STRESS").empty()) GTEST_SKIP() << "ZORWEX_STRESS is not set";
        const std::string why = SimLine::Unavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        for (int line = 0; line < kLines; ++line) {
            m_sims.push_back(std::make_unique<SimLine>());
            ASSERT_TRUE(m_sims.back()->Start(ProfileFor(line))) << m_sims.back()->Error();
        }
        m_messages.emplace(fixture::Env("ZORWEX_BIN_DIR"));
        m_db.emplace();
        for (int line = 0; line < kLines; ++line)
            for (int dev = 1; dev <= 2; ++dev)
                Insert(EquipNo(line, dev), dev, line);
        Insert(kDeadEquipNo, kDeadDev, 0);
        m_lib = std::make_unique<DriverLibrary>();
        ASSERT_TRUE(m_lib->Loaded()) << DriverLibrary::DefaultPath();
    }

    void TearDown() override {
        if (m_lib && m_lib->Loaded()) m_lib->FreeDrv()();
        m_lib.reset();
        m_sims.clear();
    }

    void Insert(const std::string& no, int dev, int line) {
        fixture::EquipRow row;
        row.equipNo = no;
        row.equipId = HexByte(dev);
        row.comAdr = m_sims[static_cast<size_t>(line)]->PortName();
        std::lock_guard<std::mutex> guard(m_dbLock);
        m_db->Insert(row);
    }

    int32_t Init() { return m_lib->InitWithoutProject(); }

    // One analog read, checked against what the line's simulator sends.
    void ReadAnalog(const std::string& no, const char* command, int expected, Tally& t) {
        YcValue v{-1, -1.0f};
        m_lib->GetYC()(no.c_str(), command, "6_0_16", &v);
        Count(v.status, v.value == static_cast<float>(expected), t, no, command);
    }

    void ReadDigital(const std::string& no, int expected, Tally& t) {
        YxValue v{-1, -1};
        m_lib->GetYX()(no.c_str(), "", "9_0_8", &v);
        Count(v.status, v.value == expected, t, no, "YX");
    }

    void Count(int32_t status, bool rightValue, Tally& t, const std::string& no, const char* what) {
        if (status == 1 && rightValue) {
            ++t.valid;
        } else if (status == 1 || status < 0 || status > 2) {
            if (++t.wrong <= 5)
                std::fprintf(stderr, "wrong answer: equipment %s %s status %d\n", no.c_str(), what,
                             static_cast<int>(status));
        } else if (status == 2) {
            ++t.failed;
        } else {
            ++t.none;
        }
    }

    std::vector<std::unique_ptr<SimLine>> m_sims;
    std::optional<fixture::MessageLog> m_messages;
    std::optional<fixture::EquipDb> m_db;
    std::mutex m_dbLock;
    std::unique_ptr<DriverLibrary> m_lib;
};

TEST_F(Stress, ManyThreadsOnManyLinesWithReloadsAndRestarts) {
    const long seconds = std::strtol(fixture::Env("ZORWEX_STRESS_SECONDS").empty()
                                         ? "20"
                                         : fixture::Env("ZORWEX_STRESS_SECONDS").c_str(),
                                     nullptr, 10);
    ASSERT_EQ(Init(), 1);
    const uint64_t end = NowMs() + static_cast<uint64_t>(seconds) * 1000u;
    std::atomic<bool> finished{false};

    // A deadlock shows as threads that never come back: stop the process
    // with a message instead of waiting for the test's time-out.
    std::thread watchdog([&] {
        const uint64_t limit = end + 120000u;
        while (!finished) {
            if (NowMs() > limit) {
                std::fprintf(stderr, "stress: threads still running 120 s after the end: "
                                     "deadlock\n");
                std::abort();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    std::vector<Tally> perLine(kLines);
    std::vector<std::thread> threads;
    for (int line = 0; line < kLines; ++line) {
        for (int poller = 0; poller < 2; ++poller) {
            threads.emplace_back([&, line, poller] {
                Tally& t = perLine[static_cast<size_t>(line)];
                for (int round = 0; NowMs() < end; ++round) {
                    // The two threads of a line start on different equipment.
                    const int dev = 1 + (round + poller) % 2;
                    const std::string no = EquipNo(line, dev);
                    const int code = dev == 1 ? 1 : 4;
                    const int v = AnalogValue(line, dev, code);
                    ReadAnalog(no, code == 1 ? "01#" : "04#", v, t);
                    ReadAnalog(no, code == 1 ? "01" : "04", v, t);
                    ReadDigital(no, DigitalValue(line, dev), t);
                }
            });
        }
    }

    // Never a value: each exchange fails or is cancelled, each read without
    // an exchange finds the failed one.
    Tally dead;
    threads.emplace_back([&] {
        while (NowMs() < end) {
            ReadAnalog(kDeadEquipNo, "01#", -1, dead);
            ReadAnalog(kDeadEquipNo, "01", -1, dead);
        }
    });

    Tally added, misses;
    threads.emplace_back([&] {
        for (int i = 0; NowMs() < end; ++i) {
            if (i < kAddedRowsMax) Insert(std::to_string(500 + i), 3, i % kLines);
            const int row = i < kAddedRowsMax ? i : i % kAddedRowsMax;
            ReadAnalog(std::to_string(500 + row), "01#", AnalogValue(row % kLines, 3, 1), added);
            ReadAnalog("9999", "01#", -1, misses); // never listed: a reload, then status 0
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
    });

    std::atomic<long> restarts{0}, initFailures{0};
    std::atomic<uint64_t> slowestFree{0};
    threads.emplace_back([&] {
        while (NowMs() + 1500 < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
            const uint64_t start = NowMs();
            m_lib->FreeDrv()();
            const uint64_t took = NowMs() - start;
            if (took > slowestFree) slowestFree = took;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (Init() != 1) ++initFailures;
            ++restarts;
        }
    });

    for (std::thread& thread : threads)
        thread.join();
    finished = true;
    watchdog.join();

    long valid = 0;
    for (int line = 0; line < kLines; ++line) {
        const Tally& t = perLine[static_cast<size_t>(line)];
        std::printf(
            "line %d: %ld valid, %ld failed, %ld no value (cut short by FreeDrv), %ld wrong\n",
            line, t.valid.load(), t.failed.load(), t.none.load(), t.wrong.load());
        EXPECT_EQ(t.wrong.load(), 0) << "line " << line;
        EXPECT_GT(t.valid.load(), 0) << "line " << line << " never answered";
        valid += t.valid.load();
    }
    std::printf("added rows: %ld valid, %ld failed, %ld no value; misses: %ld; restarts: %ld, "
                "slowest FreeDrv %llu ms\n",
                added.valid.load(), added.failed.load(), added.none.load(), misses.none.load(),
                restarts.load(), static_cast<unsigned long long>(slowestFree.load()));
    std::printf("dead UPS: %ld failed, %ld no value\n", dead.failed.load(), dead.none.load());
    EXPECT_EQ(dead.wrong.load(), 0);
    EXPECT_EQ(dead.valid.load(), 0);
    EXPECT_GT(dead.failed.load(), 0) << "the dead UPS was never polled";
    EXPECT_EQ(added.wrong.load(), 0);
    EXPECT_GT(added.valid.load(), 0) << "no added row was ever served";
    EXPECT_EQ(misses.wrong.load(), 0);
    EXPECT_EQ(misses.valid.load(), 0);
    EXPECT_EQ(misses.failed.load(), 0);
    EXPECT_EQ(initFailures.load(), 0);
    EXPECT_GT(restarts.load(), 0);
    EXPECT_LT(slowestFree.load(), 3000u) << "FreeDrv sat out exchanges";
    EXPECT_GT(valid, 0);
}

} // namespace
