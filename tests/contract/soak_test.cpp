// A long polling run through the entry points with faults on the lines:
// three equipments on two simulated lines, the example point table polled
// over and over while the simulator corrupts answers in every way it knows
// and the frames' values change under it. Every value with status 1 must be
// the simulator's, status 2 must come exactly when four attempts failed or
// the line's device was unplugged, values must return once it is back, and
// the process must hold no more descriptors, threads or heap at the end than
// after the first cycle.
//
// Runs only when ZORWEX_SOAK is set (its own ctest entry). ZORWEX_SOAK_SECONDS
// sets the length (default 60 s natively, 25 s under Wine), ZORWEX_SOAK_SEED
// the fault schedule.
#include "tests/contract/driver_library.h"
#include "tests/contract/process_probe.h"
#include "tests/contract/sim_line.h"
#include "tests/contract/soak_support.h"
#include "tests/fixtures/equip_db.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>

namespace {

using soak::Answer;

constexpr float kUntouched = -777.25f;
constexpr int32_t kUntouchedYx = -777;

#if defined(_WIN32)
constexpr long kDefaultSeconds = 25;
const char kBuildName[] = "win32";
#else
constexpr long kDefaultSeconds = 60;
const char kBuildName[] = "linux";
#endif

long EnvLong(const char* name, long def) {
    const std::string v = fixture::Env(name);
    return v.empty() ? def : std::strtol(v.c_str(), nullptr, 10);
}

// The fault kinds of the simulator that the run injects, and whether an
// answer with the fault fails its attempt.
struct FaultKind {
    const char* name;
    bool failsAttempt;
    const char* arg; // "" for the simulator's default
};
const FaultKind kFaults[] = {
    {"checksum", true, ""}, {"address", true, ""}, {"code", true, ""},
    {"cutoff", true, ""},   {"silence", true, ""}, {"noise", false, ""},
    {"trickle", false, ""}, {"late", false, ""},   {"delay", false, "400"},
};
constexpr size_t kSilence = 4;

struct Plan {
    const FaultKind* kind = nullptr; // none
    unsigned count = 0;
    // The line's device is unplugged for the first group of the cycle and
    // plugged in again before the second.
    bool unplug = false;
};

struct Equipment {
    std::string no;
    uint8_t dev;
    size_t line;
};

struct Group {
    uint8_t code;
    std::string sub; // "" or the two address digits
    std::vector<soak::TemplatePoint> analog, digital;
};

std::string WithSub(const std::string& command, const std::string& sub) {
    return sub.empty() ? command : command.substr(0, 2) + "_" + sub + command.substr(2);
}

struct Figures {
    long cycles = 0, ycExchange = 0, ycCached = 0, yx = 0;
    long status[3] = {0, 0, 0};
    long requests = 0, failedAttempts = 0, unplugs = 0, handlesOfReplugs = 0;
    std::map<std::string, long> faults, faultedAnswers;
    ProcessUsage first, last;
    long handlesAfterFirstLoss = -1, firstLossCycle = -1;
    double seconds = 0;

    long Polls() const { return ycExchange + ycCached + yx; }
};

class Soak : public ::testing::Test {
  protected:
    void SetUp() override {
        if (fixture::Env("ZORWEX_SOAK").empty()) GTEST_SKIP() << "set ZORWEX_SOAK to run";
        const std::string why = SimLine::Unavailable();
        if (!why.empty()) GTEST_SKIP() << why;

        m_equipment = {{"1", 0x01, 0}, {"2", 0x02, 0}, {"3", 0x03, 1}};
        const std::vector<soak::TemplatePoint> templates = soak::LoadTemplates();
        ASSERT_FALSE(templates.empty());
        for (const auto& [code, sub] : std::vector<std::pair<uint8_t, std::string>>{
                 {0x01, ""}, {0x04, ""}, {0x02, "00"}, {0x05, "B0"}}) {
            Group g{code, sub, {}, {}};
            for (const auto& t : templates) {
                if (CEquipCode(t.command) != code) continue;
                soak::TemplatePoint p = t;
                p.command = WithSub(t.command, sub);
                (t.analog ? g.analog : g.digital).push_back(p);
            }
            ASSERT_FALSE(g.analog.empty());
            ASSERT_NE(g.analog.front().command.find('#'), std::string::npos);
            m_groups.push_back(g);
        }

        m_random.seed(static_cast<unsigned>(EnvLong("ZORWEX_SOAK_SEED", 20261222)));
        std::string profile[2];
        for (const Equipment& e : m_equipment)
            for (const Group& g : m_groups) {
                Answer a;
                a.dev = e.dev;
                a.code = g.code;
                a.sub = g.sub.empty() ? 0 : static_cast<uint8_t>(std::stoul(g.sub, nullptr, 16));
                a.frame.assign(g.code == 0x01 ? 34 : g.code == 0x04 ? 25 : 20, 0);
                Randomise(a, a.PayloadEnd() - a.PayloadBegin());
                profile[e.line] += a.ProfileLine();
                m_truth[Key(e.dev, g.code)] = a;
            }
        for (size_t i = 0; i < 2; ++i) {
            m_lines.push_back(std::make_unique<SimLine>());
            ASSERT_TRUE(m_lines[i]->Start(profile[i])) << m_lines[i]->Error();
        }
        m_messages.emplace(fixture::Env("ZORWEX_BIN_DIR"));
        m_db.emplace();
        for (const Equipment& e : m_equipment) {
            fixture::EquipRow row;
            row.equipNo = e.no;
            row.equipId = soak::Hex2(e.dev);
            row.comAdr = m_lines[e.line]->PortName();
            m_db->Insert(row);
        }
        m_lib = std::make_unique<DriverLibrary>();
        ASSERT_TRUE(m_lib->Loaded()) << DriverLibrary::DefaultPath();
    }

