// Lines are independent: a silent UPS on one line holds up no call for
// another line, neither an exchange nor a cached read nor a lookup that
// reloads, and FreeDrv cancels the silent exchange instead of sitting out
// its read time-outs, without reporting a healthy exchange as failed. Through the exported entry
// points, one simulator per line, on both builds.
#include "tests/contract/driver_library.h"
#include "tests/contract/sim_line.h"
#include "tests/fixtures/equip_db.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace {

const char kProfile[] = "01 01 * 14 6=3412\n";
constexpr float kUntouched = -777.25f;

uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

template <typename Done> bool WaitFor(Done done, int timeoutMs) {
    const uint64_t end = NowMs() + static_cast<uint64_t>(timeoutMs);
    while (!done()) {
        if (NowMs() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// What an exchange on a healthy line may take: up to the line's 200 ms
// pacing, the simulator's 5 ms reply and the 200 ms of silence that end the
// read, with room for a loaded machine and Wine. A silent line's read alone
// lasts 6 x 1024 + 100 ms.
constexpr uint64_t kExchangeBoundMs = 200 + 5 + 200 + 600;

class Lines : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = SimLine::Unavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(m_silent.Start(kProfile)) << m_silent.Error();
        ASSERT_TRUE(m_healthy.Start(kProfile)) << m_healthy.Error();
        ASSERT_TRUE(m_silent.Control("fault silence 0")) << m_silent.Error();
        m_messages.emplace(fixture::Env("ZORWEX_BIN_DIR"));
        m_db.emplace();
        AddEquip("1", m_silent.PortName());
        AddEquip("2", m_healthy.PortName());
        m_lib = std::make_unique<DriverLibrary>();
        ASSERT_TRUE(m_lib->Loaded()) << DriverLibrary::DefaultPath();
    }

    void TearDown() override {
        if (m_lib && m_lib->Loaded()) m_lib->FreeDrv()();
        m_lib.reset();
        m_silent.Stop();
        m_healthy.Stop();
    }

    void AddEquip(const std::string& no, const std::string& port) {
        fixture::EquipRow row;
        row.equipNo = no;
        row.equipId = "01";
        row.comAdr = port;
        m_db->Insert(row);
    }

    int32_t Init() { return m_lib->InitWithoutProject(); }

    YcValue Yc(const char* no, const char* command) {
        YcValue v{-1, kUntouched};
        m_lib->GetYC()(no, command, "6_0_16", &v);
        return v;
    }

    SimLine m_silent;
    SimLine m_healthy;
    std::optional<fixture::MessageLog> m_messages;
    std::optional<fixture::EquipDb> m_db;
    std::unique_ptr<DriverLibrary> m_lib;
};

TEST_F(Lines, ASilentLineHoldsUpNeitherAnotherLineNorFreeDrv) {
    ASSERT_EQ(Init(), 1);
    ASSERT_EQ(Yc("2", "01#").status, 1);

    // A host thread polls the silent UPS: four read time-outs of 6.2 s each.
    YcValue silent{-1, kUntouched};
    std::atomic<uint64_t> silentReturned{0};
    std::thread poller([&] {
        m_lib->GetYC()("1", "01#", "6_0_16", &silent);
        silentReturned = NowMs();
    });
    ASSERT_TRUE(WaitFor([&] { return !m_silent.Requests().empty(); }, 10000))
        << "the silent line's request never went out";

    uint64_t start = NowMs();
    YcValue healthy = Yc("2", "01#");
    EXPECT_LT(NowMs() - start, kExchangeBoundMs) << "the other line's exchange waited";
    EXPECT_EQ(healthy.status, 1);
    EXPECT_EQ(healthy.value, 4660.0f);

    start = NowMs();
    healthy = Yc("2", "01");
    EXPECT_LT(NowMs() - start, 500u) << "a cached read on the other line waited";
    EXPECT_EQ(healthy.status, 1);

    // A number that is not listed reloads the table, without waiting for
    // the silent exchange either.
    start = NowMs();
    EXPECT_EQ(Yc("99", "01#").status, 0);
    EXPECT_LT(NowMs() - start, 1000u) << "a lookup that reloads waited";
    EXPECT_EQ(silentReturned.load(), 0u) << "the silent poll ended early: this proves nothing";

    // FreeDrv cancels the exchange in flight; that call has no value (status
    // 0), since the UPS was not given its four attempts.
    start = NowMs();
    EXPECT_EQ(m_lib->FreeDrv()(), 0);
    const uint64_t freeTook = NowMs() - start;
    poller.join();
    EXPECT_LT(freeTook, 1500u) << "FreeDrv sat out the silent line's time-outs";
    EXPECT_LT(silentReturned.load() - start, 1500u);
    EXPECT_EQ(silent.status, 0);
    EXPECT_EQ(silent.value, kUntouched);

    // Afterwards a poll reloads the list and opens its line on demand.
    healthy = Yc("2", "01#");
    EXPECT_EQ(healthy.status, 1);
    EXPECT_EQ(healthy.value, 4660.0f);
}

// A healthy exchange that FreeDrv cuts short is no failure of the UPS: the
// call has no value (status 0), never status 2, on which the host raises its
// alarm. An answer that had arrived whole is still used.
TEST_F(Lines, FreeDrvNeverTurnsAHealthyExchangeIntoAFailure) {
    struct Case {
        const char* when;
        const char* fault; // the healthy UPS's answer
        bool afterRequest; // FreeDrv once the request is out, else in the pacing gap
        int32_t status;
    };
    const Case cases[] = {
        {"in the pacing gap", "clear", false, 0},
        {"while the UPS answers (300 ms)", "fault delay 0 300", true, 0},
        {"after the whole answer, in the silence that ends the read", "clear", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        ASSERT_EQ(Init(), 1);
        ASSERT_TRUE(m_healthy.Control("clear"));
        // The exchange just before starts the next one's 200 ms pacing gap.
        ASSERT_EQ(Yc("2", "01#").status, 1);
        ASSERT_TRUE(m_healthy.Control(c.fault));
        const size_t before = m_healthy.Requests().size();
        YcValue cut{-1, kUntouched};
        std::thread poller([&] { m_lib->GetYC()("2", "01#", "6_0_16", &cut); });
        if (c.afterRequest) {
            ASSERT_TRUE(WaitFor([&] { return m_healthy.Requests().size() > before; }, 10000));
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
        }
        const uint64_t start = NowMs();
        EXPECT_EQ(m_lib->FreeDrv()(), 0);
        poller.join();
        EXPECT_LT(NowMs() - start, 1500u);
        EXPECT_EQ(cut.status, c.status);
        EXPECT_EQ(cut.value, c.status == 1 ? 4660.0f : kUntouched);
        if (!c.afterRequest) {
            EXPECT_EQ(m_healthy.Requests().size(), before) << "the request went out: too late";
        }
    }
    ASSERT_TRUE(m_healthy.Control("clear"));
}

TEST_F(Lines, CallsThatArriveDuringFreeDrvWaitAndTouchNothingFreed) {
    ASSERT_EQ(Init(), 1);
    ASSERT_EQ(Yc("2", "01#").status, 1);
    std::thread poller([&] { Yc("1", "01#"); });
    ASSERT_TRUE(WaitFor([&] { return !m_silent.Requests().empty(); }, 10000));
    // Readers on the healthy line keep calling while FreeDrv runs; each one
    // either ran before it, waited for it, or reloaded after it.
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!stop) {
            const YcValue v = Yc("2", "01");
            if (v.status == 1 && v.value != 4660.0f) ++wrong;
            if (v.status == 2) ++wrong; // no exchange was asked for
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint64_t start = NowMs();
    EXPECT_EQ(m_lib->FreeDrv()(), 0);
    EXPECT_LT(NowMs() - start, 1500u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    reader.join();
    poller.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
