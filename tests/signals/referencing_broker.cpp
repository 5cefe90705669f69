#include "referencing_broker.h"

#include <thread>

#include "journal/order_ref.h"

namespace tandrel::signals::test {

void ReferencingBroker::fail_next(model::OrderFailure failure, std::string message, int count) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < count; ++i) failures_.push_back({failure, message});
}

void ReferencingBroker::set_fate(const std::string& ref, std::optional<model::BrokerOrderFate> fate) {
    std::lock_guard lock(mutex_);
    fates_[ref] = std::move(fate);
}

void ReferencingBroker::settle(const model::BrokerOrderFate& fate) {
    std::shared_ptr<model::OrderSettlementListener> listener;
    {
        std::lock_guard lock(mutex_);
        listener = listener_;
    }
    if (!listener) return;
    std::thread([listener, fate] { listener->on_order_settled(fate); }).join();
}

std::vector<std::string> ReferencingBroker::received_refs() const {
    std::lock_guard lock(mutex_);
    return received_;
}

int ReferencingBroker::received_for(long long signal_id) const {
    int n = 0;
    for (const std::string& ref : received_refs()) {
        const auto parsed = journal::parse_order_ref(ref);
        if (parsed && parsed->signal_id == signal_id) ++n;
    }
    return n;
}

int ReferencingBroker::lookups() const {
    std::lock_guard lock(mutex_);
    return lookups_;
}

bool ReferencingBroker::has_listener() const {
    std::lock_guard lock(mutex_);
    return listener_ != nullptr;
}

std::optional<ReferencingBroker::ScriptedFailure> ReferencingBroker::take_turn(const std::string& ref) {
    std::lock_guard lock(mutex_);
    std::optional<ScriptedFailure> failure;
    if (!failures_.empty()) {
        failure = failures_.front();
        failures_.pop_front();
    }
    if (!failure || failure->failure != model::OrderFailure::not_connected) received_.push_back(ref);
    return failure;
}

model::TradeExecution ReferencingBroker::execute_trade_ref(const model::TradeSignal& signal, const std::string& ref) {
    const model::OrderResult r = place_order_ref(signal.symbol, std::string(model::to_text(signal.action)),
                                                 signal.quantity, std::string(model::to_text(signal.order_type)),
                                                 signal.limit_price, {}, ref);
    model::TradeExecution e;
    e.success = r.succeeded();
    e.fill_price = r.fill_price.as_optional();
    e.filled_quantity = r.filled_quantity.value_or(0.0);
    e.message = r.message.value_or("");
    e.failure = r.failure;
    return e;
}

model::OrderResult ReferencingBroker::place_order_ref(const std::string& symbol, const std::string& action,
                                                      double quantity, const std::string& order_type,
                                                      std::optional<double> limit_price,
                                                      const model::PlaceOrderExtras& extras, const std::string& ref) {
    if (const auto failure = take_turn(ref)) {
        model::OrderResult r;
        r.success = false;
        r.fill_price = 0.0;
        r.filled_quantity = 0.0;
        r.error = failure->message;
        r.message = failure->message;
        r.failure = failure->failure;
        return r;
    }
    return TestIbkrBroker::place_order(symbol, action, quantity, order_type, limit_price, extras);
}

model::TradeExecution ReferencingBroker::close_position_ref(const std::string& symbol, std::optional<double> quantity,
                                                            const std::string& ref) {
    if (const auto failure = take_turn(ref)) {
        model::TradeExecution e;
        e.success = false;
        e.status = model::OrderStatus::SUBMITTED;
        e.message = failure->message;
        e.failure = failure->failure;
        return e;
    }
    return TestIbkrBroker::close_position(symbol, quantity);
}

model::TradeExecution ReferencingBroker::close_position_partial_ref(const std::string& symbol, double fraction,
                                                                    const std::string& ref) {
    double held = 0.0;
    for (const model::Position& p : positions_snapshot()) {
        if (p.symbol == symbol) held = p.quantity;
    }
    return close_position_ref(symbol, std::max(1.0, std::trunc(std::fabs(held) * fraction)), ref);
}

std::optional<model::BrokerOrderFate> ReferencingBroker::find_order(const std::string& ref) {
    std::lock_guard lock(mutex_);
    ++lookups_;
    const auto it = fates_.find(ref);
    if (it == fates_.end()) {
        model::BrokerOrderFate none;
        none.broker_ref = ref;
        return none;
    }
    return it->second;
}

void ReferencingBroker::set_settlement_listener(std::shared_ptr<model::OrderSettlementListener> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

}  // namespace tandrel::signals::test
