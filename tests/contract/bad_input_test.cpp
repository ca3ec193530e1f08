// Bad input through the exported entry points: texts that are null, empty,
// huge or not GBK, addressing texts with too few or too many fields, offsets
// outside the buffer, message blocks at their limits, and a configuration
// database that is broken or locked. Every case gives a defined answer or a
// clear error; none may crash or overrun.
#include "tests/contract/driver_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

const char kProfile[] =
    "01 01 * 14 6=3412 8=FE058000\n"; // EA 08 08 EA 01 01 34 12 FE 05 80 00 CB 16
const char kConfigError[] = "数据库配置有误!";
const char kLoadFailed[] = "初始化动态库QUELLAN.DLL时出错！无法装载设备信息！";
const char kLoadErrorPrefix[] = "初始化设备信息（读取equip表时）出错，系统信息：";
// What the message program records: on Windows its whole command line.
#if defined(_WIN32)
const std::string kRecorded = "MsgBox.exe ";
#else
const std::string kRecorded;
#endif
constexpr float kUntouched = -777.25f;
constexpr int32_t kUntouchedYx = -777;

std::string Repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

// A text that stands for null in the tables.
const std::string kNull = std::string("\0null", 5);
const char* Text(const std::string& s) {
    return s == kNull ? nullptr : s.c_str();
}

class BadInput : public DriverFixture {
  protected:
    void SetUp() override {
        if (fixture::Env("ZORWEX_NO_DATA_SOURCE") == "1") GTEST_SKIP() << "no data source";
        OpenDatabase();
    }

    void StartSimulator() {
        StartSimulators({&m_sim}, kProfile);
        if (IsSkipped() || HasFatalFailure()) return;
        AddEquip("1", m_sim.PortName());
    }

    void AddEquip(const std::string& no, const std::string& port) {
        DriverFixture::AddEquip(no, "01", port);
    }

    void Load() { LoadLibrary(); }

    // InitDrv with a block of capacity slots in an area of exactly that size
    // on the heap, so that any write or read past it is caught.
    struct Start {
        int32_t result = -1;
        int count = -1;
        std::vector<char> area;
    };
    Start Init(uint8_t capacity, const std::string& projectText = "") {
        Start s;
        s.area.assign(static_cast<size_t>(capacity) * kDrvMsgSlotSize, '\0');
        if (!s.area.empty())
            std::memcpy(s.area.data(), projectText.data(),
                        std::min(projectText.size(), s.area.size()));
        DrvMsgBlock block{capacity, 0, {0, 0}, s.area.empty() ? nullptr : s.area.data()};
        DrvParam param{-1, &block};
        EXPECT_EQ(m_lib->InitDrv()(0, &param), &param);
        s.result = param.result;
        s.count = block.count;
        return s;
    }

    SimLine m_sim;
};

struct ReadCase {
    bool analog;
    std::string no, command, cmdParam;
    int32_t status;
    float value; // the YC value, or the YX value converted
    size_t messages;
};

