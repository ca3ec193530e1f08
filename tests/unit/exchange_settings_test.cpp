// The opt-in exchange: the rule that ends a read by the frame's own length,
// the checks that tie an answer to its request, and the [ZORWEX EXCHANGE] keys.
#include "equip.h"
#include "exchange_settings.h"
#include "tests/fixtures/equip_db.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A response frame of device 01 for code with the payload (sub-address first
// for 02 and 05), its L and checksum right.
Bytes Frame(uint8_t code, const Bytes& payload) {
    // Builds start byte, L twice, start byte, address, code, payload, checksum and end byte, so a
    // frame is L + 6 bytes long. With the payload {1, 2}, L is 4 and the frame has 10 bytes.
    Bytes f{0xEA, 0, 0, 0xEA, 0x01, code};
    f.insert(f.end(), payload.begin(), payload.end());
    // L counts the address, the code and the payload. It is one byte, so a payload of more than
    // 253 bytes would wrap it.
    const auto len = static_cast<uint8_t>(2 + payload.size());
    f[1] = f[2] = len;
    // The sum starts at the address, offset 4, and covers L bytes. It leaves out both start bytes
    // and the L bytes themselves.
    f.push_back(CEquip::Checksum(f.data() + 4, len));
    f.push_back(0x16);
    return f;
}

// A positive result is the number of bytes to read next, 0 means the frame is complete, and a
// negative one means that no frame can come of these bytes.
int32_t Wanted(const Bytes& b) {
    return CEquip::FrameBytesWanted(b.data(), static_cast<int32_t>(b.size()));
}

TEST(FrameEnd, ByLengthAsksOnlyForTheFramesOwnBytes) {
    const Bytes frame = Frame(0x01, {0x16, 0xEA, 0x16, 0x00}); // end and start bytes inside
    ASSERT_EQ(frame.size(), 12u);
    // Every prefix of the frame asks for no more than the frame still holds.
    for (size_t n = 0; n < frame.size(); ++n) {
        // The first round passes an empty vector, whose data() may be null. Even then the answer
        // must be a positive count.
        const Bytes prefix(frame.begin(), frame.begin() + static_cast<long>(n));
        const int32_t want = Wanted(prefix);
        // Stops the test before the cast below would turn a negative answer into a huge count.
        ASSERT_GT(want, 0) << n;
        // Asking for less than the rest is allowed, because L is unknown until its bytes are in.
        // Asking for more would leave a read waiting for bytes that the device never sends.
        EXPECT_LE(n + static_cast<size_t>(want), frame.size()) << n;
    }
    EXPECT_EQ(Wanted(frame), 0);
    // Leading noise without a start byte only shifts the frame.
    Bytes noisy{0x00, 0xFF, 0x55};
    noisy.insert(noisy.end(), frame.begin(), frame.end());
    EXPECT_EQ(Wanted(noisy), 0);
    // With no start byte yet, the request is for the three bytes that give L: the start byte and
    // both L bytes. In the next case the start byte is already in, so 2 remain.
    EXPECT_EQ(Wanted(Bytes{0x00, 0xFF}), 3);
    EXPECT_EQ(Wanted(Bytes{0x00, 0xEA}), 2);
}

TEST(FrameEnd, BytesThatCannotBeAFrameAreLeftToTheSilence) {
    const Bytes good = Frame(0x01, {1, 2});
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // The good frame has L = 4 in both places. Each copy breaks a single byte, so that only one
    // rule can refuse it.
    Bytes differentL = good;
    differentL[2] = 5;
    Bytes noSecondStart = good;
    noSecondStart[3] = 0x00;
    Bytes noEnd = good;
    noEnd.back() = 0x00;
    const Case cases[] = {
        {"two L bytes differ", differentL},
        {"L below 2", {0xEA, 0x01, 0x01}},
        {"no second start byte", noSecondStart},
        {"no end byte where L puts it", noEnd},
    };
    for (const Case& c : cases)
        EXPECT_LT(Wanted(c.bytes), 0) << c.what;
}

