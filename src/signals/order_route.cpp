#include "signals/order_route.h"

#include <algorithm>

#include "journal/order_ref.h"
#include "model/order_outcome.h"
#include "platform/log.h"
#include "platform/text.h"
#include "signals/order_placement.h"

namespace tandrel::signals {

namespace {

model::OrderAction side_of(const std::string& side) {
    return platform::upper(side) == "BUY" ? model::OrderAction::BUY : model::OrderAction::SELL;
}

model::OrderResult refused_result(const std::string& why) {
    model::OrderResult r;
    r.success = false;
    r.error = why;
    r.message = why;
    r.failure = model::OrderFailure::temporary;
    return r;
}

model::TradeExecution refused_execution(const std::string& why) {
    model::TradeExecution e;
    e.success = false;
    e.status = model::OrderStatus::REJECTED;
    e.message = why;
    e.failure = model::OrderFailure::temporary;
    return e;
}

template <class Result>
Result refused(const std::string& why);
template <>
model::OrderResult refused<model::OrderResult>(const std::string& why) { return refused_result(why); }
template <>
model::TradeExecution refused<model::TradeExecution>(const std::string& why) { return refused_execution(why); }

struct Facts {
    bool success = false;
    model::OrderFailure failure = model::OrderFailure::none;
    double filled = 0.0;
    std::optional<double> price;
    std::string message;
    // A multi-broker adapter's result: what each broker that was sent the order did with it.
    std::vector<model::BrokerFill> parts;
};

Facts facts_of(const model::OrderResult& r) {
    const std::vector<model::BrokerFill>* fills = r.fills_by_broker.get();
    return {r.succeeded(),
            r.failure,
            r.filled_quantity.value_or(0.0),
            r.fill_price.as_optional(),
            r.error.has_value() ? r.error.value() : r.message.value_or(""),
            fills ? *fills : std::vector<model::BrokerFill>{}};
}

Facts facts_of(const model::TradeExecution& e) {
    return {e.success, e.failure, e.filled_quantity, e.fill_price, e.message, e.fills_by_broker};
}

}  // namespace

journal::OutcomeKind journal_outcome_of(bool success, model::OrderFailure failure, const std::string& message) {
    if (success) return journal::OutcomeKind::executed;
    switch (failure) {
        case model::OrderFailure::rejected: return journal::OutcomeKind::refused;
        case model::OrderFailure::outcome_unknown: return journal::OutcomeKind::unknown;
        case model::OrderFailure::not_connected:
        case model::OrderFailure::invalid_request: return journal::OutcomeKind::not_reached;
        case model::OrderFailure::temporary: return journal::OutcomeKind::failed;
        case model::OrderFailure::none: break;
    }
    // An adapter that names no kind: its text is all there is.
    return model::is_order_outcome_unknown(message) ? journal::OutcomeKind::unknown : journal::OutcomeKind::failed;
}

OrderRoute::OrderRoute(model::BrokerAdapter& broker, journal::InstructionJournal& journal)
    : broker_(broker),
      journal_(journal),
      referenced_(model::capability<model::ReferencedOrders>(broker)),
      spans_brokers_(model::capability<model::MultiBroker>(broker) != nullptr ||
                     model::capability<model::PerBrokerOrderFates>(broker) != nullptr),
      broker_name_(spans_brokers_ ? std::string(kMultiBrokerJournalName) : platform::lower(broker.get_broker_name())),
      log_(platform::get_logger("signal_poller")) {}

void OrderRoute::begin_signal(long long signal_id, std::string signal_action) {
    signal_id_ = signal_id;
    signal_action_ = std::move(signal_action);
    unknown_refs_.clear();
}

std::optional<std::string> OrderRoute::journal_instruction(model::OrderAction side, const std::string& symbol,
                                                           double quantity, std::string* error) {
    long long attempt = journal_.next_attempt(signal_id_);
    if (const auto it = attempts_used_.find(signal_id_); it != attempts_used_.end()) {
        attempt = std::max(attempt, it->second + 1);
    }
    const std::optional<std::string> ref = journal::make_order_ref(signal_id_, attempt);
    if (!ref) {
        *error = "referencia de orden invalida";
        return std::nullopt;
    }
    attempts_used_[signal_id_] = attempt;
    *error = journal_.record_instruction({signal_id_, broker_name_, side, symbol, quantity, *ref, signal_action_});
    if (!error->empty()) return std::nullopt;
    return ref;
}

journal::OutcomeKind OrderRoute::journal_outcome(const std::string& ref, bool success, model::OrderFailure failure,
                                                 double filled, std::optional<double> price, const std::string& message,
                                                 const std::string& part_broker) {
    const journal::OutcomeKind kind = journal_outcome_of(success, failure, message);
    const std::string failure_kind =
        failure == model::OrderFailure::none ? std::string() : std::string(model::order_failure_name(failure));
    const std::string error = journal_.record_outcome({ref, kind, filled, price, failure_kind, message, part_broker});
    if (!error.empty()) log_->error("[JOURNAL] Resultado de la orden {} no anotado: {}", ref, error);
    return kind;
}

void OrderRoute::journal_outcomes(const std::string& ref, bool success, model::OrderFailure failure, double filled,
                                  std::optional<double> price, const std::string& message,
                                  const std::vector<model::BrokerFill>& parts) {
    bool unknown = false;
    if (parts.empty()) {
        unknown = journal_outcome(ref, success, failure, filled, price, message, {}) == journal::OutcomeKind::unknown;
    }
    // Each broker's part on its own: a broker that filled is never sent the order again, and one
    // whose fate is not known is asked for it by itself.
    for (const model::BrokerFill& part : parts) {
        const std::string broker = platform::lower(part.broker);
        const journal::OutcomeKind kind = journal_outcome(ref, part.success, part.failure, part.quantity,
                                                          part.fill_price, part.message, broker);
        if (kind == journal::OutcomeKind::unknown) unknown = true;
    }
    if (unknown) unknown_refs_.push_back(ref);
}

std::vector<model::BrokerFill> OrderRoute::parts_on_raise(const std::string& why) const {
    std::vector<model::BrokerFill> parts;
    if (!spans_brokers_) return parts;
    // Raised by an adapter over several brokers, the call may have reached any of them: each
    // one's part is unknown until that broker says what became of it.
    if (auto* multi = model::capability<model::MultiBroker>(broker_)) {
        try {
            for (const auto& [name, adapter] : multi->brokers()) {
                model::BrokerFill part;
                part.broker = name;
                part.failure = model::OrderFailure::outcome_unknown;
                part.message = why;
                parts.push_back(part);
            }
        } catch (const std::exception& e) {
            log_->error("[JOURNAL] Brokers del adaptador no disponibles: {}", e.what());
        }
    }
    return parts;
}

template <class Result, class Send>
Result OrderRoute::send(model::OrderAction side, const std::string& symbol, double quantity, Send send_order) {
    if (signal_id_ <= 0) return send_order(std::string());
    std::string error;
    const std::optional<std::string> ref = journal_instruction(side, symbol, quantity, &error);
    if (!ref) {
        log_->error("[JOURNAL] Orden {} {} {} no enviada: {}", model::to_text(side), symbol,
                    model::quantity_text(quantity), error);
        return refused<Result>(std::string(kJournalUnavailable) + ": " + error);
    }
    try {
        Result result = send_order(*ref);
        const Facts f = facts_of(result);
        journal_outcomes(*ref, f.success, f.failure, f.filled, f.price, f.message, f.parts);
        return result;
    } catch (const std::exception& e) {
        journal_outcomes(*ref, false, model::OrderFailure::none, 0.0, std::nullopt, e.what(), parts_on_raise(e.what()));
        throw;
    }
}

model::OrderResult OrderRoute::place(const std::string& symbol, const std::string& side, double quantity,
                                     const std::string& order_type, std::optional<double> limit_price,
                                     const model::PlaceOrderExtras& extras) {
    return send<model::OrderResult>(side_of(side), symbol, quantity, [&](const std::string& ref) {
        if (referenced_ && !ref.empty()) {
            return referenced_->place_order_ref(symbol, side, quantity, order_type, limit_price, extras, ref);
        }
        return place_order(broker_, symbol, side, quantity, order_type, limit_price, extras);
    });
}

model::TradeExecution OrderRoute::close(const std::string& symbol, std::optional<double> quantity,
                                        model::OrderAction side, double expected_quantity) {
    return send<model::TradeExecution>(side, symbol, quantity.value_or(expected_quantity), [&](const std::string& ref) {
        if (referenced_ && !ref.empty()) return referenced_->close_position_ref(symbol, quantity, ref);
        return quantity ? broker_.close_position(symbol, quantity) : broker_.close_position(symbol);
    });
}

model::TradeExecution OrderRoute::close_partial(const std::string& symbol, double fraction, double expected_quantity) {
    return send<model::TradeExecution>(model::OrderAction::SELL, symbol, expected_quantity, [&](const std::string& ref) {
        if (referenced_ && !ref.empty()) return referenced_->close_position_partial_ref(symbol, fraction, ref);
        auto* partial_closer = model::capability<model::PartialCloser>(broker_);
        return partial_closer->close_position_partial(symbol, fraction);
    });
}

}  // namespace tandrel::signals
