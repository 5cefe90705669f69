#include "model/trading_types.h"

#include <chrono>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tandrel::model {
namespace {

using namespace std::chrono;

TEST(Enumerations, TextValueIsTheNameAndReadsBack) {
    EXPECT_EQ(to_text(OrderAction::BUY), "BUY");
    EXPECT_EQ(to_text(OrderAction::SELL), "SELL");
    const OrderType types[] = {OrderType::MARKET, OrderType::LIMIT, OrderType::STOP, OrderType::STOP_LIMIT,
                               OrderType::TRAILING};
    const char* type_names[] = {"MARKET", "LIMIT", "STOP", "STOP_LIMIT", "TRAILING"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(to_text(types[i]), type_names[i]);
        EXPECT_EQ(from_text<OrderType>(type_names[i]), types[i]);
    }
    const OrderStatus statuses[] = {OrderStatus::PENDING,          OrderStatus::SUBMITTED, OrderStatus::FILLED,
                                    OrderStatus::PARTIALLY_FILLED, OrderStatus::CANCELLED, OrderStatus::REJECTED};
    const char* status_names[] = {"PENDING", "SUBMITTED", "FILLED", "PARTIALLY_FILLED", "CANCELLED", "REJECTED"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(to_text(statuses[i]), status_names[i]);
        EXPECT_EQ(from_text<OrderStatus>(status_names[i]), statuses[i]);
    }
    EXPECT_EQ(to_text(TradingMode::PAPER), "PAPER");
    EXPECT_EQ(from_text<TradingMode>("LIVE"), TradingMode::LIVE);
    EXPECT_EQ(from_text<OrderAction>("SELL"), OrderAction::SELL);
}

TEST(Enumerations, FromTextIsExact) {
    EXPECT_FALSE(from_text<OrderStatus>("filled"));
    EXPECT_FALSE(from_text<OrderStatus>("UNKNOWN"));
    EXPECT_FALSE(from_text<OrderAction>(" BUY"));
    EXPECT_FALSE(from_text<TradingMode>(""));
    EXPECT_FALSE(from_text<OrderType>("MKT"));
}

TEST(Iso8601, UtcWithMicrosecondsAndOffset) {
    const platform::WallTime t = sys_days{year{2025} / 3 / 4} + 14h + 30min + 5s + 123456us + 789ns;
    EXPECT_EQ(iso8601_utc(t), "2025-03-04T14:30:05.123456+00:00");
    EXPECT_EQ(iso8601_utc(sys_days{year{1999} / 12 / 31}), "1999-12-31T00:00:00.000000+00:00");
}

TEST(QuantityText, WholeWithoutDecimalsOthersShortest) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {10.0, "10"}, {-3.0, "-3"}, {0.0, "0"}, {-0.0, "0"}, {0.375, "0.375"}, {3.75, "3.75"},
        {0.1 + 0.2, "0.30000000000000004"}, {-2.5, "-2.5"}, {1e-05, "1e-05"},
    };
    for (const auto& c : cases) EXPECT_EQ(quantity_text(c.value), c.text) << c.value;
}

TEST(TradeSignalKeyedForm, ReferencePriceStandsBeforeTif) {
    TradeSignal signal = create_limit_order("AAPL", OrderAction::BUY, 2.5, 150.25);
    signal.reference_price = 150.0;
    EXPECT_EQ(signal.to_json().dump(),
              R"({"symbol":"AAPL","action":"BUY","quantity":2.5,"order_type":"LIMIT","limit_price":150.25,)"
              R"("stop_price":null,"stop_loss":null,"take_profit":null,"trailing_stop_pct":null,)"
              R"("trail_amount":null,"reference_price":150.0,"tif":"DAY"})");
}

TEST(TradeExecutionKeyedForm, WithoutTimestampIsNullAndStatusIsText) {
    TradeExecution execution;
    EXPECT_EQ(execution.to_json().dump(),
              R"({"success":false,"order_id":null,"fill_price":null,"filled_quantity":0.0,"status":"PENDING",)"
              R"("message":"","timestamp":null,"commission":0.0,"ibkr_exec_id":null})");
}

