#include <gtest/gtest.h>

#include "signals/pending_signal.h"

namespace tandrel::signals {
namespace {
using nlohmann::json;

TEST(PendingSignal, ReadsTheDocumentedKeys) {
    const PendingSignal s = parse_pending_signal(json::parse(R"({
        "id": 42, "action": "buy", "symbol": "AAPL", "kelly_fraction": 0.25, "capital_pct": 0.03,
        "execution_price": 151.5, "stop_loss": 148.0, "sell_percentage": 0.5, "close_reason": "TAKE_PROFIT",
        "extra_data": {"market_score": 0.42}})"));
    EXPECT_EQ(s.id, 42);
    EXPECT_EQ(s.action_raw, "buy");
    EXPECT_EQ(s.symbol, "AAPL");
    EXPECT_EQ(s.kelly_fraction, 0.25);
    EXPECT_DOUBLE_EQ(s.capital_pct, 0.03);
    EXPECT_EQ(s.master_price, 151.5);
    EXPECT_EQ(s.entry_stop, 148.0);
    EXPECT_EQ(s.sell_percentage_raw, 0.5);
    EXPECT_EQ(s.close_fraction, 0.5);
    EXPECT_EQ(s.close_reason, "TAKE_PROFIT");
    EXPECT_EQ(s.close_source, "take_profit");
    EXPECT_EQ(s.market_score, 0.42);
}

TEST(PendingSignal, DefaultsWhenKeysAreMissingOrNull) {
    const PendingSignal s = parse_pending_signal(json::parse(R"({"id": null, "action": null, "symbol": null,
        "kelly_fraction": null, "extra_data": null})"));
    EXPECT_FALSE(s.id);
    EXPECT_EQ(s.action_raw, "");
    EXPECT_EQ(s.symbol_for_log(), "UNKNOWN");
    EXPECT_DOUBLE_EQ(s.kelly_or_default(), 0.1);
    EXPECT_EQ(s.capital_pct, 0.0);
    EXPECT_FALSE(s.master_price);
    EXPECT_EQ(s.close_fraction, 1.0);
    EXPECT_FALSE(s.sell_percentage_raw);
    EXPECT_EQ(s.close_source, "bot");
    EXPECT_EQ(s.action_type, "SKIP_STOP_UPDATE");
    EXPECT_EQ(s.limit_side, "BUY");
}

TEST(PendingSignal, NonObjectSignalGivesAnInvalidRecord) {
    for (const char* text : {"17", "\"BUY\"", "[1,2]", "null"}) {
        const PendingSignal s = parse_pending_signal(json::parse(text));
        EXPECT_FALSE(s.id) << text;
        EXPECT_EQ(s.action_raw, "") << text;
    }
}

TEST(PendingSignal, NumbersWrittenAsTextAreNumbersAndGarbageIsAbsent) {
    const PendingSignal s = parse_pending_signal(json::parse(R"({"id": "7", "capital_pct": "0.05",
        "kelly_fraction": "NaN", "price": "abc", "current_price": "Infinity", "entry_price": "101.25"})"));
    EXPECT_EQ(s.id, 7);
    EXPECT_DOUBLE_EQ(s.capital_pct, 0.05);
    EXPECT_FALSE(s.kelly_fraction);
    EXPECT_EQ(s.master_price, 101.25);
}

TEST(PendingSignal, FractionalIdIsNoId) {
    EXPECT_FALSE(parse_pending_signal(json::parse(R"({"id": 4.5, "action": "BUY"})")).id);
    EXPECT_EQ(parse_pending_signal(json::parse(R"({"id": 4.0, "action": "BUY"})")).id, 4);
}

TEST(PendingSignal, MasterPriceIsFirstPresentNonZeroOfFourKeys) {
    EXPECT_EQ(parse_pending_signal(json::parse(R"({"current_price": 0, "execution_price": null,
        "entry_price": 12.5, "price": 13})")).master_price, 12.5);
    EXPECT_EQ(parse_pending_signal(json::parse(R"({"price": 13, "current_price": 11})")).master_price, 11);
    EXPECT_FALSE(parse_pending_signal(json::parse(R"({"current_price": 0})")).master_price);
}

TEST(PendingSignal, NestedValuesComeFromExtraData) {
    const PendingSignal s = parse_pending_signal(json::parse(R"({"capital_pct": 0,
        "extra_data": {"capital_pct": 0.02, "sell_percentage": 0.25, "close_reason": "STOP_LOSS"}})"));
    EXPECT_DOUBLE_EQ(s.capital_pct, 0.02);
    EXPECT_DOUBLE_EQ(s.close_fraction, 0.25);
    EXPECT_FALSE(s.sell_percentage_raw);  // the report carries only the top-level value
    EXPECT_EQ(s.close_reason, "STOP_LOSS");
    EXPECT_EQ(s.close_source, "stop_loss");
}

TEST(PendingSignal, StopComesFromStopLossThenStopPrice) {
    EXPECT_EQ(parse_pending_signal(json::parse(R"({"stop_price": 95})")).entry_stop, 95);
    EXPECT_EQ(parse_pending_signal(json::parse(R"({"stop_loss": 96, "stop_price": 95})")).entry_stop, 96);
}

TEST(PendingSignal, LimitFieldsFallBackInOrder) {
    const PendingSignal a = parse_pending_signal(json::parse(R"({"price": 50, "limit_side": "sell", "quantity": 3})"));
    EXPECT_EQ(a.limit_price, 50);
    EXPECT_EQ(a.limit_side, "SELL");
    EXPECT_EQ(a.quantity, 3);
    const PendingSignal b = parse_pending_signal(json::parse(R"({"limit_price": 49, "price": 50, "side": "buy"})"));
    EXPECT_EQ(b.limit_price, 49);
    EXPECT_EQ(b.limit_side, "BUY");
}

struct SourceCase {
    const char* reason;
    const char* source;
};

class CloseSourceTable : public ::testing::TestWithParam<SourceCase> {};

TEST_P(CloseSourceTable, DerivedFromTheCloseReason) {
    EXPECT_EQ(close_source_for_reason(std::string(GetParam().reason)), GetParam().source);
}

INSTANTIATE_TEST_SUITE_P(Reasons, CloseSourceTable,
                         ::testing::Values(SourceCase{"STOP_LOSS", "stop_loss"},
                                           SourceCase{"TRAILING_STOP", "trailing_stop"},
                                           SourceCase{"TAKE_PROFIT", "take_profit"}, SourceCase{"AUTO_CLOSE", "bot"},
                                           SourceCase{"MARKET_CLOSE", "market_close"},
                                           SourceCase{"SIGNAL_EXIT", "signal_exit"}, SourceCase{"tier_1", "bot"}));

TEST(PendingSignal, ExplicitCloseSourceWins) {
    const PendingSignal s = parse_pending_signal(json::parse(R"({"close_reason": "STOP_LOSS",
        "extra_data": {"close_source": "manual_master"}})"));
    EXPECT_EQ(s.close_source, "manual_master");
    EXPECT_EQ(close_source_for_reason(std::nullopt), "bot");
}

}  // namespace
}  // namespace tandrel::signals
