// Point reads through the exported entry points, end to end: equip rows in
// the private "MODULE MDB" database, the driver library loaded as the host
// loads it, and the UPS simulator on the other end of the serial line.
#include "tests/contract/driver_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

namespace {

// Frame bytes by offset, as the driver's CmdParam counts them. Codes 02 and
// 05 carry the sub-address at offset 6, so their payload starts at 7.
const char kProfile[] = "01 01 * 14 6=3412 8=FE058000\n"
                        "01 04 * 12 6=7856\n"
                        "01 02 B0 12 7=0A00\n"
                        "01 02 B1 12 7=0B00\n"
                        "01 05 C1 12 7=2143 9=05\n"
                        "02 01 * 14 6=0200\n"
                        "0C 01 * 14 6=0C00\n";

constexpr float kUntouched = -777.25f;
constexpr int32_t kUntouchedYx = -777;

class ReadPath : public DriverFixture {
  protected:
    void SetUp() override {
        StartSimulators({&m_sim}, kProfile);
        if (IsSkipped() || HasFatalFailure()) return;
        OpenDatabase();
        AddEquip("1", "01");
        AddEquip("12", "0C");
        LoadLibrary();
    }

    // An equipment on the simulator's line, unless the case names another.
    using DriverFixture::AddEquip;
    void AddEquip(const std::string& no, const std::string& id) {
        AddEquip(no, id, m_sim.PortName());
    }

    YcValue Yc(const char* no, const char* command, const char* cmdParam) {
        YcValue v{-1, kUntouched};
        EXPECT_EQ(m_lib->GetYC()(no, command, cmdParam, &v), &v);
        return v;
    }

    YxValue Yx(const char* no, const char* command, const char* cmdParam) {
        YxValue v{-1, kUntouchedYx};
        EXPECT_EQ(m_lib->GetYX()(no, command, cmdParam, &v), &v);
        return v;
    }

    size_t RequestCount() const { return m_sim.Requests().size(); }

    SimLine m_sim;
};

// A "no value" answer leaves the host's value alone.
void ExpectNoValue(const YcValue& v, const std::string& what) {
    EXPECT_EQ(v.status, 0) << what;
    EXPECT_EQ(v.value, kUntouched) << what;
}

TEST_F(ReadPath, CachedReadsBeforeAnyExchangeGiveNoValueWithoutLineTraffic) {
    ASSERT_EQ(Init(), 1);
    ExpectNoValue(Yc("1", "01", "6_0_16"), "01 on a fresh equipment");
    const YxValue yx = Yx("1", "01", "9_2_1");
    EXPECT_EQ(yx.status, 0);
    EXPECT_EQ(yx.value, kUntouchedYx);
    EXPECT_EQ(RequestCount(), 0u);
}

TEST_F(ReadPath, OneExchangeServesEveryPointOfItsCode) {
    ASSERT_EQ(Init(), 1);
    const YcValue first = Yc("1", "01#", "6_0_16");
    EXPECT_EQ(first.status, 1);
    EXPECT_EQ(first.value, 4660.0f);
    const std::vector<std::string> requests = m_sim.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], "EA0202EA01818216");

    struct {
        const char* command;
        const char* cmdParam;
        float value;
    } const cached[] = {
        {"01", "8_0_8", -2.0f},
        {"01", "8_0_8_0", 254.0f},
        {"01", "8_0_32", 8390142.0f},
        {"01", "6_0_40", 0.0f}, // a width beyond four bytes reads as 0
    };
    for (const auto& c : cached) {
        const YcValue v = Yc("1", c.command, c.cmdParam);
        EXPECT_EQ(v.status, 1) << c.command << " " << c.cmdParam;
        EXPECT_EQ(v.value, c.value) << c.command << " " << c.cmdParam;
    }
    YxValue yx = Yx("1", "01", "9_0_3_5");
    EXPECT_EQ(yx.status, 1);
    EXPECT_EQ(yx.value, 1);

    // Code 04 was never requested: its buffer is all zero, and it is valid
    // because the latest exchange was. GetYX follows to that buffer.
    const YcValue v04 = Yc("1", "04", "6_0_16");
    EXPECT_EQ(v04.status, 1);
    EXPECT_EQ(v04.value, 0.0f);
    yx = Yx("1", "01", "9_0_3_5");
    EXPECT_EQ(yx.status, 1);
    EXPECT_EQ(yx.value, 0);
    EXPECT_EQ(RequestCount(), 1u);

    // Each code has its own buffer: a code 04 exchange leaves code 01's alone.
    EXPECT_EQ(Yc("1", "04#", "6_0_16").value, 22136.0f);
    EXPECT_EQ(Yc("1", "01", "6_0_16").value, 4660.0f);
    EXPECT_EQ(RequestCount(), 2u);
}