    void TearDown() override {
        if (m_lib && m_lib->Loaded()) m_lib->FreeDrv()();
        m_lib.reset();
        for (auto& line : m_lines)
            line->Stop();
    }

    static uint8_t CEquipCode(const std::string& command) {
        return static_cast<uint8_t>(std::stoul(command.substr(0, 2), nullptr, 16));
    }
    static int Key(uint8_t dev, uint8_t code) { return dev * 256 + code; }

    // New random bytes for some of the payload (all of it at the start).
    void Randomise(Answer& a, int32_t bytes) {
        const int32_t begin = a.PayloadBegin(), span = a.PayloadEnd() - begin;
        for (int32_t i = 0; i < bytes; ++i)
            a.frame[begin + static_cast<int32_t>(m_random() % span)] =
                static_cast<uint8_t>(m_random());
        a.Seal();
    }

    Plan ChoosePlan(long cycle, size_t line) {
        Plan p;
        // Silence costs a full read time-out per attempt: rare, and only on
        // the second line, so the run stays bounded.
        if (line == 1 && cycle % 25 == 3) return {&kFaults[kSilence], 1};
        // Every run exhausts the four attempts at least once.
        if (line == 0 && cycle == 1) return {&kFaults[0], 4};
        // The second line's adapter is pulled out and plugged in again every
        // few cycles, the first time early enough for the shortest run.
        if (line == 1 && cycle % 6 == 2) {
            p.unplug = true;
            return p;
        }
        // Every other kind in turn, the lines out of step, so that a short
        // run meets them all; the number of faulty answers is random.
        static const int order[] = {-1, 0, 1, 2, 3, 5, 6, 7, 8}; // -1: no fault
        const int k = order[(cycle + static_cast<long>(line) * 4) % 9];
        if (k < 0) return p;
        p.kind = &kFaults[k];
        p.count = p.kind->failsAttempt ? 1 + m_random() % 4 : 1;
        return p;
    }

    size_t Requests(size_t line) { return m_lines[line]->Requests().size(); }

    // One cycle: new values for every answer, a fault for the first exchange
    // of each line, then the whole point table of every equipment.
    void Cycle(long cycle, Figures& fig) {
        for (auto& [key, answer] : m_truth) {
            Randomise(answer, 3);
            const size_t line = m_equipment[answer.dev - 1].line;
            ASSERT_TRUE(m_lines[line]->Control(answer.SetCommand())) << m_lines[line]->Error();
        }
        Plan plan[2];
        for (size_t line = 0; line < 2; ++line) {
            plan[line] = ChoosePlan(cycle, line);
            std::string cmd = "clear";
            if (plan[line].unplug) {
                fig.unplugs++;
                ASSERT_TRUE(m_lines[line]->Unplug()) << m_lines[line]->Error();
            }
            if (plan[line].kind) {
                cmd = std::string("fault ") + plan[line].kind->name + " " +
                      std::to_string(plan[line].count);
                if (*plan[line].kind->arg) cmd += std::string(" ") + plan[line].kind->arg;
                fig.faults[plan[line].kind->name] += 1;
                fig.faultedAnswers[plan[line].kind->name] += plan[line].count;
            }
            ASSERT_TRUE(m_lines[line]->Control(cmd)) << m_lines[line]->Error();
        }
        bool firstOnLine[2] = {true, true};
        bool lateInFlight[2] = {false, false};
        for (const Equipment& e : m_equipment) {
            for (const Group& g : m_groups) {
                const size_t line = e.line;
                std::optional<Plan> faulted;
                if (firstOnLine[line]) faulted = plan[line];
                const bool afterLate = lateInFlight[line];
                lateInFlight[line] =
                    faulted && faulted->kind && std::string(faulted->kind->name) == "late";
                firstOnLine[line] = false;
                PollGroup(e, g, faulted, afterLate, fig);
                if (HasFatalFailure()) return;
                if (faulted && faulted->unplug) {
                    // Under Wine the replug's claim of the new terminal (a
                    // Unix program) leaves a handle of Wine's own here.
                    const long before = MeasureProcess().ownHandles;
                    ASSERT_TRUE(m_lines[line]->Replug()) << m_lines[line]->Error();
                    fig.handlesOfReplugs += MeasureProcess().ownHandles - before;
                }
            }
        }
    }

