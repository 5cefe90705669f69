#include "referencing_multi_broker.h"

#include <thread>

#include "journal/order_ref.h"

namespace tandrel::signals::test {

void ReferencingMultiBroker::fail_next(const std::string& broker, model::OrderFailure failure, std::string message,
                                       int count) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < count; ++i) failures_[broker].push_back({failure, message});
}

void ReferencingMultiBroker::set_fate(const std::string& broker, const std::string& ref,
                                      std::optional<model::BrokerOrderFate> fate) {
    std::lock_guard lock(mutex_);
    fates_[broker][ref] = std::move(fate);
}

void ReferencingMultiBroker::settle(const model::BrokerOrderFate& fate) {
    std::shared_ptr<model::OrderSettlementListener> listener;
    {
        std::lock_guard lock(mutex_);
        listener = listener_;
    }
    if (!listener) return;
    std::thread([listener, fate] { listener->on_order_settled(fate); }).join();
}

int ReferencingMultiBroker::received_for(const std::string& broker, long long signal_id) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    const auto it = received_.find(broker);
    if (it == received_.end()) return 0;
    for (const std::string& ref : it->second) {
        const auto parsed = journal::parse_order_ref(ref);
        if (parsed && parsed->signal_id == signal_id) ++n;
    }
    return n;
}

int ReferencingMultiBroker::lookups() const {
    std::lock_guard lock(mutex_);
    return lookups_;
}

model::OrderResult ReferencingMultiBroker::place_on_broker(const std::string& name, TestBroker& sub,
                                                           const std::string& symbol, const std::string& action,
                                                           double quantity, const std::string& order_type,
                                                           std::optional<double> limit_price,
                                                           const model::PlaceOrderExtras& extras) {
    std::optional<ScriptedFailure> failure;
    {
        std::lock_guard lock(mutex_);
        auto& queue = failures_[name];
        if (!queue.empty()) {
            failure = queue.front();
            queue.pop_front();
        }
        if (!failure || failure->failure != model::OrderFailure::not_connected) received_[name].push_back(current_ref_);
    }
    if (failure) {
        model::OrderResult r;
        r.success = false;
        r.filled_quantity = 0.0;
        r.error = failure->message;
        r.message = failure->message;
        r.failure = failure->failure;
        return r;
    }
    return TestMultiBroker::place_on_broker(name, sub, symbol, action, quantity, order_type, limit_price, extras);
}

model::OrderResult ReferencingMultiBroker::place_order_ref(const std::string& symbol, const std::string& action,
                                                           double quantity, const std::string& order_type,
                                                           std::optional<double> limit_price,
                                                           const model::PlaceOrderExtras& extras,
                                                           const std::string& ref) {
    {
        std::lock_guard lock(mutex_);
        current_ref_ = ref;
    }
    return place_order(symbol, action, quantity, order_type, limit_price, extras);
}

model::TradeExecution ReferencingMultiBroker::execute_trade_ref(const model::TradeSignal& signal,
                                                                const std::string& ref) {
    const model::OrderResult r = place_order_ref(signal.symbol, std::string(model::to_text(signal.action)),
                                                 signal.quantity, std::string(model::to_text(signal.order_type)),
                                                 signal.limit_price, {}, ref);
    model::TradeExecution e;
    e.success = r.succeeded();
    e.fill_price = r.fill_price.as_optional();
    e.filled_quantity = r.filled_quantity.value_or(0.0);
    e.message = r.message.value_or("");
    e.failure = r.failure;
    if (const auto* fills = r.fills_by_broker.get()) e.fills_by_broker = *fills;
    return e;
}

model::TradeExecution ReferencingMultiBroker::close_position_ref(const std::string& symbol,
                                                                 std::optional<double> quantity, const std::string&) {
    return close_position(symbol, quantity);
}

model::TradeExecution ReferencingMultiBroker::close_position_partial_ref(const std::string& symbol, double fraction,
                                                                         const std::string&) {
    return close_position_partial(symbol, fraction);
}

model::FatesByBroker ReferencingMultiBroker::find_order_on_brokers(const std::string& ref) {
    std::lock_guard lock(mutex_);
    ++lookups_;
    model::FatesByBroker out;
    for (const char* broker : {"ibkr", "mt5"}) {
        std::optional<model::BrokerOrderFate> fate;
        const auto& mine = fates_[broker];
        if (const auto it = mine.find(ref); it != mine.end()) {
            fate = it->second;
        } else {
            fate = model::BrokerOrderFate{};
            fate->broker_ref = ref;
        }
        if (fate) fate->broker = broker;
        out.emplace_back(broker, fate);
    }
    return out;
}

void ReferencingMultiBroker::set_settlement_listener(std::shared_ptr<model::OrderSettlementListener> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

}  // namespace tandrel::signals::test
