#include "safety/orphan_close_route.h"

#include <cmath>

#include "model/capabilities.h"
#include "platform/log.h"
#include "platform/text.h"

namespace tandrel::safety {

namespace {

std::string printed(const model::TradeExecution& e) {
    nlohmann::ordered_json j;
    j["success"] = e.success;
    j["fill_price"] = e.fill_price ? nlohmann::ordered_json(*e.fill_price) : nlohmann::ordered_json();
    j["filled_quantity"] = e.filled_quantity;
    j["message"] = e.message;
    j["status"] = model::to_text(e.status);
    j["failure"] = model::order_failure_name(e.failure);
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

bool execution_filled(const model::TradeExecution& e) {
    if (!e.success) return false;
    return e.status == model::OrderStatus::FILLED || e.filled_quantity > 0;
}

OrphanCloseRoute::OrphanCloseRoute(model::BrokerAdapter& broker)
    : broker_(broker), log_(platform::get_logger("orphan_manager")) {}

std::shared_ptr<model::BrokerAdapter> OrphanCloseRoute::target(const OrphanPosition& o, bool log_route) {
    auto* multi = model::capability<model::MultiBroker>(broker_);
    // Not owned: the one adapter of the process outlives the monitor.
    const auto itself = std::shared_ptr<model::BrokerAdapter>(&broker_, [](model::BrokerAdapter*) {});
    if (!multi) return itself;
    const std::string wanted = o.broker.empty() ? std::string("ibkr") : platform::lower(o.broker);
    if (log_route) log_->info("[ORPHAN]   MultiBroker detectado, usando broker: {}", wanted);
    for (const auto& [name, adapter] : multi->brokers()) {
        if (platform::lower(name) == wanted && adapter) return adapter;
    }
    if (log_route) log_->warn("[ORPHAN]   Broker {} no encontrado, usando MultiBroker", wanted);
    return itself;
}

CloseOutcome OrphanCloseRoute::send(const OrphanPosition& o, double quantity, const std::string& broker_ref) {
    const double units = std::trunc(quantity);
    CloseOutcome outcome;
    if (units <= 0) {
        outcome.text = "nothing to close";
        return outcome;
    }
    const std::shared_ptr<model::BrokerAdapter> adapter = target(o, true);
    model::TradeExecution e;
    try {
        if (auto* referenced = model::capability<model::ReferencedOrders>(*adapter)) {
            log_->info("[ORPHAN] Llamando {}.close_position_ref({}, qty={}, ref={})", adapter->get_broker_name(),
                       o.symbol, model::quantity_text(units), broker_ref);
            e = referenced->close_position_ref(o.symbol, units, broker_ref);
        } else {
            log_->info("[ORPHAN] Llamando {}.close_position({}, qty={})", adapter->get_broker_name(), o.symbol,
                       model::quantity_text(units));
            e = adapter->close_position(o.symbol, units);
        }
    } catch (const std::exception& ex) {
        e = model::TradeExecution{};
        e.message = ex.what();
        e.failure = model::OrderFailure::outcome_unknown;  // the order may have gone out before the error
    }
    outcome.text = printed(e);
    log_->info("[ORPHAN]   Resultado orden: {}", outcome.text);
    if (execution_filled(e)) {
        outcome.kind = CloseOutcome::Kind::filled;
        outcome.quantity_closed = e.filled_quantity > 0 ? std::min(units, std::trunc(e.filled_quantity)) : units;
        if (outcome.quantity_closed <= 0) outcome.quantity_closed = units;
        outcome.fill_price = e.fill_price;
    } else if (e.success || e.failure == model::OrderFailure::outcome_unknown) {
        outcome.kind = CloseOutcome::Kind::unknown;
    } else if (e.failure == model::OrderFailure::rejected) {
        outcome.kind = CloseOutcome::Kind::refused;
    } else {
        outcome.kind = CloseOutcome::Kind::failed;
    }
    return outcome;
}

bool OrphanCloseRoute::can_find(const OrphanPosition& o) {
    const auto adapter = target(o, false);
    return model::capability<model::ReferencedOrders>(*adapter) != nullptr &&
           model::capability<model::OrderFateLookup>(*adapter) != nullptr;
}

std::optional<model::BrokerOrderFate> OrphanCloseRoute::find(const OrphanPosition& o, const std::string& broker_ref) {
    const auto adapter = target(o, false);
    auto* lookup = model::capability<model::OrderFateLookup>(*adapter);
    if (!lookup) return std::nullopt;
    try {
        return lookup->find_order(broker_ref);
    } catch (const std::exception& e) {
        log_->warn("[ORPHAN] Error consultando la orden {}: {}", broker_ref, e.what());
        return std::nullopt;
    }
}

}  // namespace tandrel::safety