TEST(AnswerChecks, LengthAndSubAddressAreComparedOnlyWhenAsked) {
    struct Case {
        const char* what;
        bool strict;
        // Index of the sub-address in the whole frame, counted from 0; 0 turns the check off. The
        // sub-address follows the code at index 5, hence 6. In a frame of 10 bytes index 9 is the
        // end byte, which is beyond the payload.
        int32_t subAt;
        uint8_t code;
        Bytes wire;
        bool accepted;
    };
    Bytes longer = Frame(0x02, {0xB0, 7});
    // Goes in before the checksum: 11 bytes, while L still says 4 and so promises 10.
    longer.insert(longer.end() - 2, 0x00); // one byte more than L + 6
    // The sum still covers the L bytes from offset 4, so the added byte is not in it. The checksum
    // now stands at index 9.
    longer[longer.size() - 2] = CEquip::Checksum(longer.data() + 4, longer[1]);
    const Case cases[] = {
        {"well formed, strict", true, 0, 0x01, Frame(0x01, {1, 2}), true},
        {"longer than L + 6, lax", false, 0, 0x02, longer, true},
        {"longer than L + 6, strict", true, 0, 0x02, longer, false},
        {"own sub-address", false, 6, 0x02, Frame(0x02, {0xB0, 7}), true},
        {"another module's answer", false, 6, 0x02, Frame(0x02, {0xB1, 7}), false},
        {"another module's answer, no check", false, 0, 0x02, Frame(0x02, {0xB1, 7}), true},
        {"sub-address beyond the payload", false, 9, 0x02, Frame(0x02, {0xB0, 7}), false},
        {"code 01 has no sub-address", false, 6, 0x01, Frame(0x01, {0x00, 7}), true},
    };
    for (const Case& c : cases) {
        // A new object for each case, so that no setting or buffer content carries over to the
        // next.
        auto e = std::make_unique<CEquip>();
        e->m_byAddr = 0x01;
        e->m_byCmd = c.code;
        e->m_byModuleAddr = 0xB0;
        e->m_exchange.strictLength = c.strict;
        e->m_exchange.subAddressAt = c.subAt;
        uint8_t* b = e->BufferOf(c.code);
        std::copy(c.wire.begin(), c.wire.end(), b);
        e->m_nRespLen = CEquip::TrimFrame(b, static_cast<int32_t>(c.wire.size()));
        // Every frame has to pass this check first, so that a refusal below can come only from the
        // comparison with the request.
        ASSERT_TRUE(e->CheckResponse()) << c.what;
        EXPECT_EQ(e->AnswerBelongs(), c.accepted) << c.what;
    }
}

// Points ZORWEX_SYSTEM_LOG at a fresh file for one test.
class ExchangeKeysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_path = std::string(ZORWEX_TEST_BINARY_DIR) + "/exchange_keys_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
        // Starting empty lets a test read an empty log as "nothing was refused".
        fixture::WriteFile(m_path, "");
        fixture::SetEnv("ZORWEX_SYSTEM_LOG", fixture::NativePath(m_path));
    }
    void TearDown() override {
        fixture::SetEnv("ZORWEX_SYSTEM_LOG", "");
        std::remove(fixture::NativePath(m_path).c_str());
    }
    std::string Log() const { return fixture::ReadFile(m_path); }

    // Absent keys come back as nullopt, which keeps them apart from a key given as 0. The lambda
    // refers to the caller's map, often a temporary, so the lookups must be done before this
    // returns.
    static ExchangeKeys Parse(const std::map<std::string, std::string>& values) {
        return ParseExchangeKeys("ZORWEX EXCHANGE", [&values](const char* key) {
            const auto it = values.find(key);
            return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
        });
    }

    std::string m_path;
};

TEST_F(ExchangeKeysTest, AbsentKeysGiveTheDefaultExchange) {
    const ExchangeSettings s = ResolveExchange(Parse({}), Parse({}));
    EXPECT_FALSE(s.frameEndByLength);
    EXPECT_EQ(s.line.replyTimeoutMs, 0u);
    EXPECT_EQ(s.line.pacingMs, 200u);
    EXPECT_EQ(s.attempts, 4);
    EXPECT_FALSE(s.failFast);
    EXPECT_FALSE(s.strictLength);
    EXPECT_EQ(s.subAddressAt, 0);
    EXPECT_EQ(s.maxAgeMs, 0u);
    EXPECT_EQ(s.deadRetryS, 0u);
    EXPECT_EQ(Log(), "");
}

TEST_F(ExchangeKeysTest, ValuesInRangeAreTakenAndThePortsSectionWins) {
    const ExchangeKeys common = Parse({{"FrameEnd", "LENGTH"},
                                       {"ReplyTimeout", "300"},
                                       {"Pacing", "20 ; for a quick device"},
                                       {"Attempts", "2"},
                                       {"FailFast", "1"},
                                       {"SubAddressAt", "6"},
                                       {"MaxAgeMs", "60000"},
                                       {"DeadRetry", "30"}});
    // The port's section wins key by key: its Pacing 0 replaces 20, while ReplyTimeout, which it
    // does not name, stays at the common 300. Its Attempts 4 equals the default but still counts
    // as given and replaces the common 2.
    const ExchangeKeys port =
        Parse({{"Pacing", "0"}, {"Attempts", "4"}, {"FrameEnd", "silence"}, {"DeadRetry", "3600"}});
    const ExchangeSettings s = ResolveExchange(common, port);
    EXPECT_FALSE(s.frameEndByLength);
    EXPECT_EQ(s.line.replyTimeoutMs, 300u);
    EXPECT_EQ(s.line.pacingMs, 0u);
    EXPECT_EQ(s.attempts, 4);
    EXPECT_TRUE(s.failFast);
    EXPECT_EQ(s.subAddressAt, 6);
    EXPECT_EQ(s.maxAgeMs, 60000u);
    EXPECT_EQ(s.deadRetryS, 3600u);
    // With no port value in front of it the common one shows: the text after the semicolon was
    // dropped from "20 ; for a quick device".
    EXPECT_EQ(ResolveExchange(common, Parse({})).line.pacingMs, 20u);
    EXPECT_EQ(ResolveExchange(common, Parse({})).deadRetryS, 30u);
    EXPECT_EQ(ResolveExchange(common, Parse({{"DeadRetry", "0"}})).deadRetryS, 0u)
        << "a port's 0 turns the common pause off";
    EXPECT_EQ(Log(), "");
}

