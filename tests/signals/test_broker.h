#pragma once
// Broker adapters for the poller's tests: a single adapter that holds positions, fills at once,
// rejects, answers no price, raises, or reports "no value" for its positions; its Interactive
// Brokers and MetaTrader 5 flavours (account identity); and a multi-broker adapter over one of
// each with the capabilities of the multi-broker manager. Every call is recorded. Safe to call
// from several threads.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/broker_adapter.h"
#include "model/capabilities.h"

namespace tandrel::signals::test {

struct OrderCall {
    std::string symbol;
    std::string action;
    double quantity = 0.0;
    std::string order_type;
    std::optional<double> limit_price;
    model::PlaceOrderExtras extras;
};

struct CloseCall {
    std::string symbol;
    std::optional<double> quantity;
};

class TestBroker : public model::BrokerAdapter, public model::OrderPlacer, public model::DailyRealizedPnl {
public:
    explicit TestBroker(std::string type_name = "TestBrokerAdapter");

    // --- scripting ---
    void set_connected_state(bool connected);
    void set_account(std::optional<model::AccountInfo> account);
    void set_balance(double balance, double buying_power = 0.0);
    void set_quote(const std::string& symbol, std::optional<double> price);
    // Price of fills and closes of the symbol; default: the quote, else the order's
    // current_price, else the position's current price, else 100.
    void set_fill_price(const std::string& symbol, double price);
    void set_position(const std::string& symbol, double quantity, double entry_price, double current_price = 0.0);
    void clear_positions();
    void set_positions_unreadable(bool unreadable);
    // Operation names: get_positions, get_account_info, get_current_price, place_order,
    // close_position, get_daily_realized_pnl.
    void set_throwing(const std::string& operation, std::string message);
    // count < 0: every order / close from now on.
    void reject_orders(std::string error, int count = -1);
    void reject_closes(std::string message, int count = -1);
    // Replaces the default result of place_order when it returns a value (the call is recorded
    // and positions are left alone).
    void set_order_result_hook(std::function<std::optional<model::OrderResult>(const OrderCall&)> hook);
    void set_daily_pnl(double pnl);
    // Close results without a fill price / filled quantity.
    void set_bare_close_results(bool bare);
    // Closes fill only this share (whole units, rounded down) of what they close and report
    // PARTIALLY_FILLED, as an adapter does that cancelled the rest; 1: in full.
    void set_close_fill_share(double share);

    // --- reading ---
    std::vector<OrderCall> orders() const;
    std::vector<CloseCall> closes() const;
    int price_queries() const;
    std::vector<model::Position> positions_snapshot() const;
    void clear_calls();

    // --- BrokerAdapter ---
    bool connect() override;
    bool disconnect() override;
    model::TradeExecution execute_trade(const model::TradeSignal& signal) override;
    std::optional<std::vector<model::Position>> get_positions() override;
    std::optional<model::AccountInfo> get_account_info() override;
    model::TradeExecution close_position(const std::string& symbol,
                                         std::optional<double> quantity = std::nullopt) override;
    bool cancel_order(const std::string& order_id) override;
    model::OrderStatus get_order_status(const std::string& order_id) override;
    std::optional<double> get_current_price(const std::string& symbol) override;

    model::OrderResult place_order(const std::string& symbol, const std::string& action, double quantity,
                                   const std::string& order_type = "MARKET",
                                   std::optional<double> limit_price = std::nullopt,
                                   const model::PlaceOrderExtras& extras = {}) override;
    model::DailyPnl get_daily_realized_pnl() override;

private:
    void maybe_throw(const std::string& operation) const;
    double fill_price_for(const std::string& symbol, std::optional<double> hint) const;
    void apply_fill(const std::string& symbol, double signed_quantity, double price);

