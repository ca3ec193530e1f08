#include "metrics_text.h"

#include <gtest/gtest.h>

TEST(MetricsText, LabelValueEscapesBackslashQuoteAndLineFeed) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"COM1", "COM1"},
        {"a\\b", "a\\\\b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"two\nlines", "two\\nlines"},
        {"\\\"\n", "\\\\\\\"\\n"},
        // Carriage return, tab and UTF-8 bytes are plain in a label value.
        {"\r\t\xE6\x9C\xBA", "\r\t\xE6\x9C\xBA"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MetricLabelValue(c.in), c.out) << c.in;
        std::string appended = "x=\"";
        AppendMetricLabelValue(appended, c.in);
        EXPECT_EQ(appended, std::string("x=\"") + c.out) << c.in;
    }
}

TEST(MetricsText, FamilyHelpEscapesBackslashAndLineFeedOnly) {
    const struct {
        const char* help;
        const char* line;
    } cases[] = {
        {"Exchanges per line.", "Exchanges per line."},
        {"a \"quoted\" word", "a \"quoted\" word"},
        {"C:\\ZORWEX", "C:\\\\ZORWEX"},
        {"one\ntwo", "one\\ntwo"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string out = "before\n";
        AppendMetricFamily(out, "zorwex_x_total", "counter", c.help);
        EXPECT_EQ(out, std::string("before\n# HELP zorwex_x_total ") + c.line +
                           "\n# TYPE zorwex_x_total counter\n")
            << c.help;
    }
}
