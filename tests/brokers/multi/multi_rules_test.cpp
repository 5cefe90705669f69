// The multi-broker manager's pure rules as tables: capital proportions, the split of a total,
// capital-independent sizing, the price gate, the partial-close quantity, the combination of
// the brokers' executions and their failure kinds.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brokers/multi/multi_broker_settings.h"
#include "brokers/multi/multi_combine.h"
#include "brokers/multi/multi_sizing.h"
#include "platform/clock.h"

namespace tandrel::brokers::multi {
namespace {

using model::OrderAction;
using model::OrderFailure;

// Equity copies the balance and the remaining fields are value-initialised, so a case differs only
// in balance and buying power, the two figures that sizing chooses between.
model::AccountInfo account(double balance, double buying_power) {
    model::AccountInfo a{};
    a.balance = balance;
    a.equity = balance;
    a.buying_power = buying_power;
    return a;
}

TEST(MultiBrokerProportions, BuyingPowerFirstThenBalanceAndBrokersWithoutSnapshotLeftOut) {
    // ibkr counts with its buying power of 890,000 rather than its 50,000 balance, while mt5
    // reports no buying power and counts with 110,000. The total is 1,000,000, hence 0.89 for
    // ibkr. A broker whose snapshot is nullopt gets no entry at all, so it cannot dilute the
    // others.
    const auto p = capital_proportions({{"ibkr", account(50'000, 890'000)},
                                        {"none", std::nullopt},
                                        {"mt5", account(110'000, 0)}});
    // An ASSERT, because the lines below dereference what find returns, and find gives null for a
    // broker without an entry.
    ASSERT_EQ(p.brokers.size(), 2u);
    EXPECT_DOUBLE_EQ(p.total, 1'000'000);
    EXPECT_DOUBLE_EQ(p.find("ibkr")->proportion, 0.89);
    EXPECT_DOUBLE_EQ(p.find("mt5")->capital, 110'000);  // no buying power: the balance
    EXPECT_EQ(p.find("none"), nullptr);

    // With no capital anywhere the total is zero and a plain division would give NaN. The brokers
    // must keep their entries, with a proportion of 0.
    const auto empty = capital_proportions({{"ibkr", account(0, 0)}, {"mt5", account(0, 0)}});
    EXPECT_DOUBLE_EQ(empty.find("ibkr")->proportion, 0.0);
    EXPECT_DOUBLE_EQ(empty.total, 0.0);
}

struct SplitCase {
    // Becomes the suffix of the test's name, so it must be unique within the table and use only
    // letters, digits and underscores.
    std::string name;
    double total;
    double first;   // ibkr's proportion (mt5 has the rest)
    double ibkr;
    double mt5;
};

// GoogleTest finds this overload through the type's namespace and prints the case's name in place
// of the struct's raw bytes. It has to stay in the same namespace as SplitCase.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class ProportionalSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ProportionalSplit, FirstBrokerTakesItsShareAndTheLastTheRemainder) {
    const auto& c = GetParam();
    CapitalProportions p;
    // Each entry is name, capital and proportion. The capitals are derived from the proportion so
    // that they add up to the total of 1000 set below.
    p.brokers = {{"ibkr", c.first * 1000, c.first}, {"mt5", (1 - c.first) * 1000, 1 - c.first}};
    p.total = 1000;
    // The order of the names passed here decides who is last and so receives the remainder; the
    // total is never lost to rounding when both brokers have entries.
    const auto shares = proportional_split(c.total, {"ibkr", "mt5"}, p);
    ASSERT_EQ(shares.size(), 2u);
    EXPECT_EQ(shares[0].broker, "ibkr");
    EXPECT_DOUBLE_EQ(shares[0].quantity, c.ibkr);
    EXPECT_DOUBLE_EQ(shares[1].quantity, c.mt5);
}

// A whole total gives whole shares: 7786 x 0.89 = 6929.54 is cut to 6929 and mt5 gets 7786 - 6929
// = 857. One share at 0.5 is cut to 0, so the last broker gets it. A fractional total keeps its
// decimals: 10.5 x 0.3 = 3.15, leaving 7.35. In the last case mt5 still appears in the result,
// with a quantity of 0.
INSTANTIATE_TEST_SUITE_P(Cases, ProportionalSplit,
                         ::testing::Values(SplitCase{"whole_total_truncates", 7786, 0.89, 6929, 857},
                                           SplitCase{"one_share_halved_gives_the_last_all", 1, 0.5, 0, 1},
                                           SplitCase{"fractional_total_rounds_to_6_decimals", 10.5, 0.3, 3.15, 7.35},
                                           SplitCase{"everything_to_one_broker", 10, 1.0, 10, 0}),
                         [](const auto& info) { return info.param.name; });

TEST(MultiBrokerSplit, ABrokerWithoutProportionGetsNothingAndTheRemainderGoesNowhere) {
    CapitalProportions p;
    p.brokers = {{"ibkr", 500, 1.0}};
    p.total = 500;
    // mt5 (last) has no entry: ibkr's share is its proportion of the total, the rest stays.
    const auto shares = proportional_split(10, {"ibkr", "mt5"}, p);
    // A broker without an entry is missing from the shares, unlike one with a proportion of 0,
    // which is listed with quantity 0. Callers therefore cannot match shares to names by index.
    ASSERT_EQ(shares.size(), 1u);
    EXPECT_EQ(shares[0].broker, "ibkr");
    EXPECT_DOUBLE_EQ(shares[0].quantity, 10);
    // Here the first name has no entry. Nothing has been handed out when mt5's turn comes as the
    // last broker, so it takes the whole 10.
    const auto only_last = proportional_split(10, {"ibkr", "mt5"}, CapitalProportions{{{"mt5", 100, 1.0}}, 100});
    ASSERT_EQ(only_last.size(), 1u);
    EXPECT_DOUBLE_EQ(only_last[0].quantity, 10);
}

struct IndependentCase {
    std::string name;
    double balance;
    double buying_power;
    // A fraction, not a percentage: 0.03 commits 3% of the capital.
    double capital_pct;
    double price;
    double quantity;
    bool fractional;
};

void PrintTo(const IndependentCase& c, std::ostream* os) { *os << c.name; }

class IndependentSizing : public ::testing::TestWithParam<IndependentCase> {};

TEST_P(IndependentSizing, EachBrokerSizesFromItsOwnCapitalInItsOwnMode) {
    const auto& c = GetParam();
    // The quantity is capital x capital_pct / price, so 100,000 x 0.03 / 50 = 60. The balance
    // comes first here and buying power only stands in when the balance is 0, the reverse of
    // capital_proportions; using the 400,000 of buying power would give 240.
    const auto q = independent_quantity(account(c.balance, c.buying_power), c.capital_pct, c.price);
    EXPECT_DOUBLE_EQ(q.quantity.value, c.quantity);
    EXPECT_EQ(q.quantity.fractional, c.fractional);
}

// Accounts of 5,000 keep fractions (5,000 x 0.03 / 40 = 3.75), while 7,500 is already in
// whole-share mode: 7,500 x 0.1 / 400 = 1.875 is cut to 1. An account with no capital yields 0 and
// is reported as whole mode, although it lies below that threshold.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndependentSizing,
    ::testing::Values(IndependentCase{"large_account_whole_shares", 100'000, 400'000, 0.03, 50, 60, false},
                      IndependentCase{"small_account_fraction", 5'000, 20'000, 0.03, 50, 3.0, true},
                      IndependentCase{"small_account_unrounded", 5'000, 0, 0.03, 40, 3.75, true},
                      IndependentCase{"no_balance_takes_buying_power", 0, 100'000, 0.03, 50, 60, false},
                      IndependentCase{"threshold_is_whole_mode", 7'500, 0, 0.1, 400, 1, false},
                      IndependentCase{"no_capital_no_quantity", 0, 0, 0.03, 50, 0, false}),
    [](const auto& info) { return info.param.name; });

struct GateCase {
    std::string name;
    OrderAction action;
    std::optional<double> price;
    PriceVerdict verdict;
};

void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

class PriceGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(PriceGate, OnlyADeviationAgainstTheTradeBeyondTheLimitVetoes) {
    const auto& c = GetParam();
    // The broker's price is compared with a reference of 100.0, so a difference of 0.10 in the
    // table is a deviation of 0.1%. The limit is the function's default.
    EXPECT_EQ(check_broker_price(c.action, c.price, 100.0).verdict, c.verdict);
}

// The same 0.20 difference is vetoed or in favour depending on the side: paying more is bad for a
// buy, receiving less is bad for a sell. The within and past cases bracket the limit between 0.10%
// and 0.16%. A price of 0.0 is treated like a missing one; taken literally it would be a 100%
// deviation against the sell.
INSTANTIATE_TEST_SUITE_P(
    Cases, PriceGate,
    ::testing::Values(GateCase{"buy_above_vetoed", OrderAction::BUY, 100.20, PriceVerdict::vetoed},
                      GateCase{"buy_below_in_favour", OrderAction::BUY, 99.80, PriceVerdict::in_favour},
                      GateCase{"sell_below_vetoed", OrderAction::SELL, 99.80, PriceVerdict::vetoed},
                      GateCase{"sell_above_in_favour", OrderAction::SELL, 100.20, PriceVerdict::in_favour},
                      GateCase{"buy_just_within", OrderAction::BUY, 100.10, PriceVerdict::within_range},
                      GateCase{"buy_one_cent_past_the_limit", OrderAction::BUY, 100.16, PriceVerdict::vetoed},
                      GateCase{"no_price_never_vetoed", OrderAction::BUY, std::nullopt, PriceVerdict::no_price},
                      GateCase{"zero_price_never_vetoed", OrderAction::SELL, 0.0, PriceVerdict::no_price}),
    [](const auto& info) { return info.param.name; });

TEST(MultiBrokerPriceGate, DeviationIsAbsoluteAndSignedAFraction) {
    const auto check = check_broker_price(OrderAction::BUY, 100.20, 100.0);
    // (100.20 - 100.0) / 100.0 = 0.002. The tolerance is needed because 100.20 has no exact binary
    // form.
    EXPECT_NEAR(check.deviation, 0.002, 1e-12);
    EXPECT_NEAR(check.signed_deviation, 0.002, 1e-12);
    // The sign follows the price, not the trade: a sell below the reference is unfavourable and
    // negative, a buy above it is unfavourable and positive.
    EXPECT_NEAR(check_broker_price(OrderAction::SELL, 99.80, 100.0).signed_deviation, -0.002, 1e-12);
}

struct PartialCase {
    // Signed, with a negative value for a short position; the expected quantity to close is a size
    // and never negative.
    double held;
    double fraction;
    double closes;
};

TEST(MultiBrokerPartialClose, FractionOfTheBrokersOwnPositionRoundedHalfToEven) {
    // Both ties are needed to pin the rounding: half up would turn 2.5 into 3, and truncation
    // would turn 3.5 into 3. The minimum of one lifts 10 x 0.01 = 0.1 to 1, the cap brings 3 x 1.5
    // = 4.5 down to 3, and the minimum does not apply when less than one unit is held.
    const PartialCase cases[] = {
        {12, 0.20, 2},   // 2.4
        {5, 0.50, 2},    // 2.5 -> 2
        {7, 0.50, 4},    // 3.5 -> 4
        {10, 0.01, 1},   // at least one
        {-12, 0.25, 3},  // a short position by its size
        {3, 1.5, 3},     // never more than held
        {0.4, 0.5, 0},   // less than one unit: nothing whole to take
    };
    for (const auto& c : cases) {
        // The inputs are streamed because these cases share one test and have no names; a failed
        // EXPECT lets the remaining cases run.
        EXPECT_DOUBLE_EQ(partial_close_quantity(c.held, c.fraction), c.closes) << c.held << " x " << c.fraction;
    }
}

model::TradeExecution filled(double quantity, double price) {
    model::TradeExecution e;
    e.success = true;
    e.filled_quantity = quantity;
    e.fill_price = price;
    e.status = model::OrderStatus::FILLED;
    e.message = "Order filled";
    return e;
}

// Quantity and fill price stay at their defaults. The failure kind may be none, which is how a
// case makes the combination fall back on the message text.
model::TradeExecution failed(std::string message, OrderFailure failure) {
    model::TradeExecution e;
    e.success = false;
    e.status = model::OrderStatus::REJECTED;
    e.message = std::move(message);
    e.failure = failure;
    return e;
}

TEST(MultiBrokerCombine, WeightedAverageAndEachBrokersOwnPart) {
    // The average is weighted by quantity: (97 x 273 + 9 x 286) / 106 = 29055 / 106 = 274.1038. A
    // plain mean of the two prices would be 279.5.
    const auto c = combine_executions({{"ibkr", filled(97, 273.00)}, {"mt5", filled(9, 286.00)}});
    EXPECT_TRUE(c.success);
    // The id carries the number of brokers that succeeded, then the number that failed.
    EXPECT_EQ(c.order_id, "MULTI_2_0");
    EXPECT_EQ(c.status, model::OrderStatus::FILLED);
    EXPECT_DOUBLE_EQ(c.filled_quantity, 106);
    EXPECT_NEAR(*c.fill_price, 274.1038, 1e-4);
    EXPECT_EQ(c.message, "OK en ['ibkr', 'mt5']");
    EXPECT_EQ(c.success_brokers, (std::vector<std::string>{"ibkr", "mt5"}));
    ASSERT_EQ(c.fills_by_broker.size(), 2u);
    EXPECT_DOUBLE_EQ(*c.fills_by_broker[1].fill_price, 286.00);
    EXPECT_EQ(c.failure, OrderFailure::none);
}

struct CombineCase {
    std::string name;
    std::vector<std::pair<std::string, model::TradeExecution>> executions;
    bool success;
    std::string message;
    // Empty means that no id is expected, since the test reads a missing id as an empty string.
    std::string order_id;
    OrderFailure failure;
};

void PrintTo(const CombineCase& c, std::ostream* os) { *os << c.name; }

class CombineFailures : public ::testing::TestWithParam<CombineCase> {};

TEST_P(CombineFailures, AnySuccessIsSuccessElseTheGravestFailure) {
    const auto& c = GetParam();
    const auto combined = combine_executions(c.executions);
    EXPECT_EQ(combined.success, c.success);
    EXPECT_EQ(combined.message, c.message);
    EXPECT_EQ(combined.order_id.value_or(""), c.order_id);
    EXPECT_EQ(combined.failure, c.failure);
    // There is no separate status for a partial success: one filled broker is enough for FILLED,
    // and only the message and the id show that another failed.
    EXPECT_EQ(combined.status, c.success ? model::OrderStatus::FILLED : model::OrderStatus::REJECTED);
    // Every broker that was sent an order keeps its own failure kind and text.
    ASSERT_EQ(combined.fills_by_broker.size(), c.executions.size());
    for (std::size_t i = 0; i < c.executions.size(); ++i) {
        EXPECT_EQ(combined.fills_by_broker[i].message, c.executions[i].second.message);
        // The expected kind comes from part_failure, not from the execution's raw field, so both
        // functions must agree on each part.
        EXPECT_EQ(combined.fills_by_broker[i].failure, part_failure(c.executions[i].second));
    }
}

// The gravest kind wins, whatever the order of the brokers: outcome_unknown outweighs rejected,
// which outweighs not_connected. An unknown outcome has to surface because an order may be live at
// a broker. The texts are compared exactly, so rewording a message means changing this table. An
// empty list has no id and no parts and counts as invalid_request.
INSTANTIATE_TEST_SUITE_P(
    Cases, CombineFailures,
    ::testing::Values(
        CombineCase{"partial_success_is_success",
                    {{"ibkr", filled(5, 100)}, {"mt5", failed("Market closed", OrderFailure::rejected)}},
                    true, "Parcial: OK en ['ibkr'], FAIL en ['mt5']", "MULTI_1_1", OrderFailure::none},
        CombineCase{"unknown_on_one_makes_the_whole_unknown",
                    {{"ibkr", failed("No money", OrderFailure::rejected)},
                     {"mt5", failed("Error: sin resultado", OrderFailure::outcome_unknown)}},
                    false, "FAIL en todos: ['No money', 'Error: sin resultado']", "MULTI_0_2",
                    OrderFailure::outcome_unknown},
        CombineCase{"rejected_outweighs_not_connected",
                    {{"ibkr", failed("Not connected", OrderFailure::not_connected)},
                     {"mt5", failed("Invalid volume", OrderFailure::rejected)}},
                    false, "FAIL en todos: ['Not connected', 'Invalid volume']", "MULTI_0_2", OrderFailure::rejected},
        CombineCase{"a_failure_without_kind_reads_its_text",
                    {{"mt5", failed("orden enviada al broker, resultado desconocido", OrderFailure::none)}}, false,
                    "FAIL en todos: ['orden enviada al broker, resultado desconocido']", "MULTI_0_1",
                    OrderFailure::outcome_unknown},
        CombineCase{"no_executions_sent_nothing", {}, false, "No hay ejecuciones", "", OrderFailure::invalid_request}),
    [](const auto& info) { return info.param.name; });

TEST(MultiBrokerSettings, NamesInOrderOnceLowerCaseAndEachConfigOrTheSharedOne) {
    // The number 3 is skipped as it is not a string, and the second "ibkr" is dropped because it
    // equals "IBKR" once lower-cased. The first occurrence fixes the order.
    const auto s = MultiBrokerSettings::from_config(
        nlohmann::json::parse(R"({"brokers": ["IBKR", "mt5", 3, "ibkr"], "mt5_config": {"python": "py"}})"));
    EXPECT_EQ(s.broker_names, (std::vector<std::string>{"ibkr", "mt5"}));
    EXPECT_EQ(s.config_of("mt5")["python"], "py");
    EXPECT_TRUE(s.config_of("ibkr").empty());
    EXPECT_EQ(s.execution_mode, "all");
    EXPECT_TRUE(s.continue_on_failure);

    // ibkr keeps its own block, while mt5 has none and receives the shared broker_config.
    const auto flat = multi_config_from_flat(nlohmann::json::parse(
        R"({"brokers": ["ibkr", "mt5"], "ibkr_config": {"port": 4002}, "broker_config": {"shared": true}})"));
    EXPECT_EQ(flat["ibkr_config"]["port"], 4002);
    EXPECT_EQ(flat["mt5_config"]["shared"], true);
    // The top-level python and bridge_script move into mt5_config only where that block has no
    // value of its own, so own.py survives. They concern mt5 alone, so no ibkr_config appears.
    const auto bridge = multi_config_from_flat(nlohmann::json::parse(
        R"({"brokers": ["ibkr", "mt5"], "python": "/usr/bin/python3", "bridge_script": "b.py",
            "mt5_config": {"bridge_script": "own.py"}})"));
    EXPECT_EQ(bridge["mt5_config"]["python"], "/usr/bin/python3");
    EXPECT_EQ(bridge["mt5_config"]["bridge_script"], "own.py");
    EXPECT_FALSE(bridge.contains("ibkr_config"));
    EXPECT_EQ(names_text({"ibkr", "mt5"}), "['ibkr', 'mt5']");
    EXPECT_EQ(map_text({{"ibkr", "PAPER"}, {"mt5", "LIVE"}}), "{'ibkr': 'PAPER', 'mt5': 'LIVE'}");
}

}  // namespace
}  // namespace tandrel::brokers::multi
