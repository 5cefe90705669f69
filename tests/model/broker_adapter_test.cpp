#include "model/broker_adapter.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "platform/log.h"
#include "test_adapter.h"

namespace tandrel::model {
namespace {

using testing::TestAdapter;
using testing::account_with_buying_power;

TradeSignal signal_of(OrderAction action, double quantity, OrderType type, std::optional<double> limit = {},
                      std::optional<double> stop = {}) {
    TradeSignal s = create_market_order("AAPL", action, quantity);
    s.order_type = type;
    s.limit_price = limit;
    s.stop_price = stop;
    return s;
}

TEST(ValidateOrder, ChecksInOrderWithExactTexts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        TradeSignal signal;
        std::optional<AccountInfo> account;
        bool valid;
        const char* message;
        int account_reads;  // the buying power is read only once the first three checks pass
    } cases[] = {
        {"zero quantity wins over missing limit", signal_of(OrderAction::BUY, 0, OrderType::LIMIT), std::nullopt,
         false, "Quantity must be positive", 0},
        {"negative quantity", signal_of(OrderAction::SELL, -1, OrderType::MARKET), std::nullopt, false,
         "Quantity must be positive", 0},
        {"NaN quantity", signal_of(OrderAction::BUY, nan, OrderType::MARKET), std::nullopt, false,
         "Quantity must be positive", 0},
        {"limit without price", signal_of(OrderAction::BUY, 1, OrderType::LIMIT), account_with_buying_power(1e9),
         false, "Limit price required for LIMIT orders", 0},
        {"limit at 0", signal_of(OrderAction::BUY, 1, OrderType::LIMIT, 0.0), account_with_buying_power(1e9), false,
         "Limit price required for LIMIT orders", 0},
        {"stop without price", signal_of(OrderAction::SELL, 1, OrderType::STOP), account_with_buying_power(1e9),
         false, "Stop price required for STOP orders", 0},
        {"limit buy above buying power", signal_of(OrderAction::BUY, 10, OrderType::LIMIT, 50.0),
         account_with_buying_power(400), false, "Insufficient buying power: need $500.00, have $400.00", 1},
        {"no snapshot means no buying power", signal_of(OrderAction::BUY, 10, OrderType::LIMIT, 50.0), std::nullopt,
         false, "Insufficient buying power: need $500.00, have $0.00", 1},
        {"large cost without separators", signal_of(OrderAction::BUY, 1000, OrderType::LIMIT, 1234.567),
         account_with_buying_power(1000.005), false,
         "Insufficient buying power: need $1234567.00, have $1000.00", 1},
        {"cost equal to buying power passes", signal_of(OrderAction::BUY, 10, OrderType::LIMIT, 50.0),
         account_with_buying_power(500), true, "Valid", 1},
        {"market buy of any size passes", signal_of(OrderAction::BUY, 1e6, OrderType::MARKET), std::nullopt, true,
         "Valid", 1},
        {"limit sell is not checked against buying power", signal_of(OrderAction::SELL, 10, OrderType::LIMIT, 50.0),
         std::nullopt, true, "Valid", 1},
        {"stop with price", signal_of(OrderAction::SELL, 1, OrderType::STOP, std::nullopt, 90.0), std::nullopt, true,
         "Valid", 1},
    };
    for (const auto& c : cases) {
        TestAdapter adapter;
        adapter.account = c.account;
        const OrderValidation v = adapter.validate_order(c.signal);
        EXPECT_EQ(v.valid, c.valid) << c.name;
        EXPECT_EQ(v.message, c.message) << c.name;
        EXPECT_EQ(adapter.account_reads, c.account_reads) << c.name;
    }
}

TEST(PlaceBracketOrder, BuildsMarketOrLimitAndExecutes) {
    struct Case {
        std::optional<double> entry;
        OrderType type;
        std::optional<double> limit;
    } cases[] = {
        {std::nullopt, OrderType::MARKET, std::nullopt},
        {0.0, OrderType::MARKET, std::nullopt},
        {187.5, OrderType::LIMIT, 187.5},
    };
    for (const auto& c : cases) {
        TestAdapter adapter;
        const TradeExecution e = adapter.place_bracket_order("AMZN", OrderAction::BUY, 3, c.entry, 180.0, 200.0);
        ASSERT_EQ(adapter.executed.size(), 1u);
        const TradeSignal& sent = adapter.executed.front();
        EXPECT_EQ(sent.symbol, "AMZN");
        EXPECT_EQ(sent.quantity, 3);
        EXPECT_EQ(sent.order_type, c.type);
        EXPECT_EQ(sent.limit_price, c.limit);
        EXPECT_EQ(sent.stop_loss, 180.0);
        EXPECT_EQ(sent.take_profit, 200.0);
        EXPECT_TRUE(e.success);
    }
}

TEST(BrokerAdapterDefaults, StateAndOptionalOperations) {
    TestAdapter adapter("IBKRAdapter", nlohmann::json{{"auto_start", true}});
    EXPECT_FALSE(adapter.is_connected());
    EXPECT_EQ(adapter.get_trading_mode(), TradingMode::PAPER);
    EXPECT_EQ(adapter.config().at("auto_start"), true);
    adapter.connect();
    EXPECT_TRUE(adapter.is_connected());
    adapter.set_trading_mode(TradingMode::LIVE);
    EXPECT_EQ(adapter.get_trading_mode(), TradingMode::LIVE);
    EXPECT_FALSE(adapter.update_trailing_stop("AAPL", 100.0, 0.02));
    EXPECT_FALSE(adapter.get_current_price("AAPL"));
    EXPECT_TRUE(adapter.get_open_orders().empty());

    TestAdapter no_config("MT5Adapter", nullptr);
    EXPECT_TRUE(no_config.config().is_object());
}

TEST(BrokerName, TypeNameWithoutAdapter) {
    struct Case {
        const char* type;
        const char* name;
    } cases[] = {
        {"IBKRAdapter", "IBKR"},
        {"MT5Adapter", "MT5"},
        {"MultiBrokerManager", "MultiBrokerManager"},
        {"AdapterPaperAdapter", "Paper"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(broker_name_from_type(c.type), c.name);
        EXPECT_EQ(TestAdapter(c.type).get_broker_name(), c.name);
    }
}

TEST(FormatPosition, Table) {
    struct Case {
        const char* keyed;
        const char* text;
    } cases[] = {
        {R"({"symbol":"AAPL","quantity":10,"entry_price":150.5,"unrealized_pnl":25.0,"pnl_percentage":1.66})",
         "AAPL: 10 @ $150.50 | P&L: +$25.00 (+1.66%)"},
        {R"({"symbol":"AAPL","quantity":10.0,"entry_price":150.5,"unrealized_pnl":25.0,"pnl_percentage":1.66})",
         "AAPL: 10.0 @ $150.50 | P&L: +$25.00 (+1.66%)"},
        {R"({"symbol":"MSFT","quantity":-5,"entry_price":300,"unrealized_pnl":-12.5,"pnl_percentage":-0.8})",
         "MSFT: -5 @ $300.00 | P&L: $-12.50 (-0.80%)"},
        {R"({"symbol":"NVDA","quantity":2,"entry_price":90,"unrealized_pnl":0,"pnl_percentage":0})",
         "NVDA: 2 @ $90.00 | P&L: +$0.00 (+0.00%)"},
        {R"({})", ": 0 @ $0.00 | P&L: +$0.00 (+0.00%)"},
        {R"({"symbol":"TSLA","quantity":1,"entry_price":"abc","unrealized_pnl":null})",
         "TSLA: 1 @ $0.00 | P&L: +$0.00 (+0.00%)"},
        {R"("not a map")", ": 0 @ $0.00 | P&L: +$0.00 (+0.00%)"},
    };
    TestAdapter adapter;
    for (const auto& c : cases) {
        EXPECT_EQ(adapter.format_position(nlohmann::ordered_json::parse(c.keyed)), c.text) << c.keyed;
    }
    Position fractional;
    fractional.symbol = "TSLA";
    fractional.quantity = 0.375;
    fractional.entry_price = 200;
    fractional.current_price = 210;
    fractional.unrealized_pnl = 3.75;
    EXPECT_EQ(adapter.format_position(fractional), "TSLA: 0.375 @ $200.00 | P&L: +$3.75 (+5.00%)");
}

class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16)) {
        sink_->set_pattern("%l|%v");
        previous_ = platform::log_sinks();
        platform::set_log_sinks({sink_});
    }
    ~LogCapture() { platform::set_log_sinks(previous_); }
    std::vector<std::string> lines() const { return sink_->last_formatted(); }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    std::vector<spdlog::sink_ptr> previous_;
};