TEST_F(ReadPath, SilentUpsGetsFourRequestsThenCachedPointsHaveNoValue) {
    ASSERT_EQ(Init(), 1);
    ASSERT_TRUE(m_sim.Control("fault silence 0"));
    const YcValue v = Yc("1", "01#", "6_0_16");
    EXPECT_EQ(v.status, 2);
    EXPECT_EQ(v.value, kUntouched);
    EXPECT_EQ(RequestCount(), 4u);

    ASSERT_TRUE(m_sim.Control("clear"));
    ExpectNoValue(Yc("1", "01", "6_0_16"), "cached point after the failed exchange");
    EXPECT_EQ(Yx("1", "01", "9_2_1").status, 0);
    EXPECT_EQ(RequestCount(), 4u);
}

TEST_F(ReadPath, ThirdAttemptSucceeds) {
    ASSERT_EQ(Init(), 1);
    ASSERT_TRUE(m_sim.Control("fault checksum 2"));
    const YcValue v = Yc("1", "01#", "6_0_16");
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.value, 4660.0f);
    EXPECT_EQ(RequestCount(), 3u);
}

TEST_F(ReadPath, ModulePointsReadTheModuleOfTheLatestExchange) {
    ASSERT_EQ(Init(), 1);
    EXPECT_EQ(Yc("1", "02_B0#", "7_0_16").value, 10.0f);
    // 02_B1 without "#" still reads the answer of module B0.
    const YcValue cached = Yc("1", "02_B1", "7_0_16");
    EXPECT_EQ(cached.status, 1);
    EXPECT_EQ(cached.value, 10.0f);
    EXPECT_EQ(Yc("1", "02_B1#", "7_0_16").value, 11.0f);
    const std::vector<std::string> requests = m_sim.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], "EA0303EA0182B03316");
    EXPECT_EQ(requests[1], "EA0303EA0182B13416");
}

TEST_F(ReadPath, DigitalReadsUseTheCodeOfTheLatestAnalogRead) {
    ASSERT_EQ(Init(), 1);
    EXPECT_EQ(Yc("1", "05_C1#", "7_0_16").value, 17185.0f);
    // GetYX names code 01 but reads the code 05 answer (byte 9 = 05).
    const YxValue yx = Yx("1", "01", "9_0_3_5");
    EXPECT_EQ(yx.status, 1);
    EXPECT_EQ(yx.value, 1);
    EXPECT_EQ(RequestCount(), 1u);
}

TEST_F(ReadPath, EquipmentNumberTextsFindByLeadingNumber) {
    ASSERT_EQ(Init(), 1);
    EXPECT_EQ(Yc("1", "01#", "6_0_16").value, 4660.0f);
    EXPECT_EQ(Yc("12", "01#", "6_0_16").value, 12.0f);
    for (const char* text : {"12", "12abc", " 12", "+12"}) {
        const YcValue v = Yc(text, "01", "6_0_16");
        EXPECT_EQ(v.status, 1) << "'" << text << "'";
        EXPECT_EQ(v.value, 12.0f) << "'" << text << "'";
    }
    ExpectNoValue(Yc("13", "01", "6_0_16"), "unknown number");
    ExpectNoValue(Yc("abc", "01", "6_0_16"), "no digits");
    EXPECT_EQ(RequestCount(), 2u);
}

TEST_F(ReadPath, MisconfiguredPointsGiveNoValueAndNoLineTraffic) {
    AddEquip("3", "3");                              // address text too short
    AddEquip("4", "04", m_sim.PortName() + "-gone"); // port that cannot open
    ASSERT_EQ(Init(), 0);                            // equipment 4's port failed

    struct {
        const char* no;
        const char* command;
        const char* why;
    } const refused[] = {
        {"1", nullptr, "null Command"},   {"1", "", "empty Command"},
        {"1", "0", "one character"},      {"1", "02#", "code 02 without sub-address"},
        {"1", "05_C", "sub-address cut"}, {"1", "03#", "unknown code"},
        {"1", "0a#", "lower-case digit"}, {"1", "FF#", "unknown code"},
        {"3", "01#", "short equip_id"},   {"4", "01#", "port cannot open"},
        {nullptr, "01#", "null number"},
    };
    for (const auto& r : refused)
        ExpectNoValue(Yc(r.no, r.command, "6_0_16"), r.why);
    EXPECT_EQ(Yx("4", nullptr, nullptr).status, 0);
    EXPECT_EQ(RequestCount(), 0u);

    // The refusals left the equipment usable.
    EXPECT_EQ(Yc("1", "01#", "6_0_16").status, 1);
    EXPECT_EQ(RequestCount(), 1u);
}