TEST_F(BadInput, PointReadsGiveTheirAnswerOrNoValue) {
    StartSimulator();
    Load();
    ASSERT_EQ(Init(4).result, 1);
    YcValue first{-1, 0};
    m_lib->GetYC()("1", "01#", "6_0_16", &first);
    ASSERT_EQ(first.status, 1);

    // Before each case the point parameters are {6, 0, 16, match 0, no
    // match} and the code is 01, so fields a text leaves out are known.
    const ReadCase cases[] = {
        // equipment number texts
        {true, kNull, "01", "6_0_16", 0, kUntouched, 0},
        {true, "", "01", "6_0_16", 0, kUntouched, 0},
        {true, "abc", "01", "6_0_16", 0, kUntouched, 0},
        {true, Repeat("9", 10000), "01", "6_0_16", 0, kUntouched, 0},
        {true, "1\xFF\x80", "01", "6_0_16", 1, 4660, 0},
        // Command texts
        {true, "1", kNull, "6_0_16", 0, kUntouched, 0},
        {true, "1", "", "6_0_16", 0, kUntouched, 0},
        {true, "1", "0", "6_0_16", 0, kUntouched, 0},
        {true, "1", "02", "7_0_16", 0, kUntouched, 0},
        {true, "1", "02_B", "7_0_16", 0, kUntouched, 0},
        {true, "1", "0a", "6_0_16", 0, kUntouched, 0},
        {true, "1", "\x80\xFF#", "6_0_16", 0, kUntouched, 0},
        {true, "1", "01" + Repeat("x", 9998), "6_0_16", 1, 4660, 0},
        {true, "1", "01#" + Repeat("\xFF", 9997), "6_0_16", 1, 4660, 0},
        // CmdParam texts: 0, 1, 3 and 5 separators, huge fields, not GBK
        {true, "1", "01", kNull, 1, 0x08EA, 1},
        {true, "1", "01", "", 1, 0x08EA, 1},
        {true, "1", "01", "abc", 1, 0x08EA, 1},
        {true, "1", "01", "6", 1, 4660, 1},
        {true, "1", "01", "6_16", 1, 4660, 1},
        {true, "1", "01", "8_0_8_0", 1, 254, 0},
        {true, "1", "01", "6_0_16_1_2_3", 1, 4660, 0},
        {true, "1", "01", "6_0_16_" + Repeat("7", 10000), 1, 0x34, 0},
        {true, "1", "01", "99999999999999999999_0_16", 0, kUntouched, 0},
        {true, "1", "01", "6_0_" + Repeat("9", 10000), 1, 0, 0},
        {true, "1", "01", Repeat("_", 10000), 1, 0, 0},
        {true, "1", "01", Repeat("\xFF", 10000), 1, 0x08EA, 1},
        {true, "1", "01", "\x81_\xFE_\xFF", 1, 0, 0},
        // offsets at and beyond the 1024-byte buffer
        {true, "1", "01", "1022_0_16", 1, 0, 0},
        {true, "1", "01", "1023_0_16", 0, kUntouched, 0},
        {true, "1", "01", "1023_0_8", 1, 0, 0},
        {true, "1", "01", "1024_0_8", 0, kUntouched, 0},
        {true, "1", "01", "-1_0_8", 0, kUntouched, 0},
        {true, "1", "01", "-2147483648_0_32", 0, kUntouched, 0},
        // digital points
        {false, kNull, "01", "9_0_3_5", 0, kUntouchedYx, 0},
        {false, "abc", "01", "9_0_3_5", 0, kUntouchedYx, 0},
        {false, "1", kNull, "9_0_3_5", 1, 1, 0},
        {false, "1", "01", kNull, 1, 0xFFEA, 1},
        {false, "1", "01", Repeat("\xFF", 10000), 1, 0xFFEA, 1},
        {false, "1", "01", "1023_0_1", 1, 0, 0},
        {false, "1", "01", "1024_0_1", 0, kUntouchedYx, 0},
        {false, "1", "01", "-5_0_1", 0, kUntouchedYx, 0},
        {false, "1", "01", "9_-1_1", 1, 0, 0},
        {false, "1", "01", "9_0_99", 1, 5, 0},
    };
    size_t messages = 0;
    for (const ReadCase& c : cases) {
        YcValue reset{-1, 0};
        m_lib->GetYC()("1", "01", "6_0_16_0", &reset);
        m_lib->GetYC()("1", "01", "6_0_16", &reset);
        ASSERT_EQ(reset.status, 1);
        const std::string what = std::string(c.analog ? "GetYC" : "GetYX") + " no '" +
                                 c.no.substr(0, 12) + "' command '" + c.command.substr(0, 12) +
                                 "' param '" + c.cmdParam.substr(0, 24) + "'";
        if (c.analog) {
            YcValue v{-1, kUntouched};
            EXPECT_EQ(m_lib->GetYC()(Text(c.no), Text(c.command), Text(c.cmdParam), &v), &v);
            EXPECT_EQ(v.status, c.status) << what;
            EXPECT_EQ(v.value, c.value) << what;
        } else {
            YxValue v{-1, kUntouchedYx};
            EXPECT_EQ(m_lib->GetYX()(Text(c.no), Text(c.command), Text(c.cmdParam), &v), &v);
            EXPECT_EQ(v.status, c.status) << what;
            EXPECT_EQ(v.value, static_cast<int32_t>(c.value)) << what;
        }
        messages += c.messages;
    }
    // No result record: nothing to write, nothing to crash on.
    EXPECT_EQ(m_lib->GetYC()("1", "01#", "6_0_16", nullptr), nullptr);
    EXPECT_EQ(m_lib->GetYX()("1", "01", "9_0_1", nullptr), nullptr);

    const std::vector<std::string> lines = m_messages->Await(messages);
    EXPECT_EQ(lines.size(), messages);
    for (const std::string& line : lines)
        EXPECT_EQ(line, kRecorded + kConfigError);
}

