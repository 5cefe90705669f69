#include "platform/pyformat.h"

#include <limits>

#include <gtest/gtest.h>

namespace tandrel::platform {
namespace {

struct Case {
    double value;
    const char* format;
    const char* expected;  // what Python's format(value, format) prints
};

// Expected texts are Python 3's own output for the same double.
const Case kCases[] = {
    {2.675, ".2f", "2.67"},  // the binary value lies below 2.675
    {1234567.891, ",.2f", "1,234,567.89"},
    {-0.5, "+.2f", "-0.50"},
    {0.1234, ".2%", "12.34%"},
    {1234.5, ",.0f", "1,234"},  // ties to even on the exact binary value
    {1235.5, ",.0f", "1,236"},
    {3.1, "+.2f", "+3.10"},
    {0.0, "+.2f", "+0.00"},
    {-0.0, ".2f", "-0.00"},
    {-0.001, "+.2f", "-0.00"},
    {-1234567.891, "+,.2f", "-1,234,567.89"},
    {0.125, ".2f", "0.12"},
    {0.375, ".2f", "0.38"},
    {1e+22, ",.2f", "10,000,000,000,000,000,000,000.00"},
    {999.995, ",.2f", "1,000.00"},  // rounding carries into a new group
    {999999.5, ",.0f", "1,000,000"},
    {100, ",.0f", "100"},
    {1000, ",.0f", "1,000"},
    {-1000, ",.0f", "-1,000"},
    {12345.678, ".1f", "12345.7"},
    {0.0001234, ".4%", "0.0123%"},
    {-0.004, ".2%", "-0.40%"},
    {0.05, "+.3%", "+5.000%"},
    {-0.123456, "+.3%", "-12.346%"},
    {1.0, ".4%", "100.0000%"},
    {42.0, ".0f", "42"},
    {0.5, ".0f", "0"},
    {2.5, ".0f", "2"},
    {123.456, "f", "123.456000"},
    {1234.5, ",f", "1,234.500000"},
    {0.1, ".20f", "0.10000000000000000555"},
    {5e-324, ".2f", "0.00"},
    {-7.0, "+.4f", "-7.0000"},
    {12.3456, ".3f", "12.346"},
    {123456.0, ",.2%", "12,345,600.00%"},
};

TEST(PyFormat, MatchesPython) {
    for (const auto& c : kCases) {
        EXPECT_EQ(pyfmt(c.value, c.format), c.expected) << c.value << " with " << c.format;
    }
}

TEST(PyFormat, NonFiniteValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {nan, ".2f", "nan"}, {-nan, ".2f", "nan"}, {nan, "+.2f", "+nan"}, {nan, ".2%", "nan%"},
        {inf, ".2f", "inf"}, {-inf, ",.2f", "-inf"}, {inf, "+.0f", "+inf"}, {inf, ".2%", "inf%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pyfmt(c.value, c.format), c.expected) << c.value << " with " << c.format;
    }
}

TEST(PyFormat, LargestDoubleIsGroupedWhole) {
    const std::string text = pyfmt(std::numeric_limits<double>::max(), ",.0f");
    EXPECT_EQ(text.substr(0, 12), "179,769,313,");
    EXPECT_EQ(text.size(), 309u + 102u);  // 309 digits and a comma between each group of three
}

TEST(PyFormat, UnknownFormatGivesShortestText) {
    for (const char* format : {"", "d", ".2", ",+.2f", ".2ff", ".xf", "10.2f", ".1000f"}) {
        EXPECT_EQ(pyfmt(1234.5, format), "1234.5") << format;
    }
    EXPECT_EQ(pyfmt(3.0, "bogus"), "3.0");
}

}  // namespace
}  // namespace tandrel::platform
