// The template-text checks of zorwex-points: which bytes pass as GBK, and
// when a text reads as UTF-8 Chinese (a template script loaded without
// conversion).
#include "tools/common/text_check.h"

#include <gtest/gtest.h>

namespace {

TEST(TemplateTextCheck, GbkStructure) {
    struct Case {
        const char* bytes;
        bool gbk;
        size_t badOffset;
    } cases[] = {
        {"YC 1_0_16", true, 0},
        {"\xB5\xE7\xB3\xD8", true, 0}, // GBK Chinese
        {"A\x80", true, 0},            // 0x80 is a character of code page 936
        {"\x81\x40\xFE\xFE", true, 0}, // the edges of lead and trail
        {"AB\xB5", false, 2},          // a lead byte at the end
        {"A\xB5\x7F", false, 1},       // 7F is no trail byte
        {"\xB5\x30", false, 0},        // nor is an ASCII digit
        {"\xFF", false, 0},
    };
    for (const Case& c : cases) {
        size_t bad = 99;
        EXPECT_EQ(points::IsGbkText(c.bytes, bad), c.gbk) << points::HexBytes(c.bytes, 0, 8);
        if (!c.gbk) {
            EXPECT_EQ(bad, c.badOffset) << points::HexBytes(c.bytes, 0, 8);
        }
    }
}

TEST(TemplateTextCheck, Utf8Reading) {
    using R = points::Utf8Reading;
    struct Case {
        const char* bytes;
        R reading;
    } cases[] = {
        {"6_0_16", R::AsciiOnly},
        {"\xE7\x94\xB5\xE6\xB1\xA0", R::Utf8Chinese}, // UTF-8 "电池"
        {"\xC2\xB0"
         "C",
         R::Utf8},                        // a degree sign, nothing Chinese
        {"\xB5\xE7\xB3\xD8", R::NotUtf8}, // the same word in GBK
        {"\xE0\x80\x80", R::NotUtf8},     // overlong
        {"\xED\xA0\x80", R::NotUtf8},     // a surrogate
        {"\xE7\x94", R::NotUtf8},         // cut short
    };
    for (const Case& c : cases)
        EXPECT_EQ(points::ReadAsUtf8(c.bytes), c.reading) << points::HexBytes(c.bytes, 0, 8);
}

} // namespace
