#include "equip.h"
#include "message_program.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using message_program::Recorded;
using message_program::Scope;

// The worked 14-byte response to code 0x01 from device 0x01.
const uint8_t kResponse[] = {0xEA, 0x08, 0x08, 0xEA, 0x01, 0x01, 0x34,
                             0x12, 0xFE, 0x05, 0x80, 0x00, 0xCB, 0x16};

std::unique_ptr<CEquip> EquipWith(uint8_t cmd, const std::vector<uint8_t>& bytes, int32_t at = 0) {
    auto e = std::make_unique<CEquip>();
    e->m_byCmd = cmd;
    if (uint8_t* b = e->BufferOf(cmd)) std::memcpy(b + at, bytes.data(), bytes.size());
    return e;
}

std::vector<uint8_t> Response() {
    return {std::begin(kResponse), std::end(kResponse)};
}

std::optional<double> Yc(CEquip& e, const char* cmdParam) {
    e.ParseCmdParam(cmdParam, e.m_param);
    return e.GetYcValue();
}

std::optional<int32_t> Yx(CEquip& e, const char* cmdParam) {
    e.ParseCmdParam(cmdParam, e.m_param);
    return e.GetYxValue();
}

TEST(HexPairToByte, UpperCaseDigitsOnly) {
    const struct {
        char high, low;
        uint8_t value;
    } cases[] = {
        {'B', '0', 0xB0},
        {'0', '0', 0x00},
        {'F', 'F', 0xFF},
        {'0', '5', 0x05},
        {'C', '1', 0xC1},
        // A bad digit is -1: a bad low digit fills the byte, a bad high digit
        // fills the high half.
        {'0', 'a', 0xFF},
        {'a', '0', 0xF0},
        {'g', '5', 0xF5},
        {'_', '_', 0xFF},
        {'\0', '1', 0xF1},
        {'1', '\0', 0xFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CEquip::HexPairToByte(c.high, c.low), c.value) << c.high << c.low;
}

TEST(Extraction, WorkedResponse) {
    enum Kind { kAnalog, kDigital };
    const struct {
        uint8_t cmd;
        const char* cmdParam;
        Kind kind;
        double value;
    } cases[] = {
        {0x01, "6_0_16", kAnalog, 4660.0},
        {0x01, "8_0_8", kAnalog, -2.0},
        {0x01, "8_0_8_0", kAnalog, 254.0},
        {0x01, "6_0_12", kAnalog, 52.0},
        {0x01, "6_0_24", kAnalog, 16650804.0},
        {0x01, "8_0_32", kAnalog, 8390142.0},
        {0x01, "6_0_40", kAnalog, 0.0},
        {0x01, "9_2_1", kDigital, 1},
        {0x01, "9_1_1", kDigital, 0},
        {0x01, "9_0_3_5", kDigital, 1},
        {0x01, "9_0_3_4", kDigital, 0},
        {0x01, "10_7_1", kDigital, 1},
        {0x01, "10_4_8", kDigital, 248},
        // Only code 0x01 keeps the low byte of a four-field analog point.
        {0x02, "8_0_8_0", kAnalog, -2.0},
        {0x04, "8_0_8_0", kAnalog, -2.0},
        {0x05, "8_0_8_0", kAnalog, -2.0},
        {0x02, "8_0_16_0", kAnalog, 1534.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cmdParam) + " code " + std::to_string(c.cmd));
        auto e = EquipWith(c.cmd, Response());
        if (c.kind == kAnalog) {
            EXPECT_EQ(Yc(*e, c.cmdParam), std::optional<double>(c.value));
        } else {
            EXPECT_EQ(Yx(*e, c.cmdParam), std::optional<int32_t>(static_cast<int32_t>(c.value)));
        }
    }
}