TEST(TradeExecutionKeyedForm, FilledExecutionLeavesMultiBrokerExtrasOut) {
    TradeExecution execution;
    execution.success = true;
    execution.order_id = "1017";
    execution.fill_price = 99.5;
    execution.filled_quantity = 3;
    execution.status = OrderStatus::FILLED;
    execution.message = "Order filled";
    execution.timestamp = sys_days{year{2025} / 1 / 2} + 9h + 31min;
    execution.commission = 1.25;
    execution.success_brokers = {"ibkr"};
    execution.fills_by_broker = {BrokerFill{"ibkr", 99.5, 3, true}};
    EXPECT_EQ(execution.to_json().dump(),
              R"({"success":true,"order_id":"1017","fill_price":99.5,"filled_quantity":3.0,"status":"FILLED",)"
              R"("message":"Order filled","timestamp":"2025-01-02T09:31:00.000000+00:00","commission":1.25,)"
              R"("ibkr_exec_id":null})");
}

TEST(PositionDerivedValues, Table) {
    struct Case {
        double quantity, entry, current, unrealized;
        double market_value, pnl_percentage;
    } cases[] = {
        {10, 100, 110, 250, 1100, 25.0},
        {-5, 200, 190, 50, 950, 5.0},    // short: absolute quantity
        {10, 0, 12, 40, 120, 0.0},       // no entry price: 0 %, value still |q| x current
        {0, 100, 110, 0, 0, 0.0},        // flat
        {0.375, 200, 210, 3.75, 78.75, 5.0},
    };
    for (const auto& c : cases) {
        Position p;
        p.symbol = "X";
        p.quantity = c.quantity;
        p.entry_price = c.entry;
        p.current_price = c.current;
        p.unrealized_pnl = c.unrealized;
        EXPECT_DOUBLE_EQ(p.market_value(), c.market_value) << c.quantity;
        EXPECT_DOUBLE_EQ(p.pnl_percentage(), c.pnl_percentage) << c.quantity;
    }
}

TEST(PositionKeyedForm, DerivedValuesIncludedBrokerLeftOut) {
    Position p{"AAPL", 10, 100, 110, 250, 12.5, "ibkr"};
    EXPECT_EQ(p.to_json().dump(),
              R"({"symbol":"AAPL","quantity":10.0,"entry_price":100.0,"current_price":110.0,)"
              R"("market_value":1100.0,"unrealized_pnl":250.0,"realized_pnl":12.5,"pnl_percentage":25.0})");
}

TEST(AccountInfoKeyedForm, KeysInOrder) {
    AccountInfo info{1000, 1100, 2000, 50, -5.5, 7};
    EXPECT_EQ(info.to_json().dump(),
              R"({"balance":1000.0,"equity":1100.0,"buying_power":2000.0,"margin_used":50.0,)"
              R"("unrealized_pnl":-5.5,"realized_pnl":7.0})");
}

TEST(OrderConstructors, MarketLimitAndBracket) {
    const TradeSignal market = create_market_order("MSFT", OrderAction::SELL, 4);
    EXPECT_EQ(market.order_type, OrderType::MARKET);
    EXPECT_EQ(market.action, OrderAction::SELL);
    EXPECT_FALSE(market.limit_price);
    EXPECT_EQ(market.tif, "DAY");

    const TradeSignal limit = create_limit_order("MSFT", OrderAction::BUY, 4, 310.5);
    EXPECT_EQ(limit.order_type, OrderType::LIMIT);
    EXPECT_EQ(limit.limit_price, 310.5);

    struct Case {
        std::optional<double> entry;
        OrderType type;
        std::optional<double> limit;
    } cases[] = {
        {std::nullopt, OrderType::MARKET, std::nullopt},
        {0.0, OrderType::MARKET, std::nullopt},  // an entry price of 0 is no entry price
        {101.0, OrderType::LIMIT, 101.0},
    };
    for (const auto& c : cases) {
        const TradeSignal bracket = create_bracket_order("NVDA", OrderAction::BUY, 2, 95, 120, c.entry);
        EXPECT_EQ(bracket.order_type, c.type);
        EXPECT_EQ(bracket.limit_price, c.limit);
        EXPECT_EQ(bracket.stop_loss, 95.0);
        EXPECT_EQ(bracket.take_profit, 120.0);
    }
}

}  // namespace
}  // namespace tandrel::model
