#include "signals/order_fates.h"

#include "journal/order_ref.h"
#include "model/capabilities.h"
#include "platform/log.h"
#include "platform/text.h"

namespace tandrel::signals {

class OrderFates::Inbox final : public model::OrderSettlementListener {
public:
    void on_order_settled(const model::BrokerOrderFate& fate) override {
        std::lock_guard lock(mutex_);
        fates_.push_back(fate);
    }
    std::vector<model::BrokerOrderFate> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(fates_, {});
    }

private:
    std::mutex mutex_;
    std::vector<model::BrokerOrderFate> fates_;
};

std::optional<journal::NewOutcome> outcome_of_fate(const model::BrokerOrderFate& fate) {
    journal::NewOutcome out;
    out.order_ref = fate.broker_ref;
    out.filled_quantity = fate.filled_quantity;
    out.fill_price = fate.average_price;
    switch (fate.state) {
        case model::BrokerOrderState::working:
            return std::nullopt;
        case model::BrokerOrderState::filled:
            out.kind = journal::OutcomeKind::executed;
            out.message = "filled";
            break;
        case model::BrokerOrderState::cancelled:
            // A partial fill before the cancel is a position all the same.
            out.kind = fate.filled_quantity > 0.0 ? journal::OutcomeKind::executed : journal::OutcomeKind::failed;
            out.failure_kind = "cancelled";
            out.message = "cancelled";
            break;
        case model::BrokerOrderState::rejected:
            out.kind = journal::OutcomeKind::refused;
            out.failure_kind = "rejected";
            out.message = "rejected";
            break;
        case model::BrokerOrderState::not_found:
            out.kind = journal::OutcomeKind::not_reached;
            out.failure_kind = "not_found";
            out.message = "not found at the broker";
            break;
    }
    return out;
}

OrderFates::OrderFates(model::BrokerAdapter& broker, journal::InstructionJournal& journal)
    : broker_(broker),
      journal_(journal),
      inbox_(std::make_shared<Inbox>()),
      log_(platform::get_logger("signal_poller")) {}

OrderFates::~OrderFates() {
    if (!settlements_) return;
    try {
        settlements_->set_settlement_listener(nullptr);
    } catch (...) {
    }
}

bool OrderFates::apply(const model::BrokerOrderFate& fate) {
    const std::optional<journal::OrderRef> ref = journal::parse_order_ref(fate.broker_ref);
    if (!ref) return false;
    std::optional<journal::InstructionState> state;
    for (const journal::InstructionState& order : journal_.instructions_of(ref->signal_id)) {
        if (order.order_ref == fate.broker_ref) state = order;
    }
    if (!state) return false;  // unknown to the journal
    const std::string part_broker = platform::lower(fate.broker);
    const bool part = !part_broker.empty() && part_broker != state->broker;
    if (part) {
        // A broker's part is told once: until it is final. A part not journalled yet is the
        // broker's own word on an order it holds under the reference, booked all the same.
        const journal::OutcomeRecord* known = state->part_of(part_broker);
        if (known && journal::is_final(known->kind)) return false;
    } else if (!state->is_open()) {
        return false;  // already final: told once
    }
    std::optional<journal::NewOutcome> outcome = outcome_of_fate(fate);
    const std::string shown = part ? fate.broker_ref + " (" + part_broker + ")" : fate.broker_ref;
    if (!outcome) {
        log_->info("[JOURNAL] Orden {} sigue activa en el broker - se sigue su estado", shown);
        return false;
    }
    if (part) outcome->broker = part_broker;
    const std::string error = journal_.record_outcome(*outcome);
    if (!error.empty()) {
        log_->error("[JOURNAL] Resultado de la orden {} no anotado: {}", shown, error);
        return false;
    }
    log_->warn("[JOURNAL] Orden {}: {} en el broker ({} ejecutadas)", shown, journal::to_text(outcome->kind),
               model::quantity_text(fate.filled_quantity));
    return true;
}

bool OrderFates::resolve_on_each_broker(model::PerBrokerOrderFates& lookup, const journal::InstructionState& order) {
    model::FatesByBroker fates;
    try {
        fates = lookup.find_order_on_brokers(order.order_ref);
    } catch (const std::exception& e) {
        log_->error("[JOURNAL] Error consultando la orden {}: {}", order.order_ref, e.what());
    }
    if (fates.empty()) {
        log_->critical("[JOURNAL] Orden {} (senal {}): el broker no responde - sigue desconocida, NO se reenvia",
                       order.order_ref, order.signal_id);
        return false;
    }
    bool changed = false;
    for (const auto& [broker_name, fate] : fates) {
        const std::string name = platform::lower(broker_name);
        const journal::OutcomeRecord* known = order.part_of(name);
        if (known && journal::is_final(known->kind)) continue;  // that broker's part is booked
        if (!fate) {
            log_->critical("[JOURNAL] Orden {} (senal {}) en {}: el broker no responde - sigue desconocida, NO se reenvia",
                           order.order_ref, order.signal_id, name);
            // Kept as that broker's unknown part: what the other brokers say cannot make the
            // order final while this one may hold it.
            if (!known) {
                const std::string error = journal_.record_outcome(
                    {order.order_ref, journal::OutcomeKind::unknown, 0.0, std::nullopt, "no_answer", "no answer", name});
                if (!error.empty()) log_->error("[JOURNAL] Resultado de la orden {} no anotado: {}", order.order_ref, error);
            }
            continue;
        }
        model::BrokerOrderFate answered = *fate;
        answered.broker_ref = order.order_ref;
        answered.broker = name;
        changed = apply(answered) || changed;
    }
    return changed;
}

void OrderFates::resolve_open_instructions() {
    const std::vector<journal::InstructionState> open = journal_.open_instructions();
    if (open.empty()) return;
    auto* per_broker = model::capability<model::PerBrokerOrderFates>(broker_);
    auto* lookup = model::capability<model::OrderFateLookup>(broker_);
    log_->warn("[JOURNAL] {} orden(es) sin resultado conocido en el diario - se consulta al broker", open.size());
    for (const journal::InstructionState& order : open) {
        if (per_broker) {
            resolve_on_each_broker(*per_broker, order);
            continue;
        }
        if (!lookup) {
            log_->critical("[JOURNAL] Orden {} (senal {}): el broker no permite consultarla - NO se reenvia",
                           order.order_ref, order.signal_id);
            continue;
        }
        std::optional<model::BrokerOrderFate> fate;
        try {
            fate = lookup->find_order(order.order_ref);
        } catch (const std::exception& e) {
            log_->error("[JOURNAL] Error consultando la orden {}: {}", order.order_ref, e.what());
        }
        if (!fate) {
            log_->critical("[JOURNAL] Orden {} (senal {}): el broker no responde - sigue desconocida, NO se reenvia",
                           order.order_ref, order.signal_id);
            continue;
        }
        model::BrokerOrderFate answered = *fate;
        answered.broker_ref = order.order_ref;
        apply(answered);
    }
}

void OrderFates::listen() {
    if (settlements_) return;
    auto* settlements = model::capability<model::OrderSettlements>(broker_);
    if (!settlements) return;
    settlements->set_settlement_listener(inbox_);
    settlements_ = settlements;
}

std::vector<long long> OrderFates::take_settled() {
    std::vector<long long> settled;
    for (const model::BrokerOrderFate& fate : inbox_->take()) {
        if (!apply(fate)) continue;
        settled.push_back(journal::parse_order_ref(fate.broker_ref)->signal_id);
    }
    return settled;
}

}  // namespace tandrel::signals
