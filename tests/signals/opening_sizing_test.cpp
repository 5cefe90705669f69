#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "signals/opening_sizing.h"

namespace tandrel::signals {
namespace {

// A logger that keeps its lines, to tell information from warnings.
struct CapturedLog {
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    std::shared_ptr<spdlog::logger> logger = std::make_shared<spdlog::logger>("capture", sink);
    CapturedLog() {
        sink->set_pattern("%l|%v");
        logger->set_level(spdlog::level::debug);
    }
    std::vector<std::string> lines() {
        std::vector<std::string> out = sink->last_formatted();
        for (auto& l : out) {
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        }
        return out;
    }
};

struct SizingCase {
    const char* name;
    double capital, capital_pct, kelly, price;
    double quantity;
    bool fractional;
    double capital_to_use;
};

class SizingExamples : public ::testing::TestWithParam<SizingCase> {};

TEST_P(SizingExamples, QuantityFromCapitalFractionOrKelly) {
    const SizingCase& c = GetParam();
    const OpeningSize s = size_opening(c.capital, c.capital_pct, c.kelly, c.price);
    EXPECT_DOUBLE_EQ(s.quantity.value, c.quantity);
    EXPECT_EQ(s.fractional, c.fractional);
    EXPECT_NEAR(s.capital_to_use, c.capital_to_use, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Worked, SizingExamples,
    ::testing::Values(SizingCase{"pct_whole", 10000, 0.03, 0.1, 151, 1, false, 300},
                      SizingCase{"kelly_fallback", 10000, 0, 0.5, 100, 15, false, 1500},
                      SizingCase{"pct_fractional", 5000, 0.03, 0.1, 40, 3.75, true, 150},
                      SizingCase{"threshold_is_whole", 7500, 0.1, 0.1, 400, 1, false, 750},
                      SizingCase{"below_price_whole_gives_zero", 10000, 0.001, 0.1, 151, 0, false, 10},
                      SizingCase{"negative_pct_uses_kelly", 10000, -0.5, 0.2, 100, 6, false, 600},
                      SizingCase{"kelly_above_one_not_capped", 10000, 0, 2.0, 100, 60, false, 6000},
                      SizingCase{"pct_not_capped", 10000, 1.5, 0.1, 100, 150, false, 15000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Sizing, NonFiniteCapitalSizesToZero) {
    EXPECT_EQ(size_opening(1e308, 1e308, 0.1, 100).quantity.value, 0.0);
    EXPECT_EQ(size_opening(10000, 0.03, 0.1, std::numeric_limits<double>::infinity()).quantity.value, 0.0);
}

TEST(Sizing, OneLogLineSaysHowTheOrderWasSized) {
    CapturedLog log;
    log_sizing(*log.logger, "[BUY]", 10000, 0.03, size_opening(10000, 0.03, 0.1, 151), 0.1);
    log_sizing(*log.logger, "[BUY]", 10000, 0, size_opening(10000, 0, 0.5, 100), 0.5);
    log_sizing(*log.logger, "[SHORT]", 10000, 0, size_opening(10000, 0, 0.5, 100), std::nullopt);
    log_sizing(*log.logger, "[LIMIT]", 5000, 0.03, size_opening(5000, 0.03, 0.1, 40), std::nullopt);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "info|[BUY] Capital: $10,000 x capital_pct 3.0000% = $300 -> 1 acciones",
                               "info|[BUY] [FALLBACK Kelly] Capital: $10,000 -> Max 30%: $3,000 -> Kelly 50.0% -> 15 acciones",
                               "info|[SHORT] [FALLBACK Kelly] Capital: $10,000 -> Max 30%: $3,000 -> 15 acciones",
                               "info|[LIMIT] Capital: $5,000 x capital_pct 3.0000% = $150 -> 3.75 acciones (modo fraccionario)",
                           }));
}

struct PriceCase {
    const char* name;
    std::optional<double> broker, master, expected;
};

class PriceResolution : public ::testing::TestWithParam<PriceCase> {};

TEST_P(PriceResolution, DriftGuard) {
    CapturedLog log;
    const PriceCase& c = GetParam();
    EXPECT_EQ(resolve_sizing_price("X", c.broker, c.master, "BUY", *log.logger), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PriceResolution,
    ::testing::Values(PriceCase{"within_drift_uses_broker", 100.40, 100.00, 100.40},
                      PriceCase{"beyond_drift_uses_master", 100.60, 100.00, 100.00},
                      PriceCase{"exactly_half_percent_uses_broker", 99.5, 100.0, 99.5},
                      PriceCase{"broker_only", 55.0, std::nullopt, 55.0},
                      PriceCase{"master_only", std::nullopt, 42.0, 42.0},
                      PriceCase{"zero_broker_is_none", 0.0, 42.0, 42.0},
                      PriceCase{"negative_master_is_none", 10.0, -5.0, 10.0},
                      PriceCase{"neither", std::nullopt, std::nullopt, std::nullopt},
                      // SPY at the master, the US500 index CFD at an MT5 broker
                      PriceCase{"dearer_stand_in_sizes_at_its_own_price", 5100.0, 520.0, 5100.0},
                      PriceCase{"half_again_dearer_uses_master", 150.0, 100.0, 100.0},
                      PriceCase{"just_beyond_half_again_uses_broker", 150.01, 100.0, 150.01},
                      PriceCase{"far_cheaper_quote_is_none", 49.0, 100.0, std::nullopt},
                      PriceCase{"half_the_price_uses_master", 50.0, 100.0, 100.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PriceResolution, DriftBeyondLimitIsAWarning) {
    CapturedLog log;
    resolve_sizing_price("OKTA", 100.60, 100.00, "SHORT", *log.logger);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("warning|[PRICE] [SHORT] DESVIO: broker $100.60 difiere 0.60% del Master $100.00", 0),
              0u);
}

model::OrderResult per_broker_fills(std::vector<model::BrokerFill> fills) {
    model::OrderResult r;
    r.success = true;
    r.fills_by_broker = std::move(fills);
    return r;
}

TEST(Slippage, WeightedAverageOverBrokers) {
    CapturedLog log;
    const model::OrderResult r =
        per_broker_fills({{"ibkr", 273.00, 97, true}, {"mt5", 286.00, 9, true}});
    EXPECT_DOUBLE_EQ(calc_slippage("DDOG", "BUY", 272.80, r, *log.logger), 1.303774);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "info|[SLIPPAGE] DDOG BUY | IBKR: $273.00 (+0.073%) x 97 acc = $+19.40");
    EXPECT_EQ(lines[1],
              "warning|[SLIPPAGE] ⚠️ DDOG BUY | MT5: $286.00 vs referencia $272.80 = +4.839% (limite 0.15%) -> coste "
              "$+118.80 en 9 acc. FEED SOSPECHOSO — familia DDOG 03.08.2026");
    EXPECT_EQ(lines[2], "info|[SLIPPAGE] DDOG BUY TOTAL: $+138.20 (+1.3038/acc, +0.478%) sobre 106 acciones");
}

TEST(Slippage, FailedOrEmptyBrokerFillsAreLeftOut) {
    CapturedLog log;
    const model::OrderResult r = per_broker_fills({{"ibkr", 101.0, 10, true},
                                                   {"mt5", 200.0, 5, false},
                                                   {"x", std::nullopt, 5, true},
                                                   {"y", 150.0, 0, true}});
    EXPECT_DOUBLE_EQ(calc_slippage("A", "BUY", 100.0, r, *log.logger), 1.0);
    EXPECT_EQ(calc_slippage("A", "BUY", 100.0, per_broker_fills({{"mt5", 200.0, 5, false}}), *log.logger), 0.0);
}

struct SingleFillCase {
    const char* name;
    const char* action;
    std::optional<double> reference;
    std::optional<double> fill;
    double expected;
};

class SingleFill : public ::testing::TestWithParam<SingleFillCase> {};

TEST_P(SingleFill, SignByDirection) {
    CapturedLog log;
    const SingleFillCase& c = GetParam();
    model::OrderResult r;
    r.success = true;
    r.fill_price = c.fill;
    EXPECT_DOUBLE_EQ(calc_slippage("S", c.action, c.reference, r, *log.logger), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SingleFill,
    ::testing::Values(SingleFillCase{"buy_paid_more", "BUY", 100.0, 100.25, 0.25},
                      SingleFillCase{"cover_is_buy_side", "COVER_SHORT", 100.0, 99.5, -0.5},
                      SingleFillCase{"short_sold_lower_costs", "SHORT", 100.0, 99.5, 0.5},
                      SingleFillCase{"no_reference", "BUY", std::nullopt, 101.0, 0.0},
                      SingleFillCase{"zero_reference", "BUY", 0.0, 101.0, 0.0},
                      SingleFillCase{"no_fill", "BUY", 100.0, std::nullopt, 0.0},
                      SingleFillCase{"zero_fill", "BUY", 100.0, 0.0, 0.0},
                      SingleFillCase{"rounded_to_6", "BUY", 3.0, 3.0000001234, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tandrel::signals