    mutable std::mutex mutex_;
    std::optional<model::AccountInfo> account_;
    std::map<std::string, std::optional<double>> quotes_;
    std::map<std::string, double> fill_prices_;
    std::vector<model::Position> positions_;
    bool positions_unreadable_ = false;
    std::map<std::string, std::string> throwing_;
    std::string order_error_;
    int orders_to_reject_ = 0;
    std::string close_error_;
    int closes_to_reject_ = 0;
    std::function<std::optional<model::OrderResult>(const OrderCall&)> order_hook_;
    double close_fill_share_ = 1.0;
    double daily_pnl_ = 0.0;
    bool bare_close_results_ = false;
    std::vector<OrderCall> orders_;
    std::vector<CloseCall> closes_;
    int price_queries_ = 0;
    int next_order_id_ = 1;
};

class TestIbkrBroker : public TestBroker, public model::IbkrSession {
public:
    explicit TestIbkrBroker(std::string account_id = "DU1234567");
    std::string account_id() const override;

private:
    std::string account_id_;
};

class TestMt5Broker : public TestBroker, public model::Mt5Account, public model::BrokerTypeTag {
public:
    TestMt5Broker(std::optional<std::int64_t> login = 12345678, std::string server = "Broker-Demo");
    std::optional<std::int64_t> login() const override;
    std::string server() const override;
    std::string broker_type() const override { return "MT5"; }

private:
    std::optional<std::int64_t> login_;
    std::string server_;
};

// Multi-broker adapter over "ibkr" and "mt5". Opening orders with capital_pct and current_price
// size each broker from its own balance; otherwise the quantity is split by balance. A broker
// named in veto() is left out and listed in vetoed_brokers.
class TestMultiBroker : public model::BrokerAdapter,
                        public model::OrderPlacer,
                        public model::PartialCloser,
                        public model::DailyRealizedPnl,
                        public model::AccountInfoWithCurrency,
                        public model::PositionsByBroker,
                        public model::BrokerTradingModes,
                        public model::MultiBroker,
                        public model::BrokerTypeTag {
public:
    TestMultiBroker();

    std::shared_ptr<TestIbkrBroker> ibkr;
    std::shared_ptr<TestMt5Broker> mt5;

    void veto(const std::string& broker, double broker_price);
    void set_order_result_hook(std::function<std::optional<model::OrderResult>(const OrderCall&)> hook);
    std::vector<OrderCall> orders() const;
    std::vector<std::pair<std::string, double>> partial_closes() const;
    std::vector<std::optional<model::LocalPositions>> positions_by_broker_calls() const;

    bool connect() override;
    bool disconnect() override;
    bool is_connected() const override;
    model::TradeExecution execute_trade(const model::TradeSignal& signal) override;
    std::optional<std::vector<model::Position>> get_positions() override;
    std::optional<model::AccountInfo> get_account_info() override;
    model::TradeExecution close_position(const std::string& symbol,
                                         std::optional<double> quantity = std::nullopt) override;
    bool cancel_order(const std::string& order_id) override;
    model::OrderStatus get_order_status(const std::string& order_id) override;
    std::optional<double> get_current_price(const std::string& symbol) override;

    model::OrderResult place_order(const std::string& symbol, const std::string& action, double quantity,
                                   const std::string& order_type = "MARKET",
                                   std::optional<double> limit_price = std::nullopt,
                                   const model::PlaceOrderExtras& extras = {}) override;
    model::TradeExecution close_position_partial(const std::string& symbol, double fraction) override;
    model::DailyPnl get_daily_realized_pnl() override;
    model::BalancesWithCurrency get_account_info_with_currency() override;
    model::PositionsOfBrokers get_positions_by_broker(const model::LocalPositions& local_positions = {}) override;
    model::TradingModesByBroker get_broker_trading_modes() override;
    model::BrokerTable brokers() const override;
    std::vector<std::string> get_connected_brokers() override;
    bool last_positions_error() const override;
    std::string broker_type() const override { return "MULTI"; }

protected:
    // One broker's order of place_order.
    virtual model::OrderResult place_on_broker(const std::string& name, TestBroker& sub, const std::string& symbol,
                                               const std::string& action, double quantity,
                                               const std::string& order_type, std::optional<double> limit_price,
                                               const model::PlaceOrderExtras& extras);

private:
    std::vector<std::pair<std::string, std::shared_ptr<TestBroker>>> subs() const;

    mutable std::mutex mutex_;
    std::map<std::string, double> vetoes_;
    std::function<std::optional<model::OrderResult>(const OrderCall&)> order_hook_;
    std::vector<OrderCall> orders_;
    std::vector<std::pair<std::string, double>> partial_closes_;
    std::vector<std::optional<model::LocalPositions>> by_broker_calls_;
    bool last_positions_error_ = false;
};

}  // namespace tandrel::signals::test
