#pragma once
// A test broker with the broker-side reference ports: every order and close carries its
// reference and is counted per signal; the next orders can be scripted to fail with a failure
// kind; the fate the broker would tell of a reference is scripted; settlements are handed to the
// registered listener, from another thread as the adapter's own would.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/order_tracking.h"
#include "test_broker.h"

namespace tandrel::signals::test {

class ReferencingBroker : public TestIbkrBroker,
                          public model::ReferencedOrders,
                          public model::OrderFateLookup,
                          public model::OrderSettlements {
public:
    // The next orders or closes fail with this kind and text (not_connected: nothing reaches
    // the broker, so it is not counted as received).
    void fail_next(model::OrderFailure failure, std::string message, int count = 1);
    // What find_order answers for a reference; unset: not found. No value: no answer.
    void set_fate(const std::string& ref, std::optional<model::BrokerOrderFate> fate);
    // Tells the listener, from a thread of its own, that the order settled.
    void settle(const model::BrokerOrderFate& fate);

    // The references of the orders and closes that reached the broker, in order.
    std::vector<std::string> received_refs() const;
    // How many of them belong to the signal.
    int received_for(long long signal_id) const;
    int lookups() const;
    bool has_listener() const;

    model::TradeExecution execute_trade_ref(const model::TradeSignal& signal, const std::string& broker_ref) override;
    model::OrderResult place_order_ref(const std::string& symbol, const std::string& action, double quantity,
                                       const std::string& order_type, std::optional<double> limit_price,
                                       const model::PlaceOrderExtras& extras, const std::string& broker_ref) override;
    model::TradeExecution close_position_ref(const std::string& symbol, std::optional<double> quantity,
                                             const std::string& broker_ref) override;
    model::TradeExecution close_position_partial_ref(const std::string& symbol, double fraction,
                                                     const std::string& broker_ref) override;
    std::optional<model::BrokerOrderFate> find_order(const std::string& broker_ref) override;
    void set_settlement_listener(std::shared_ptr<model::OrderSettlementListener> listener) override;

private:
    struct ScriptedFailure {
        model::OrderFailure failure;
        std::string message;
    };
    // The scripted failure of the next order, if any; records the reference when it reaches.
    std::optional<ScriptedFailure> take_turn(const std::string& ref);

    mutable std::mutex mutex_;
    std::deque<ScriptedFailure> failures_;
    std::map<std::string, std::optional<model::BrokerOrderFate>> fates_;
    std::vector<std::string> received_;
    std::shared_ptr<model::OrderSettlementListener> listener_;
    int lookups_ = 0;
};

}  // namespace tandrel::signals::test