TEST(Extraction, AnalogWidthsAndSigns) {
    const struct {
        std::vector<uint8_t> bytes;
        const char* cmdParam;
        double value;
    } cases[] = {
        {{0xFF, 0xFF, 0xFF, 0xFF}, "0_0_32", -1.0},
        {{0x00, 0x00, 0x00, 0x80}, "0_0_39", static_cast<double>(INT32_MIN)},
        {{0x01, 0x00, 0x00, 0x01}, "0_0_32", 16777217.0},
        {{0xFE}, "0_0_8", -2.0},
        {{0xFE, 0x00}, "0_0_16", 254.0},
        {{0xFF, 0xFF, 0xFF}, "0_0_31", 16777215.0},
        {{0x12, 0x34}, "0_0_7", 0.0},
        {{0x12, 0x34}, "0_0_0", 0.0},
        {{0x12, 0x34}, "0_0_-16", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmdParam);
        auto e = EquipWith(0x02, c.bytes);
        EXPECT_EQ(Yc(*e, c.cmdParam), std::optional<double>(c.value));
    }
    // The read path hands the host a 32-bit float.
    auto e = EquipWith(0x02, {0x01, 0x00, 0x00, 0x01});
    EXPECT_EQ(static_cast<float>(*Yc(*e, "0_0_32")), 16777216.0f);
}

TEST(Extraction, DigitalMaskAndShift) {
    const struct {
        uint8_t byte;
        const char* cmdParam;
        int32_t value;
    } cases[] = {
        {0x80, "0_4_8", 248},   // bit 7 widened into the shifted-in bits
        {0x80, "0_0_32", -128}, // widths outside 0..31 keep all 32 bits
        {0x80, "0_0_-1", -128},   {0x80, "0_0_31", 0x7FFFFF80},
        {0x80, "0_36_8", 248}, // bitIndex counts modulo 32
        {0x80, "0_-28_8", 248},   {0x40, "0_31_32", 0},
        {0xFF, "0_0_0", 0}, // width 0: nothing survives the mask
        {0xFF, "0_0_0_0", 1},     {0xFF, "0_0_0_1", 0},
        {0x80, "0_0_32_-128", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmdParam);
        auto e = EquipWith(0x04, {c.byte});
        EXPECT_EQ(Yx(*e, c.cmdParam), std::optional<int32_t>(c.value));
    }
}

TEST(Extraction, CodeWithoutBufferHasNoValue) {
    auto e = EquipWith(0x03, {});
    EXPECT_EQ(Yc(*e, "6_0_16"), std::nullopt);
    EXPECT_EQ(Yx(*e, "9_0_8"), std::nullopt);
}

// The buffer has 1024 bytes; a point reaching outside it has no value, and
// nothing outside the buffer is read (the sanitizer build checks the latter).
TEST(Extraction, PointsOutsideTheBufferHaveNoValue) {
    auto e = EquipWith(0x05, {0x34, 0x12}, kRespBufSize - 2);
    e->m_bufCmd04[0] = 0x77; // the buffer stored behind code 0x05's
    const struct {
        const char* cmdParam;
        std::optional<double> analog;
        std::optional<int32_t> digital;
    } cases[] = {
        {"1022_0_16", 4660.0, 0x34},
        {"1023_0_8", 18.0, 0x12},
        {"1023_0_16", std::nullopt, 0x12},
        {"1021_0_32", std::nullopt, 0},
        {"1023_0_40", 0.0, 0x12}, // reads no byte, but the offset is inside
        {"1024_0_8", std::nullopt, std::nullopt},
        {"1024_0_40", std::nullopt, std::nullopt},
        {"-1_0_8", std::nullopt, std::nullopt},
        {"2147483647_0_32", std::nullopt, std::nullopt},
        {"99999999999999999999_0_8", std::nullopt, std::nullopt},
        {"-99999999999999999999_0_8", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmdParam);
        EXPECT_EQ(Yc(*e, c.cmdParam), c.analog);
        EXPECT_EQ(Yx(*e, c.cmdParam), c.digital);
    }
}

TEST(ReadLittleEndian, WidthsAndBounds) {
    uint8_t buf[kRespBufSize] = {};
    buf[0] = 0x80;
    buf[1] = 0xFF;
    buf[2] = 0xFF;
    buf[3] = 0xFF;
    buf[kRespBufSize - 1] = 0xAB;
    EXPECT_EQ(CEquip::ReadLittleEndian(buf, 0, 1), -128);
    EXPECT_EQ(CEquip::ReadLittleEndian(buf, 0, 2), 0xFF80);
    EXPECT_EQ(CEquip::ReadLittleEndian(buf, 0, 3), 0xFFFF80);
    EXPECT_EQ(CEquip::ReadLittleEndian(buf, 0, 4), -128);
    EXPECT_EQ(CEquip::ReadLittleEndian(buf, 0, 0), 0);
    EXPECT_EQ(CEquip::ReadLittleEndian(buf, 0, 5), 0);
    EXPECT_EQ(CEquip::ReadLittleEndian(buf, kRespBufSize - 1, 1), static_cast<int8_t>(0xAB));
    EXPECT_EQ(CEquip::ReadLittleEndian(buf, kRespBufSize - 1, 2), 0);
    EXPECT_EQ(CEquip::ReadLittleEndian(buf, INT32_MAX, 4), 0);
    EXPECT_EQ(CEquip::ReadLittleEndian(buf, -1, 1), 0);
    EXPECT_EQ(CEquip::ReadLittleEndian(nullptr, 0, 1), 0);
}