    void PollGroup(const Equipment& e, const Group& g, const std::optional<Plan>& faulted,
                   bool afterLate, Figures& fig) {
        const Answer& truth = m_truth.at(Key(e.dev, g.code));
        const std::string where = "equipment " + e.no + " " + g.analog.front().command;

        // Attempts this exchange must take and the status it must give.
        size_t minReq = 1, maxReq = afterLate ? 2 : 1;
        int32_t wantStatus = 1;
        if (faulted && faulted->kind && faulted->kind->failsAttempt) {
            minReq = maxReq = faulted->count >= 4 ? 4 : faulted->count + 1;
            if (faulted->count >= 4) wantStatus = 2;
        }
        const bool unplugged = faulted && faulted->unplug;
        if (unplugged) {
            // Nothing reaches a line whose device is away.
            minReq = maxReq = 0;
            wantStatus = 2;
        }

        const size_t before = Requests(e.line);
        const soak::TemplatePoint& hash = g.analog.front();
        YcValue v{-1, kUntouched};
        ASSERT_EQ(m_lib->GetYC()(e.no.c_str(), hash.command.c_str(), hash.cmdParam.c_str(), &v),
                  &v);
        const size_t sent = Requests(e.line) - before;
        fig.ycExchange++;
        fig.requests += static_cast<long>(sent);
        if (v.status >= 0 && v.status <= 2) fig.status[v.status]++;
        fig.failedAttempts += static_cast<long>(sent) - (v.status == 1 ? 1 : 0);
        EXPECT_EQ(v.status, wantStatus) << where;
        EXPECT_GE(sent, minReq) << where;
        EXPECT_LE(sent, maxReq) << where;
        if (v.status == 2 && !unplugged) {
            EXPECT_EQ(sent, 4u) << where << ": status 2 before four attempts";
        }
        const bool valid = v.status == 1;
        if (valid) {
            EXPECT_EQ(v.value,
                      soak::AnalogValue(truth.frame, g.code, soak::ParseField(hash.cmdParam)))
                << where << " " << hash.cmdParam;
        } else {
            EXPECT_EQ(v.value, kUntouched) << where;
        }

        // The rest of the group reads the same answer, or nothing.
        for (size_t i = 1; i < g.analog.size(); ++i) {
            const soak::TemplatePoint& p = g.analog[i];
            YcValue c{-1, kUntouched};
            m_lib->GetYC()(e.no.c_str(), p.command.c_str(), p.cmdParam.c_str(), &c);
            fig.ycCached++;
            if (c.status >= 0 && c.status <= 2) fig.status[c.status]++;
            EXPECT_EQ(c.status, valid ? 1 : 0) << where << " " << p.cmdParam;
            EXPECT_EQ(c.value,
                      valid ? soak::AnalogValue(truth.frame, g.code, soak::ParseField(p.cmdParam))
                            : kUntouched)
                << where << " " << p.command << " " << p.cmdParam;
        }
        for (const soak::TemplatePoint& p : g.digital) {
            YxValue x{-1, kUntouchedYx};
            m_lib->GetYX()(e.no.c_str(), p.command.c_str(), p.cmdParam.c_str(), &x);
            fig.yx++;
            if (x.status >= 0 && x.status <= 2) fig.status[x.status]++;
            EXPECT_EQ(x.status, valid ? 1 : 0) << where << " " << p.cmdParam;
            EXPECT_EQ(x.value, valid ? soak::DigitalValue(truth.frame, soak::ParseField(p.cmdParam))
                                     : kUntouchedYx)
                << where << " YX " << p.cmdParam;
        }
        // The line's request count must be read after the simulator has
        // logged the last request; no later request can come before the
        // next poll of this line.
        EXPECT_EQ(Requests(e.line) - before, sent) << where << ": cached points caused traffic";
    }