// A Command text that names no buffer still becomes the equipment's current
// group, so the digital points read after it never get the answer of the
// group before; its CmdParam is taken (and reported when short) as every
// point's is.
TEST_F(ReadPath, PointsOfNoBufferNeverServeAnotherGroupsAnswer) {
    ASSERT_EQ(Init(), 1);
    for (const char* command : {"03", "03#", "0a", "x", ""}) {
        SCOPED_TRACE(command);
        ASSERT_EQ(Yc("1", "01#", "6_0_16").status, 1); // digital points now read code 01
        ExpectNoValue(Yc("1", command, "9_0_8"), "no buffer");
        const YxValue yx = Yx("1", "01", "9_0_8");
        EXPECT_EQ(yx.status, 0);
        EXPECT_EQ(yx.value, kUntouchedYx);
    }
    EXPECT_EQ(RequestCount(), 5u);
    // The width 8 of the refused point stays for a point that gives its
    // offset only: 1 byte at offset 6 (0x34), not the 16 bits of the
    // exchange's point.
    ASSERT_EQ(Yc("1", "01#", "6_0_16").value, 4660.0f);
    ExpectNoValue(Yc("1", "03", "8_0_8"), "no buffer");
    EXPECT_EQ(Yc("1", "01", "6").value, 52.0f);
    // Both short texts are reported, the refused point's too.
    ExpectNoValue(Yc("1", "03", "6"), "no buffer, short CmdParam");
    EXPECT_EQ(m_messages->Await(2).size(), 2u);
}

TEST_F(ReadPath, OffsetsOutsideTheBufferGiveNoValue) {
    ASSERT_EQ(Init(), 1);
    ASSERT_EQ(Yc("1", "01#", "6_0_16").status, 1);
    for (const char* p : {"1023_0_16", "1024_0_8", "-1_0_8", "2147483647_0_32"})
        ExpectNoValue(Yc("1", "01", p), p);
    EXPECT_EQ(Yc("1", "01", "1022_0_16").status, 1); // last two bytes of the buffer
    for (const char* p : {"1024_0_1", "-5_0_1"})
        EXPECT_EQ(Yx("1", "01", p).status, 0) << p;
    EXPECT_EQ(Yx("1", "01", "1023_0_1").status, 1);
}

TEST_F(ReadPath, RowAddedAfterStartupIsServedOnItsFirstPoll) {
    ASSERT_EQ(Init(), 1);
    AddEquip("2", "02");
    const YcValue v = Yc("2", "01#", "6_0_16");
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.value, 2.0f);
}

TEST_F(ReadPath, NoReloadBeforeTheFirstInitDrv) {
    // The rows are in the database, but before InitDrv a miss does not load.
    ExpectNoValue(Yc("1", "01#", "6_0_16"), "before InitDrv");
    EXPECT_EQ(RequestCount(), 0u);
}

TEST_F(ReadPath, ConcurrentPollsOnOneLineStaySerialised) {
    ASSERT_EQ(Init(), 1);
    // Two host threads poll two equipments on the same line; interleaved
    // exchanges would mix up or lose answers.
    auto poll = [this](const char* no, float expected, int& good) {
        for (int i = 0; i < 3; ++i) {
            YcValue v{-1, kUntouched};
            m_lib->GetYC()(no, "01#", "6_0_16", &v);
            if (v.status == 1 && v.value == expected) ++good;
        }
    };
    int good1 = 0, good12 = 0;
    std::thread a([&] { poll("1", 4660.0f, good1); });
    std::thread b([&] { poll("12", 12.0f, good12); });
    a.join();
    b.join();
    EXPECT_EQ(good1, 3);
    EXPECT_EQ(good12, 3);
    EXPECT_EQ(RequestCount(), 6u);
}

} // namespace