TEST(ParseCmdParam, FieldsInOrderAndMatchOnlyForExactlyFour) {
    const struct {
        const char* text;
        PointParam expected; // from a record that held 11, 22, 33, 44, 1
    } cases[] = {
        {"6_0_16", {6, 0, 16, 44, 0}},
        {"9_0_3_5", {9, 0, 3, 5, 1}},
        {" 9_ -2_+3_007", {9, -2, 3, 7, 1}},
        {"9x_2y_3z_4w", {9, 2, 3, 4, 1}},
        {"__", {0, 0, 0, 44, 0}},
        {"___", {0, 0, 0, 0, 1}},
        // Fields past the fourth have nowhere to go and are ignored; the text
        // is not the four-field form, so it does not compare.
        {"1_2_3_4_5", {1, 2, 3, 4, 0}},
        {"1_2_3_4_5_6_7", {1, 2, 3, 4, 0}},
        // Overlong fields are converted whole and clamped to 32 bits.
        {"0000000000000000000012_99999999999_-99999999999", {12, INT32_MAX, INT32_MIN, 44, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CEquip e;
        PointParam p{11, 22, 33, 44, 1};
        EXPECT_TRUE(e.ParseCmdParam(c.text, p));
        EXPECT_EQ(p.byteOffset, c.expected.byteOffset);
        EXPECT_EQ(p.bitIndex, c.expected.bitIndex);
        EXPECT_EQ(p.bitCount, c.expected.bitCount);
        EXPECT_EQ(p.matchValue, c.expected.matchValue);
        EXPECT_EQ(p.hasMatch, c.expected.hasMatch);
    }
}

// Fewer than two "_" is a configuration error shown to the operator at every
// read; the parse still goes on with the fields given.
TEST(ParseCmdParam, ShortTextIsReportedAndKeepsTheOlderFields) {
    Scope scope(Scope::kPresent);
    auto e = EquipWith(0x01, Response());
    ASSERT_EQ(Yx(*e, "9_0_3_5"), std::optional<int32_t>(1));
    // 10_7 keeps width 3 and match value 5 from the previous point, but no
    // longer compares: 0x80 widened, shifted by 7, masked to 3 bits.
    EXPECT_EQ(Yx(*e, "10_7"), std::optional<int32_t>(7));
    EXPECT_EQ(e->m_param.byteOffset, 10);
    EXPECT_EQ(e->m_param.bitIndex, 7);
    EXPECT_EQ(e->m_param.bitCount, 3);
    EXPECT_EQ(e->m_param.matchValue, 5);
    EXPECT_EQ(e->m_param.hasMatch, 0);

    const struct {
        const char* text;
        PointParam expected; // after the 10_7 above, in one chain
    } cases[] = {
        {"6_16", {6, 16, 3, 5, 0}},
        {"8", {8, 16, 3, 5, 0}},
        {"", {0, 16, 3, 5, 0}},
        {nullptr, {0, 16, 3, 5, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(e->ParseCmdParam(c.text, e->m_param));
        EXPECT_EQ(e->m_param.byteOffset, c.expected.byteOffset);
        EXPECT_EQ(e->m_param.bitIndex, c.expected.bitIndex);
        EXPECT_EQ(e->m_param.bitCount, c.expected.bitCount);
        EXPECT_EQ(e->m_param.hasMatch, 0);
    }
    // One report per short text: 10_7, 6_16, 8, "" and the null text; the
    // well-formed 9_0_3_5 raised none.
    const auto lines = scope.WaitForLines(5);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(message_program::Lines(message_program::ReadFile(scope.Log())).size(), 5u);
    ASSERT_EQ(lines.size(), 5u);
    for (const auto& line : lines)
        EXPECT_EQ(line, Recorded("数据库配置有误!"));
}

} // namespace