    std::vector<Equipment> m_equipment;
    std::vector<Group> m_groups;
    std::map<int, Answer> m_truth;
    std::mt19937 m_random;
    std::vector<std::unique_ptr<SimLine>> m_lines;
    std::optional<fixture::MessageLog> m_messages;
    std::optional<fixture::EquipDb> m_db;
    std::unique_ptr<DriverLibrary> m_lib;
};

void Report(const Figures& f) {
    std::ostringstream out;
    out << "soak (" << kBuildName << "): " << f.cycles << " cycles in " << f.seconds << " s, "
        << f.Polls() << " polls (" << f.ycExchange << " GetYC with exchange, " << f.ycCached
        << " cached GetYC, " << f.yx << " GetYX)\n";
    out << "soak: status 1: " << f.status[1] << ", status 2: " << f.status[2]
        << ", status 0: " << f.status[0] << "; requests " << f.requests << ", failed attempts "
        << f.failedAttempts << "; unplugged and replugged " << f.unplugs << " times\n";
    out << "soak: faults injected (plans / answers):";
    for (const auto& [name, n] : f.faults)
        out << " " << name << " " << n << "/" << f.faultedAnswers.at(name);
    out << "\n";
    out << "soak: after cycle " << f.firstLossCycle + 1
        << " (the first loss) / at the end: handles " << f.handlesAfterFirstLoss << " / "
        << f.last.ownHandles << "\n";
    out << "soak: after cycle 1 / at the end: threads " << f.first.threads << " / "
        << f.last.threads << ", heap bytes " << f.first.heapBytes << " / " << f.last.heapBytes
        << "\n";
    std::fputs(out.str().c_str(), stdout);
    std::fflush(stdout);
    const std::string dir = fixture::Env("ZORWEX_BIN_DIR");
    if (!dir.empty()) {
        try {
            fixture::WriteFile(dir + "/soak-figures.txt", out.str());
        } catch (...) {
        }
    }
}

TEST_F(Soak, EveryValueIsTheSimulatorsAndNothingGrows) {
    char area[400] = "";
    DrvMsgBlock block{4, 0, {0, 0}, area};
    DrvParam param{-1, &block};
    m_lib->InitDrv()(0, &param);
    ASSERT_EQ(param.result, 1) << area;

    const long budget = EnvLong("ZORWEX_SOAK_SECONDS", kDefaultSeconds);
    Figures fig;
    for (const FaultKind& k : kFaults)
        fig.faults[k.name] = fig.faultedAnswers[k.name] = 0;
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // At least a few cycles, so that the figures after the first one compare
    // against something.
    for (long cycle = 0; cycle < 4 || elapsed() < budget; ++cycle) {
        Cycle(cycle, fig);
        if (HasFatalFailure() || HasFailure()) break;
        fig.cycles++;
        if (cycle == 0) fig.first = MeasureProcess();
        // The first loss is also the first line the driver logs, and the
        // system keeps what its log output needs from then on (under Wine a
        // mutex and a directory of named objects): handles compare from the
        // end of that cycle, with the replugs after it discounted.
        if (fig.firstLossCycle < 0 && fig.unplugs > 0) {
            fig.firstLossCycle = cycle;
            fig.handlesAfterFirstLoss = MeasureProcess().ownHandles;
            fig.handlesOfReplugs = 0;
        }
    }
    fig.last = MeasureProcess();
    fig.seconds = elapsed();
    Report(fig);

    EXPECT_FALSE(HasFailure());
    ASSERT_GE(fig.firstLossCycle, 0) << "no line was lost";
    EXPECT_EQ(fig.last.ownHandles - fig.handlesOfReplugs, fig.handlesAfterFirstLoss)
        << "open descriptors or handles grew";
    EXPECT_EQ(fig.last.threads, fig.first.threads) << "threads grew";
    // A per-poll leak of even a few bytes would show over thousands of
    // polls; a little room is left for the allocators' own bookkeeping.
    EXPECT_LE(fig.last.heapBytes - fig.first.heapBytes, 16 * 1024) << "heap grew";
    EXPECT_GT(fig.status[2], 0) << "the run never exhausted the four attempts";
    EXPECT_GT(fig.unplugs, 0) << "the run never unplugged a line";
    EXPECT_TRUE(m_messages->Lines().empty()) << "operator messages: " << m_messages->Lines().size();
}

} // namespace
