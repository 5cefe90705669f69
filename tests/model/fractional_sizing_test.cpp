#include "model/fractional_sizing.h"

#include <limits>

#include <gtest/gtest.h>

namespace tandrel::model {
namespace {

TEST(FractionalMode, BoundsAreStrict) {
    EXPECT_EQ(FRACTIONAL_MODE_THRESHOLD_USD, 7500.0);
    EXPECT_EQ(IBKR_FRACTIONAL_MIN_USD, 1.0);
    struct Case {
        std::optional<double> capital;
        bool fractional;
    } cases[] = {
        {7500.0, false}, {7499.99, true}, {0.0, false}, {-100.0, false}, {std::nullopt, false},
        {0.01, true},    {1e6, false},    {std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_fractional_mode(c.capital), c.fractional) << c.capital.value_or(-999);
        if (c.capital) {
            EXPECT_EQ(is_fractional_mode(*c.capital), c.fractional);
        }
    }
    EXPECT_FALSE(is_fractional_mode(100.0, 50.0));
    EXPECT_TRUE(is_fractional_mode(40.0, 50.0));
    EXPECT_TRUE(is_fractional_mode(5000));  // an integer capital
}

TEST(FractionalMode, JsonCapitalOfAnyType) {
    struct Case {
        const char* json;
        bool fractional;
    } cases[] = {
        {"5000", true}, {"5000.5", true}, {"7500", false}, {R"("5000")", false}, {"null", false},
        {"true", false}, {"[]", false},   {"{}", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_fractional_mode(nlohmann::json::parse(c.json)), c.fractional) << c.json;
}

TEST(DesiredQuantity, Table) {
    struct Case {
        std::optional<double> capital, price;
        bool fractional_mode;
        double value;
        bool fractional;
        const char* text;
    } cases[] = {
        {300, 151, false, 1, false, "1"},          // whole mode truncates
        {150, 40, true, 3.75, true, "3.75"},       // fractional mode: no rounding
        {100, 50, true, 2.0, true, "2.0"},         // fractional, but whole-valued
        {100, 50, false, 2, false, "2"},
        {100, 151, false, 0, false, "0"},          // capital below the price: insufficient
        {5000 * 0.03, 400, true, 0.375, true, "0.375"},
        {100, 0, true, 0, false, "0"},             // unusable input: a whole 0 in either mode
        {100, -5, false, 0, false, "0"},
        {0, 50, true, 0, false, "0"},
        {-10, 50, false, 0, false, "0"},
        {std::nullopt, 50, true, 0, false, "0"},
        {100, std::nullopt, true, 0, false, "0"},
        {std::numeric_limits<double>::quiet_NaN(), 50, true, 0, false, "0"},
    };
    for (const auto& c : cases) {
        const DesiredQuantity q = calculate_desired_quantity(c.capital, c.price, c.fractional_mode);
        EXPECT_DOUBLE_EQ(q.value, c.value) << c.capital.value_or(-1) << "/" << c.price.value_or(-1);
        EXPECT_EQ(q.fractional, c.fractional);
        EXPECT_EQ(q.text(), c.text) << c.capital.value_or(-1) << "/" << c.price.value_or(-1);
    }
}

TEST(FractionalQuantity, OnlyANonZeroFractionalPart) {
    EXPECT_TRUE(is_fractional_quantity(0.4));
    EXPECT_TRUE(is_fractional_quantity(-0.5));
    EXPECT_FALSE(is_fractional_quantity(3.0));
    EXPECT_FALSE(is_fractional_quantity(calculate_desired_quantity(100, 50, true).value));  // 2.0 -> whole order
    EXPECT_FALSE(is_fractional_quantity(0.0));
    EXPECT_FALSE(is_fractional_quantity(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(is_fractional_quantity(std::numeric_limits<double>::infinity()));
}

TEST(Mt5FractionalSupport, VolumeStepBelowOne) {
    struct Case {
        std::optional<Mt5SymbolVolume> info;
        bool supports;
    } cases[] = {
        {Mt5SymbolVolume{1.0}, false},  {Mt5SymbolVolume{0.01}, true}, {Mt5SymbolVolume{0.5}, true},
        {Mt5SymbolVolume{0.0}, false},  {Mt5SymbolVolume{2.0}, false}, {Mt5SymbolVolume{std::nullopt}, false},
        {std::nullopt, false},          {Mt5SymbolVolume{-0.01}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(broker_supports_fractional_mt5(c.info), c.supports)
            << (c.info && c.info->volume_step ? *c.info->volume_step : -999);
    }
    struct JsonCase {
        const char* json;
        bool supports;
    } json_cases[] = {
        {R"({"volume_step":0.01,"volume_min":0.01})", true},
        {R"({"volume_step":1})", false},
        {R"({"volume_step":0})", false},
        {R"({"volume_step":"0.01"})", false},
        {R"({"volume_min":0.01})", false},
        {"null", false},
        {"[0.01]", false},
    };
    for (const auto& c : json_cases) {
        EXPECT_EQ(broker_supports_fractional_mt5(nlohmann::json::parse(c.json)), c.supports) << c.json;
    }
}

}  // namespace
}  // namespace tandrel::model
