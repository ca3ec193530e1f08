#include "json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(JsonNumber, NullForWhatJsonLacksDigitsOtherwise) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double v;
        int digits;
        bool wholeInFull;
        const char* json;
    } cases[] = {
        {0, 10, false, "0"},
        {-2.5, 10, false, "-2.5"},
        {230.1, 10, false, "230.1"},
        {1.0 / 3, 10, false, "0.3333333333"},
        {1.0 / 3, 6, true, "0.333333"},
        {12345678901.0, 10, false, "1.23456789e+10"},
        {12345678901.0, 6, true, "12345678901"},
        // Wider than the old 32-character buffers: written whole, not cut.
        {1e40, 6, true, "10000000000000000303786028427003666890752"},
        {std::nan(""), 10, false, "null"},
        {std::nan(""), 6, true, "null"},
        {inf, 10, false, "null"},
        {-inf, 6, true, "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tool_json::JsonNumber(c.v, c.digits, c.wholeInFull), c.json)
            << c.v << " digits " << c.digits;
    EXPECT_EQ(tool_json::JsonNumber(0.1 + 0.2), "0.3");
}

TEST(JsonNumber, TextFormKeepsNonFiniteForPeopleToRead) {
    EXPECT_EQ(tool_json::NumberText(std::nan(""), 6, true), "nan");
    EXPECT_EQ(tool_json::NumberText(-std::numeric_limits<double>::infinity(), 6, true), "-inf");
    EXPECT_EQ(tool_json::NumberText(1e6, 6, true), "1000000");
    EXPECT_EQ(tool_json::NumberText(1e6, 6), "1e+06");
}