TEST_F(ExchangeKeysTest, StrictLengthFollowsTheFastSettingsUnlessGiven) {
    struct Case {
        std::map<std::string, std::string> keys;
        bool strict;
    };
    const Case cases[] = {
        {{}, false},
        {{{"FrameEnd", "length"}}, true},
        {{{"ReplyTimeout", "500"}}, true},
        {{{"FrameEnd", "length"}, {"StrictLength", "0"}}, false},
        {{{"StrictLength", "1"}}, true},
    };
    // Either fast setting alone turns the strict check on, and an explicit StrictLength decides
    // over both.
    for (const Case& c : cases)
        EXPECT_EQ(ResolveExchange(Parse(c.keys), Parse({})).strictLength, c.strict);
}

TEST_F(ExchangeKeysTest, InvalidValuesAreIgnoredWithOneLineEach) {
    // ReplyTimeout=0 is refused, although 0 is what an absent key leaves in the settings.
    const std::map<std::string, std::string> bad = {
        {"FrameEnd", "frame"}, {"ReplyTimeout", "0"}, {"Pacing", "1001"},
        {"Attempts", "5"},     {"FailFast", "yes"},   {"StrictLength", "-1"},
        {"SubAddressAt", "3"}, {"MaxAgeMs", "12ms"},  {"DeadRetry", "3601"},
    };
    const ExchangeSettings s = ResolveExchange(Parse(bad), Parse({}));
    EXPECT_FALSE(s.frameEndByLength);
    EXPECT_EQ(s.line.pacingMs, 200u);
    EXPECT_EQ(s.attempts, 4);
    EXPECT_FALSE(s.failFast);
    // A refused FrameEnd or ReplyTimeout does not count as a fast setting, so it does not turn the
    // strict check on.
    EXPECT_FALSE(s.strictLength);
    EXPECT_EQ(s.subAddressAt, 0);
    EXPECT_EQ(s.maxAgeMs, 0u);
    EXPECT_EQ(s.deadRetryS, 0u);
    const std::string log = Log();
    EXPECT_NE(log.find("DeadRetry=3601: not 0 (off) or a whole number of seconds from 1 to 3600"),
              std::string::npos)
        << log;
    for (const auto& [key, value] : bad)
        EXPECT_NE(log.find("[ZORWEX EXCHANGE] " + key + "=" + value + ":"), std::string::npos)
            << key << " in\n"
            << log;
    // Finding each key above would not notice a refusal reported twice. Nine bad keys must give
    // exactly nine line ends.
    size_t lines = 0;
    for (char c : log)
        lines += c == '\n';
    EXPECT_EQ(lines, bad.size()) << log;
}

TEST_F(ExchangeKeysTest, ASitesModuleIniTextGivesItsKeysAndItsRefusalsToTheCaller) {
    // Attempts stands in three sections with three values, so a read from the wrong one shows at
    // once. The lower-case [exchange] must still be found.
    const std::string ini = "[LOGFILE]\nAttempts=1\n"
                            "[exchange]\nAttempts = 2 ; two tries\nFailFast=1\nPacing=5000\n"
                            "[EXCHANGE COM1]\nAttempts=3\n";
    std::vector<std::string> refused;
    const auto report = [&refused](const std::string& line) { refused.push_back(line); };
    const ExchangeSettings common =
        ResolveExchange(ExchangeKeysOfText(ini, CommonExchangeSection(), report), ExchangeKeys());
    EXPECT_EQ(common.attempts, 2);
    EXPECT_TRUE(common.failFast);
    EXPECT_EQ(common.line.pacingMs, 200u);
    // Checked with ASSERT because the next line indexes the first element.
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find("[EXCHANGE] Pacing=5000:"), std::string::npos) << refused[0];
    EXPECT_EQ(ExchangeKeysOfText(ini, PortExchangeSection("COM1"), report).attempts, 3);
    EXPECT_EQ(Log(), ""); // the caller's, not this machine's system log
}

} // namespace
