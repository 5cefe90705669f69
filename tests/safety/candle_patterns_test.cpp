// The candle analyser's rules over the last three bars, as a table of bar triples for both
// directions: each rule on its own, the order the rules are tried in, and the near misses that
// must not close a position.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "safety/candle_patterns.h"

namespace tandrel::safety {
namespace {

model::Candle bar(double open, double high, double low, double close) {
    model::Candle c;
    c.open = open;
    c.high = high;
    c.low = low;
    c.close = close;
    return c;
}

struct Case {
    const char* name;
    std::vector<model::Candle> bars;  // oldest first
    const char* direction;
    std::optional<std::string> pattern;  // none: no close
    double confidence;
};

const Case kCases[] = {
    // LONG: bearish patterns.
    {"bearish_engulfing", {bar(100, 101, 99.5, 100.8), bar(100.8, 102, 100.6, 101.8), bar(102.0, 102.2, 100.2, 100.5)},
     "LONG", "bearish_engulfing", 70},
    {"bearish_engulfing_exact_edges", {bar(100, 101, 99, 100.5), bar(100, 101.5, 99.5, 101), bar(101, 101.2, 99.8, 100)},
     "LONG", "bearish_engulfing", 70},
    {"shooting_star", {bar(99, 100.4, 98.9, 100.2), bar(100.2, 100.5, 99.9, 100.0), bar(100, 101, 99.75, 99.8)}, "LONG",
     "shooting_star", 60},
    {"three_red_candles",
     {bar(101, 101.2, 100.4, 100.5), bar(100.5, 100.6, 99.9, 100.0), bar(100.0, 100.1, 99.4, 99.5)}, "LONG",
     "three_red_candles", 65},
    {"three_red_with_a_flat_last_bar",
     {bar(101, 101, 101, 100.5), bar(100.5, 100.5, 100.5, 100.0), bar(100.0, 99.5, 99.5, 99.5)}, "LONG",
     "three_red_candles", 65},
    {"engulfing_wins_over_three_red",  // c2 green, so no three red: engulfing first anyway
     {bar(101, 101.2, 100, 100.2), bar(100.2, 101, 100.1, 100.9), bar(101, 101.1, 100, 100.1)}, "LONG",
     "bearish_engulfing", 70},
    // LONG near misses.
    {"engulfing_not_reaching_the_open", {bar(100, 101, 99.5, 100.8), bar(100.8, 102, 100.6, 101.8),
                                         bar(102.0, 102.2, 100.85, 100.9)},
     "LONG", std::nullopt, 0},
    {"shooting_star_upper_shadow_too_short",
     {bar(99, 100.4, 98.9, 100.2), bar(100.2, 100.5, 99.9, 100.0), bar(100, 100.3, 99.75, 99.8)}, "LONG",
     std::nullopt, 0},
    {"shooting_star_lower_shadow_too_long",
     {bar(99, 100.4, 98.9, 100.2), bar(100.2, 100.5, 99.9, 100.0), bar(100, 101, 99.6, 99.8)}, "LONG", std::nullopt,
     0},
    {"doji_high_equals_low_no_shadow_rule",
     {bar(99, 100.4, 98.9, 100.2), bar(100.2, 100.5, 99.9, 100.0), bar(100, 100, 100, 100)}, "LONG", std::nullopt, 0},
    {"bullish_bars_for_long", {bar(99.5, 100.1, 99.4, 100.0), bar(100.0, 100.6, 99.9, 100.5),
                               bar(100.5, 101.2, 100.4, 101.0)},
     "LONG", std::nullopt, 0},
    {"bearish_engulfing_for_short", {bar(100, 101, 99.5, 100.8), bar(100.8, 102, 100.6, 101.8),
                                     bar(102.0, 102.2, 100.2, 100.5)},
     "SHORT", std::nullopt, 0},
    // SHORT: bullish patterns.
    {"bullish_engulfing", {bar(101, 101.5, 100.4, 101.2), bar(101.2, 101.3, 99.8, 100.0), bar(99.9, 101.6, 99.8, 101.4)},
     "SHORT", "bullish_engulfing", 70},
    {"hammer", {bar(101, 101.2, 100.8, 101.0), bar(100.9, 101.0, 100.0, 100.1), bar(100.0, 100.02, 99.0, 99.9)}, "SHORT",
     "hammer", 60},
    {"three_green_candles",
     {bar(99.5, 100.1, 99.4, 100.0), bar(100.0, 100.6, 99.9, 100.5), bar(100.5, 101.2, 100.4, 101.0)}, "SHORT",
     "three_green_candles", 65},
    {"short_in_lower_case", {bar(99.5, 100.1, 99.4, 100.0), bar(100.0, 100.6, 99.9, 100.5),
                             bar(100.5, 101.2, 100.4, 101.0)},
     "short", "three_green_candles", 65},
    // SHORT near misses.
    {"bullish_engulfing_not_above_the_open",
     {bar(101, 101.5, 100.4, 101.2), bar(101.2, 101.3, 99.8, 100.0), bar(99.9, 101.6, 99.8, 101.1)}, "SHORT",
     std::nullopt, 0},
    {"hammer_upper_shadow_too_long",
     {bar(101, 101.2, 100.8, 101.0), bar(100.9, 101.0, 100.0, 100.1), bar(100.0, 100.3, 99.0, 99.9)}, "SHORT",
     std::nullopt, 0},
    {"two_green_then_a_flat_bar", {bar(99.5, 100.1, 99.4, 100.0), bar(100.0, 100.6, 99.9, 100.5),
                                   bar(100.5, 100.5, 100.5, 100.5)},
     "SHORT", std::nullopt, 0},
    // Only the last three bars count.
    {"older_bars_ignored", {bar(50, 60, 40, 45), bar(45, 46, 30, 31), bar(99.5, 100.1, 99.4, 100.0),
                            bar(100.0, 100.6, 99.9, 100.5), bar(100.5, 101.2, 100.4, 101.0)},
     "SHORT", "three_green_candles", 65},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CandleRules : public ::testing::TestWithParam<Case> {};

TEST_P(CandleRules, DecideFromTheLastThreeBars) {
    const Case& c = GetParam();
    const CandlePatternAnalyzer analyser;
    const CandleAnalysis a = analyser.analyze(c.bars, c.direction);
    EXPECT_EQ(a.should_close, c.pattern.has_value());
    EXPECT_EQ(a.pattern, c.pattern);
    EXPECT_DOUBLE_EQ(a.confidence, c.confidence);
    EXPECT_EQ(a.details.value("mode", ""), "fallback");
    EXPECT_FALSE(a.details.contains("error"));
    if (c.pattern) {
        ASSERT_TRUE(a.pattern_name);
        EXPECT_NE(a.pattern_name->find("(fallback)"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CandleRules, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(CandleAnalyser, BadInputNeverClosesAndSaysWhy) {
    const CandlePatternAnalyzer analyser;
    const std::vector<model::Candle> two = {bar(1, 2, 0.5, 1.5), bar(1.5, 2, 1, 1.2)};
    const CandleAnalysis few = analyser.analyze(two, "LONG");
    EXPECT_FALSE(few.should_close);
    EXPECT_EQ(few.details.value("error", ""), "Insufficient candles");
    EXPECT_EQ(analyser.analyze({}, "LONG").details.value("error", ""), "Insufficient candles");

    const std::vector<model::Candle> three = {bar(99.5, 100.1, 99.4, 100.0), bar(100.0, 100.6, 99.9, 100.5),
                                              bar(100.5, 101.2, 100.4, 101.0)};
    const CandleAnalysis flat = analyser.analyze(three, "flat");
    EXPECT_FALSE(flat.should_close);
    EXPECT_EQ(flat.details.value("error", ""), "Invalid direction: FLAT");

    std::vector<model::Candle> broken = three;
    broken[2].close = std::numeric_limits<double>::quiet_NaN();
    const CandleAnalysis nan = analyser.analyze(broken, "SHORT");
    EXPECT_FALSE(nan.should_close);
    EXPECT_FALSE(nan.pattern);
    EXPECT_TRUE(nan.details.contains("error"));
}

TEST(CandleAnalyser, WithoutThePatternLibraryEveryListIsEmpty) {
    const CandlePatternAnalyzer analyser;
    EXPECT_FALSE(analyser.library_available());
    const auto all = analyser.get_all_patterns({bar(1, 2, 0.5, 1.5), bar(1.5, 2, 1, 1.2), bar(1.2, 1.3, 1, 1.1)});
    EXPECT_TRUE(all["bearish"].empty());
    EXPECT_TRUE(all["bullish"].empty());
    EXPECT_TRUE(all["neutral"].empty());
    EXPECT_FALSE(all.value("error", "").empty());
}

}  // namespace
}  // namespace tandrel::safety
