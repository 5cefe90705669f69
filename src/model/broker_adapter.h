#pragma once
// BrokerAdapter: the interface every broker speaks (Interactive Brokers, MetaTrader 5 and the
// multi-broker manager over both). Exactly one adapter object exists per process and several
// threads call it at once: the base keeps only the configuration (read-only after
// construction), the connected flag and the trading mode (both atomic); each adapter makes its
// own operations safe.
//
// The optional operations that only some adapters offer (place_order, close_position_partial,
// emergency_liquidate_all, brokers, ...) are capability interfaces in model/capabilities.h;
// callers probe for them with dynamic_cast (see model::capability<>()).
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include "model/broker_errors.h"
#include "model/order_result.h"
#include "model/trading_types.h"

namespace tandrel::model {

struct OrderValidation {
    bool valid = false;
    std::string message;
};

class BrokerAdapter {
public:
    // type_name: the adapter's class name ("IBKRAdapter", "MT5Adapter", "MultiBrokerManager");
    // the default get_broker_name() is it with "Adapter" removed. config: the broker's
    // configuration map, its keys belong to each adapter.
    BrokerAdapter(std::string type_name, nlohmann::json config);
    virtual ~BrokerAdapter();
    BrokerAdapter(const BrokerAdapter&) = delete;
    BrokerAdapter& operator=(const BrokerAdapter&) = delete;

    // --- 1-8: every adapter supplies these ---
    virtual bool connect() = 0;
    virtual bool disconnect() = 0;
    virtual TradeExecution execute_trade(const TradeSignal& signal) = 0;
    // No value when the positions cannot be read; callers treat that apart from an empty list.
    virtual std::optional<std::vector<Position>> get_positions() = 0;
    // No value when the account cannot be read.
    virtual std::optional<AccountInfo> get_account_info() = 0;
    // Without a quantity the whole position in the symbol is closed, with one only that many
    // units. (Overrides should keep the default argument: defaults bind to the static type.)
    virtual TradeExecution close_position(const std::string& symbol,
                                          std::optional<double> quantity = std::nullopt) = 0;
    virtual bool cancel_order(const std::string& order_id) = 0;
    virtual OrderStatus get_order_status(const std::string& order_id) = 0;

    // --- 9-19: defaults ---
    // MARKET when there is no entry price (absent or 0), else LIMIT at the entry price, with
    // stop loss and take profit attached; passed to execute_trade.
    virtual TradeExecution place_bracket_order(const std::string& symbol, OrderAction action,
                                               double quantity,
                                               std::optional<double> entry_price = std::nullopt,
                                               std::optional<double> stop_loss = std::nullopt,
                                               std::optional<double> take_profit = std::nullopt);
    virtual bool update_trailing_stop(const std::string& symbol, double stop_price,
                                      std::optional<double> trailing_pct = std::nullopt);  // false
    virtual std::optional<double> get_current_price(const std::string& symbol);  // none
    virtual std::vector<nlohmann::ordered_json> get_open_orders();               // empty
    // In this order: quantity > 0; LIMIT has a limit price; STOP has a stop price; a BUY's
    // quantity x limit price (0 for market orders) within the buying power of
    // get_account_info (0 without a snapshot); else (true, "Valid").
    virtual OrderValidation validate_order(const TradeSignal& signal);
    virtual bool is_connected() const;  // the connected flag
    virtual TradingMode get_trading_mode() const;
    virtual void set_trading_mode(TradingMode mode);
    virtual std::string get_broker_name() const;
    // One line: success at info level "TRADE: {action} {quantity} {symbol} @ ${fill:.2f} |
    // Order: {order_id}", failure at error level "TRADE FAILED: {action} {quantity} {symbol} |
    // Reason: {message}". A missing fill price shows as 0.00, a missing order id as "None".
    virtual void log_trade(const TradeSignal& signal, const TradeExecution& execution) const;
    // "{symbol}: {quantity} @ ${entry_price:.2f} | P&L: {sign}${pnl:.2f} ({sign}{pct:.2f}%)"
    // from a position's keyed form (unrealized_pnl, pnl_percentage; missing amounts count as 0,
    // a missing symbol as ""). Sign "+" when the P&L is 0 or more.
    virtual std::string format_position(const nlohmann::ordered_json& position) const;
    std::string format_position(const Position& position) const;

    // --- state ---
    const nlohmann::json& config() const { return config_; }
    const std::string& type_name() const { return type_name_; }

protected:
    void set_connected(bool connected) { connected_.store(connected); }
    bool connected_flag() const { return connected_.load(); }
    // The logger of the base behaviours (log_trade): "broker_adapter".
    std::shared_ptr<spdlog::logger> base_logger() const;

private:
    const std::string type_name_;
    const nlohmann::json config_;
    std::atomic<bool> connected_{false};
    std::atomic<TradingMode> trading_mode_{TradingMode::PAPER};
};

// The default broker name rule: every "Adapter" removed from a type name
// ("IBKRAdapter" -> "IBKR", "MultiBrokerManager" unchanged).
std::string broker_name_from_type(const std::string& type_name);

// The renderer behind BrokerAdapter::format_position, usable without an adapter.
std::string format_position_text(const nlohmann::ordered_json& position);

}  // namespace tandrel::model