std::string trimmed(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

TEST(LogTrade, SuccessAtInfoFailureAtError) {
    LogCapture capture;
    TestAdapter adapter;

    TradeExecution filled;
    filled.success = true;
    filled.fill_price = 150.254;
    filled.order_id = "42";
    adapter.log_trade(create_market_order("AAPL", OrderAction::BUY, 10), filled);

    TradeExecution failed;
    failed.message = "Order Rejected";
    adapter.log_trade(create_market_order("MSFT", OrderAction::SELL, 2.5), failed);

    TradeExecution no_details;
    no_details.success = true;
    adapter.log_trade(create_market_order("NVDA", OrderAction::BUY, 1), no_details);

    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(trimmed(lines[0]), "info|TRADE: BUY 10 AAPL @ $150.25 | Order: 42");
    EXPECT_EQ(trimmed(lines[1]), "error|TRADE FAILED: SELL 2.5 MSFT | Reason: Order Rejected");
    EXPECT_EQ(trimmed(lines[2]), "info|TRADE: BUY 1 NVDA @ $0.00 | Order: None");
}

TEST(BrokerErrors, CarryTheirMessageAndShareABase) {
    try {
        throw BrokerConnectionError("TWS no responde en 127.0.0.1:7497");
    } catch (const BrokerError& e) {
        EXPECT_EQ(e.message(), "TWS no responde en 127.0.0.1:7497");
    }
    EXPECT_THROW(throw InsufficientFundsError("x"), BrokerError);
    EXPECT_THROW(throw InvalidOrderError("x"), std::runtime_error);
    EXPECT_THROW(throw BrokerExecutionError("x"), BrokerError);
}

}  // namespace
}  // namespace tandrel::model
