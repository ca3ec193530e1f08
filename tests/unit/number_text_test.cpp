/*
 * Checks that LeadingDecimal reads the signed number at the start of a text, gives 0 when there is
 * none and clamps at the int32_t limits.
 */
#include "number_text.h"

#include <gtest/gtest.h>

TEST(LeadingDecimal, Table) {
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"12", 12},
        {"12abc", 12},
        {"  12", 12},
        {"\t-7x", -7},
        {"+3", 3},
        {"abc", 0},
        {"", 0},
        {nullptr, 0},
        {"007", 7},
        {"- 5", 0},
        {"2147483647", INT32_MAX},
        {"99999999999999999999", INT32_MAX},
        {"-99999999999999", INT32_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LeadingDecimal(c.text), c.value) << (c.text ? c.text : "(null)");
    // A length of 2 keeps the 3 out of the conversion.
    EXPECT_EQ(LeadingDecimal("123", 2), 12);
}