TEST_F(BadInput, StartWithBlocksAtTheirLimits) {
    AddEquip("1", "ZXNOPORT1");
    AddEquip("2", "ZXNOPORT2");
    AddEquip("3", "ZXNOPORT3");
    Load();

    // Capacity 255, a 10,000-byte project text without a closing "|": all
    // three failures are written, and the slots behind them keep the text.
    const std::string text = "工程名:演示|工程路径:" + Repeat("P", 10000);
    Start s = Init(255, text);
    EXPECT_EQ(s.result, 0);
    ASSERT_EQ(s.count, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(std::string(&s.area[i * kDrvMsgSlotSize]),
                  "端口:ZXNOPORT" + std::to_string(i + 1) + "初始化出错！");
    EXPECT_EQ(std::string(&s.area[3 * kDrvMsgSlotSize], 100), text.substr(300, 100));
    m_lib->FreeDrv()();

    // A project text that fills its only slot with no terminating zero byte.
    s = Init(1, Repeat("工程名", 40));
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.count, 1);
    m_lib->FreeDrv()();

    // Capacity 0: there is no slot to write the port failures into, and
    // the area of the project text is empty.
    s = Init(0);
    EXPECT_EQ(s.count, 0);

    // No record, no block, no text area: nothing is written anywhere.
    EXPECT_EQ(m_lib->InitDrv()(0, nullptr), nullptr);
    // The result follows the messages written, and there is nowhere to
    // write them, so only the record itself is checked.
    DrvParam noBlock{-1, nullptr};
    EXPECT_EQ(m_lib->InitDrv()(0, &noBlock), &noBlock);
    EXPECT_NE(noBlock.result, -1);
    DrvMsgBlock noText{4, 0, {0, 0}, nullptr};
    DrvParam withoutText{-1, &noText};
    m_lib->InitDrv()(0, &withoutText);
    EXPECT_EQ(noText.count, 0);
    EXPECT_NE(withoutText.result, -1);

    // SetEquipParm with numbers that name no equipment never opens the dialog.
    for (const char* no : {static_cast<const char*>(nullptr), "", "abc", "\xFF\xFE", "99"}) {
        DrvParam p{-1, nullptr};
        EXPECT_EQ(m_lib->SetEquipParm()(nullptr, no, &p), &p);
        EXPECT_EQ(p.result, 0) << (no ? no : "(null)");
    }
    EXPECT_EQ(m_lib->SetEquipParm()(nullptr, "99", nullptr), nullptr);
    EXPECT_TRUE(m_messages->Await(0).empty());
}

TEST_F(BadInput, MissingProfileFileGivesTheDefaults) {
    // Read when the library loads: no file means no trace and the default
    // credential, and the driver still starts.
    fixture::SetEnv("MODULE_INI", fixture::Env("ZORWEX_BIN_DIR") + "/no-such-dir/Module.ini");
    StartSimulator();
    Load();
    const Start s = Init(2);
    fixture::SetEnv("MODULE_INI", "");
    EXPECT_EQ(s.result, 1);
    YcValue v{-1, 0};
    m_lib->GetYC()("1", "01#", "6_0_16", &v);
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.value, 4660.0f);
}

TEST_F(BadInput, EquipTableMissingAColumnFailsTheStartWithTheDatabaseError) {
    m_db->Execute("DROP TABLE equip");
    m_db->Execute("CREATE TABLE equip (sta_n VARCHAR(255), equip_no VARCHAR(255), "
                  "equip_nm VARCHAR(255), equip_id VARCHAR(255), drv VARCHAR(255))");
    m_db->Execute("INSERT INTO equip VALUES ('1', '1', 'UPS', '01', 'ZORWEX.DLL')");
    Load();
    const Start s = Init(2);
    EXPECT_EQ(s.result, 0);
    ASSERT_EQ(s.count, 1);
    EXPECT_EQ(std::string(s.area.data()), std::string(kLoadFailed).substr(0, 99));
    const std::vector<std::string> lines = m_messages->Await(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(kRecorded + kLoadErrorPrefix, 0), 0u) << lines[0];
    EXPECT_GT(lines[0].size(), kRecorded.size() + std::strlen(kLoadErrorPrefix))
        << "no database error text";
    // A poll of the unknown number reloads and fails again, which the
    // operator already knows.
    YcValue v{-1, kUntouched};
    m_lib->GetYC()("1", "01#", "6_0_16", &v);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(m_messages->Await(1).size(), 1u);
}

TEST_F(BadInput, LockedDatabaseFailsTheStartAndLaterLookupsRecover) {
    StartSimulator();
    // Another program holds the database file locked for writing and reading.
    m_db->Execute("BEGIN EXCLUSIVE");
    m_db->Execute("INSERT INTO equip (equip_no, drv) VALUES ('77', 'OTHER.DLL')");
    Load();
    const auto start = std::chrono::steady_clock::now();
    // The credential fragment ends the connect string: here it also sets the
    // data source's wait for a lock (its default is 100 s per statement).
    const Start s =
        Init(2, "工程名:演示|工程路径:/tmp|软件密码:Timeout=300;PWD=QMT529047;UID=Admin;|");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.count, 1);
    const std::vector<std::string> lines = m_messages->Await(1);
    ASSERT_EQ(lines.size(), 1u) << "InitDrv took " << seconds << " s; " << lines.back();
    EXPECT_EQ(lines[0].rfind(kRecorded + kLoadErrorPrefix, 0), 0u) << lines[0];

    // Once the lock is gone, the first poll's reload finds the equipment.
    m_db->Execute("COMMIT");
    YcValue v{-1, kUntouched};
    m_lib->GetYC()("1", "01#", "6_0_16", &v);
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.value, 4660.0f);
}

} // namespace
