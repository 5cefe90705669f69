#pragma once
// The vocabulary every adapter speaks: four enumerations and the records of one order
// instruction, one execution, one position and one account snapshot, with their keyed forms.
// An enumeration's text value is its name ("FILLED", "PAPER"); keyed forms carry that text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/order_failure.h"
#include "platform/clock.h"

namespace tandrel::model {

enum class OrderAction { BUY, SELL };
enum class OrderType { MARKET, LIMIT, STOP, STOP_LIMIT, TRAILING };
enum class OrderStatus { PENDING, SUBMITTED, FILLED, PARTIALLY_FILLED, CANCELLED, REJECTED };
enum class TradingMode { PAPER, LIVE };

std::string_view to_text(OrderAction value);
std::string_view to_text(OrderType value);
std::string_view to_text(OrderStatus value);
std::string_view to_text(TradingMode value);

// The member whose name is exactly `text` (case matters), else no value.
//   from_text<OrderStatus>("FILLED") -> OrderStatus::FILLED; from_text<OrderStatus>("filled") -> none
template <class Enum>
std::optional<Enum> from_text(std::string_view text);
template <> std::optional<OrderAction> from_text<OrderAction>(std::string_view text);
template <> std::optional<OrderType> from_text<OrderType>(std::string_view text);
template <> std::optional<OrderStatus> from_text<OrderStatus>(std::string_view text);
template <> std::optional<TradingMode> from_text<TradingMode>(std::string_view text);

// UTC time as ISO 8601 text with microseconds and offset: "2025-03-04T14:30:05.123456+00:00".
std::string iso8601_utc(platform::WallTime time);
// iso8601_utc of the clock's present.
std::string now_iso_utc();

// A quantity in log texts: whole values without decimals ("10", "-3"), others in their shortest
// exact decimal form ("0.375", "3.75").
std::string quantity_text(double quantity);

// One order instruction for one adapter.
struct TradeSignal {
    std::string symbol;  // the master's plain ticker; adapters translate it where needed
    OrderAction action = OrderAction::BUY;
    double quantity = 0.0;  // shares or lots; may hold a fraction
    OrderType order_type = OrderType::MARKET;
    std::optional<double> limit_price;  // needed for LIMIT
    std::optional<double> stop_price;   // needed for STOP
    std::optional<double> stop_loss;    // protective stop attached to an entry
    std::optional<double> take_profit;  // profit target attached to an entry
    std::optional<double> trailing_stop_pct;
    std::optional<double> trail_amount;
    std::string tif = "DAY";
    // Reference price of a market order; the Interactive Brokers adapter turns a fractional
    // market quantity into a cash amount with it.
    std::optional<double> reference_price;

    // Keys: symbol, action, quantity, order_type, limit_price, stop_price, stop_loss,
    // take_profit, trailing_stop_pct, trail_amount, reference_price, tif.
    nlohmann::ordered_json to_json() const;
};

// One broker's share of a combined multi-broker execution.
struct BrokerFill {
    std::string broker;  // "ibkr", "mt5"
    std::optional<double> fill_price;
    double quantity = 0.0;  // that broker's filled quantity
    bool success = false;
    // Not part of the keyed form: why that broker's order failed (none on success) and its
    // outcome text, so each broker's part of an instruction can be journalled on its own.
    OrderFailure failure = OrderFailure::none;
    std::string message;

    nlohmann::ordered_json to_json() const;  // {fill_price, quantity, success}
};

// The outcome of one order on an adapter.
struct TradeExecution {
    bool success = false;
    std::optional<std::string> order_id;  // the broker's order id as text
    std::optional<double> fill_price;     // average fill price
    double filled_quantity = 0.0;
    OrderStatus status = OrderStatus::PENDING;
    std::string message;  // outcome or failure text
    std::optional<platform::WallTime> timestamp;  // UTC
    double commission = 0.0;
    std::optional<std::string> ibkr_exec_id;  // never filled; always travels as null
    // Why it failed, set where it failed; not part of the keyed form.
    OrderFailure failure = OrderFailure::none;

    // Filled only by the multi-broker adapter's combined execution; single adapters leave them
    // empty. success_brokers: brokers whose execution succeeded, in the order their results
    // were collected. fills_by_broker: one entry per broker that was sent an order.
    std::vector<std::string> success_brokers;
    std::vector<BrokerFill> fills_by_broker;

    // Keys: success, order_id, fill_price, filled_quantity, status, message, timestamp
    // (ISO 8601 text or null), commission, ibkr_exec_id. The multi-broker extras are not part
    // of the keyed form.
    nlohmann::ordered_json to_json() const;
};

// An open position as an adapter reports it.
struct Position {
    std::string symbol;         // master ticker
    double quantity = 0.0;      // signed: positive long, negative short
    double entry_price = 0.0;   // average entry price
    double current_price = 0.0; // last known price
    double unrealized_pnl = 0.0;
    double realized_pnl = 0.0;
    // "ibkr" or "mt5": set only in the multi-broker adapter's combined list.
    std::string broker;

    // |quantity| x current_price.
    double market_value() const;
    // unrealized_pnl / (|quantity| x entry_price) x 100; 0.0 when entry_price or quantity is 0.
    double pnl_percentage() const;

    // Keys: symbol, quantity, entry_price, current_price, market_value, unrealized_pnl,
    // realized_pnl, pnl_percentage (broker is not part of it).
    nlohmann::ordered_json to_json() const;
};

// A balance snapshot of one broker account (or the multi-broker combined snapshot). Callers
// take balance as the capital base and fall back to buying_power when the balance is 0.
struct AccountInfo {
    double balance = 0.0;
    double equity = 0.0;
    double buying_power = 0.0;
    double margin_used = 0.0;
    double unrealized_pnl = 0.0;
    double realized_pnl = 0.0;

    // Keys: balance, equity, buying_power, margin_used, unrealized_pnl, realized_pnl.
    nlohmann::ordered_json to_json() const;
};

// Order constructors.
TradeSignal create_market_order(std::string symbol, OrderAction action, double quantity);
TradeSignal create_limit_order(std::string symbol, OrderAction action, double quantity,
                               double limit_price);
// MARKET when there is no entry price (absent or 0), else LIMIT at the entry price; stop loss
// and take profit attached.
TradeSignal create_bracket_order(std::string symbol, OrderAction action, double quantity,
                                 double stop_loss, double take_profit,
                                 std::optional<double> entry_price = std::nullopt);

}  // namespace tandrel::model
