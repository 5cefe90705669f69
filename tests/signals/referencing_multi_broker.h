#pragma once
// The multi-broker test adapter with the broker-side reference ports of the multi-broker manager:
// every opening order goes to each broker under the same reference, and the combined result
// lists each broker's part (fills_by_broker) with its own failure kind; each broker counts the
// references it received; each broker's next orders can be scripted to fail; the fate each broker
// would tell of a reference is scripted (find_order_on_brokers); settlements name their broker.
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

class ReferencingMultiBroker : public TestMultiBroker,
                               public model::ReferencedOrders,
                               public model::PerBrokerOrderFates,
                               public model::OrderSettlements {
public:
    // That broker's next orders fail with this kind and text (not_connected: nothing reaches it,
    // so it is not counted as received).
    void fail_next(const std::string& broker, model::OrderFailure failure, std::string message, int count = 1);
    // What that broker answers for a reference; unset: not found. No value: no answer.
    void set_fate(const std::string& broker, const std::string& ref, std::optional<model::BrokerOrderFate> fate);
    // Tells the listener, from a thread of its own, that the order settled on fate.broker.
    void settle(const model::BrokerOrderFate& fate);

    // How many orders of the signal reached that broker.
    int received_for(const std::string& broker, long long signal_id) const;
    int lookups() const;

    model::TradeExecution execute_trade_ref(const model::TradeSignal& signal, const std::string& broker_ref) override;
    model::OrderResult place_order_ref(const std::string& symbol, const std::string& action, double quantity,
                                       const std::string& order_type, std::optional<double> limit_price,
                                       const model::PlaceOrderExtras& extras, const std::string& broker_ref) override;
    model::TradeExecution close_position_ref(const std::string& symbol, std::optional<double> quantity,
                                             const std::string& broker_ref) override;
    model::TradeExecution close_position_partial_ref(const std::string& symbol, double fraction,
                                                     const std::string& broker_ref) override;
    model::FatesByBroker find_order_on_brokers(const std::string& broker_ref) override;
    void set_settlement_listener(std::shared_ptr<model::OrderSettlementListener> listener) override;

protected:
    model::OrderResult place_on_broker(const std::string& name, TestBroker& sub, const std::string& symbol,
                                       const std::string& action, double quantity, const std::string& order_type,
                                       std::optional<double> limit_price, const model::PlaceOrderExtras& extras) override;

private:
    struct ScriptedFailure {
        model::OrderFailure failure;
        std::string message;
    };

    mutable std::mutex mutex_;
    std::string current_ref_;  // the reference of the order being placed
    std::map<std::string, std::deque<ScriptedFailure>> failures_;
    std::map<std::string, std::map<std::string, std::optional<model::BrokerOrderFate>>> fates_;
    std::map<std::string, std::vector<std::string>> received_;
    std::shared_ptr<model::OrderSettlementListener> listener_;
    int lookups_ = 0;
};

}  // namespace tandrel::signals::test
