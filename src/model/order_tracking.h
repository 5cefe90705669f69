#pragma once
// What the broker itself knows of the orders of one instruction. Every order the client sends
// carries a broker-side reference (journal::make_order_ref: "tdl-<signal id>-<attempt>"), which
// the broker keeps and returns (TWS orderRef, the MT5 order comment); an adapter that offers
// these capabilities answers "what became of the order with reference R" from the broker's own
// open orders, executions and completed orders, and tells a listener when an order settles, also
// after the call that placed it has returned (a fill after the wait's bound, a resting limit
// order filled later).
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/capabilities.h"
#include "model/order_result.h"
#include "model/trading_types.h"

namespace tandrel::model {

enum class BrokerOrderState {
    not_found,  // the broker has no order with this reference (it never arrived)
    working,    // accepted and not final yet (it may be partly filled)
    filled,     // final: filled in full
    cancelled,  // final: cancelled or expired, possibly after a partial fill
    rejected,   // final: refused by the broker
};

struct BrokerOrderFate {
    BrokerOrderState state = BrokerOrderState::not_found;
    std::string broker_ref;
    std::string order_id;            // the broker's own id, empty when not found
    std::string side;                // "BUY" / "SELL", empty when not found
    double quantity = 0.0;           // the order's total quantity
    double filled_quantity = 0.0;    // what was filled so far
    std::optional<double> average_price;
    double commission = 0.0;
    // The broker that holds the order ("ibkr", "mt5") when the adapter spans several brokers;
    // empty from a single adapter.
    std::string broker;
};

// The reference travels with the request. An empty reference means "none" (the order is sent
// without one, as before).
class ReferencedOrders {
public:
    virtual ~ReferencedOrders() = default;
    virtual TradeExecution execute_trade_ref(const TradeSignal& signal, const std::string& broker_ref) = 0;
    virtual OrderResult place_order_ref(const std::string& symbol, const std::string& action, double quantity,
                                        const std::string& order_type, std::optional<double> limit_price,
                                        const PlaceOrderExtras& extras, const std::string& broker_ref) = 0;
    // Closes never exceed what the broker holds at that moment.
    virtual TradeExecution close_position_ref(const std::string& symbol, std::optional<double> quantity,
                                              const std::string& broker_ref) = 0;
    virtual TradeExecution close_position_partial_ref(const std::string& symbol, double fraction,
                                                      const std::string& broker_ref) = 0;
};

class OrderFateLookup {
public:
    virtual ~OrderFateLookup() = default;
    // The fate of the order with this reference, from the broker; no value when the broker
    // cannot be asked now (not connected, no answer in time): the caller keeps the instruction
    // as "outcome unknown" and asks again later.
    virtual std::optional<BrokerOrderFate> find_order(const std::string& broker_ref) = 0;
};

// An adapter spanning several brokers (the multi-broker manager) sends one order per broker
// under the same reference; this answers for each of its brokers separately: broker name ->
// that broker's fate, or no value when that broker cannot be asked now. Every broker the
// adapter holds is listed, in its order.
using FatesByBroker = std::vector<std::pair<std::string, std::optional<BrokerOrderFate>>>;

class PerBrokerOrderFates {
public:
    virtual ~PerBrokerOrderFates() = default;
    virtual FatesByBroker find_order_on_brokers(const std::string& broker_ref) = 0;
};

// The settlement of an order of a multi-broker adapter carries its broker in fate.broker.
class OrderSettlementListener {
public:
    virtual ~OrderSettlementListener() = default;
    // Called once per order that carried a reference, when it becomes final (filled,
    // cancelled, rejected), from the adapter's own thread; must not block.
    virtual void on_order_settled(const BrokerOrderFate& fate) = 0;
};

class OrderSettlements {
public:
    virtual ~OrderSettlements() = default;
    // Replaces the listener; null removes it.
    virtual void set_settlement_listener(std::shared_ptr<OrderSettlementListener> listener) = 0;
};

}  // namespace tandrel::model
