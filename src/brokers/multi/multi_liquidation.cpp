// Emergency liquidation on every broker (reconnecting first where needed): each broker's own
// liquidation when it offers one, else cancel-then-close; totals and per-broker details.
#include <cmath>
#include <exception>

#include "brokers/multi/multi_broker_manager.h"
#include "platform/text.h"

namespace tandrel::brokers::multi {
namespace {

// Closes out the brokers one after another, then reports totals plus one detail per broker that
// was reached; a separate lookup asks the brokers what became of an order. For each broker the
// path is check the connection, reconnect if needed, then hand over to its own liquidation or
// cancel orders and close positions one by one. Errors are collected instead of thrown, so one
// broker's failure does not keep the next from being handled. The helper here reads an order's id
// as text, from a string or an integer (12345 gives "12345"), and yields an empty string for other
// shapes.
std::string order_id_of(const nlohmann::ordered_json& order) {
    if (!order.is_object() || !order.contains("order_id")) return "";
    const auto& id = order["order_id"];
    if (id.is_string()) return id.get<std::string>();
    if (id.is_number_integer()) return std::to_string(id.get<long long>());
    return "";
}

}  // namespace

model::EmergencyLiquidationResult MultiBrokerManager::emergency_liquidate_all() {
    const std::string rule = platform::rule('=', 70);
    log_->warn(rule);
    log_->warn("[MULTI-BROKER] [WARN] EMERGENCY LIQUIDATE ALL iniciado");
    log_->warn(rule);

    model::EmergencyLiquidationResult total;
    // Goes through all the brokers, not just the connected ones, since a broker that is down may
    // still hold positions.
    for (const auto& [name, adapter] : brokers()) {
        log_->info("[MULTI-BROKER] Procesando {}...", name);
        model::BrokerLiquidation detail;
        detail.broker = name;
        try {
            // Starts as false and stays so when the check throws, which sends the broker to the
            // reconnect step instead of giving it up.
            bool connected = false;
            try {
                connected = adapter->is_connected();
            } catch (const std::exception& e) {
                log_->error("[MULTI-BROKER] Error verificando conexion de {}: {}", name, e.what());
            }
            if (!connected) {
                log_->warn("[MULTI-BROKER] [WARN] {} NO CONECTADO - Intentando reconectar...", name);
                try {
                    adapter->connect();
                    // Success is judged by asking is_connected again, since connect can return
                    // without throwing and still leave the broker offline.
                    if (adapter->is_connected()) {
                        log_->info("[MULTI-BROKER] [OK] {} reconectado", name);
                    } else {
                        log_->error("[MULTI-BROKER] [ERROR] {} reconexion fallida", name);
                        total.errors.push_back(name + ": No se pudo reconectar");
                        total.failure = model::graver_failure(total.failure, model::OrderFailure::not_connected);
                        // This continue also skips the push at the end of the loop, so a broker
                        // that could not be reconnected appears in total.errors but has no entry
                        // in total.brokers.
                        continue;
                    }
                } catch (const std::exception& e) {
                    log_->error("[MULTI-BROKER] Error reconectando {}: {}", name, e.what());
                    total.errors.push_back(name + ": Error reconectando - " + e.what());
                    total.failure = model::graver_failure(total.failure, model::OrderFailure::not_connected);
                    continue;
                }
            }
            if (auto* liquidator = model::capability<model::EmergencyLiquidator>(*adapter)) {
                log_->info("[MULTI-BROKER] Usando emergency_liquidate_all de {}", name);
                const model::EmergencyLiquidationResult own = liquidator->emergency_liquidate_all();
                detail.orders_cancelled = own.orders_cancelled;
                detail.positions_closed = own.positions_closed;
                detail.errors = own.errors;
                // graver_failure folds each new failure into the one kept so far, so a later
                // broker that went well does not wipe out an earlier failure.
                total.failure = model::graver_failure(total.failure, own.failure);
                log_->info("[MULTI-BROKER] {}: {} posiciones, {} ordenes", name, detail.positions_closed,
                           detail.orders_cancelled);
            } else {
                log_->info("[MULTI-BROKER] Cerrando posiciones de {} (metodo simple)", name);
                // Orders are cancelled before positions are closed, because an order still working
                // could fill afterwards and open a position again. A bulk cancel is preferred;
                // without one the open orders are cancelled singly, each in its own try, so one
                // that throws does not stop the rest.
                if (auto* canceller = model::capability<model::OrderCanceller>(*adapter)) {
                    detail.orders_cancelled = canceller->cancel_all_orders();
                } else {
                    for (const auto& order : adapter->get_open_orders()) {
                        try {
                            if (adapter->cancel_order(order_id_of(order))) ++detail.orders_cancelled;
                        } catch (const std::exception& e) {
                            detail.errors.push_back(std::string("Error cancelando orden: ") + e.what());
                        }
                    }
                }
                const auto positions = adapter->get_positions().value_or(std::vector<model::Position>{});
                log_->info("[MULTI-BROKER] {}: {} posiciones a cerrar", name, positions.size());
                for (const auto& position : positions) {
                    // The sign of the quantity gives the side and the size is logged without it:
                    // -50 shows as SHORT x50.
                    log_->info("[MULTI-BROKER] Cerrando {}: {} x{}", position.symbol,
                               position.quantity > 0 ? "LONG" : "SHORT",
                               model::quantity_text(std::abs(position.quantity)));
                    // Each close has its own try, so a position that fails is noted and the loop
                    // goes on to the next.
                    try {
                        const model::TradeExecution closed = adapter->close_position(position.symbol);
                        if (closed.success) {
                            ++detail.positions_closed;
                            log_->info("[MULTI-BROKER] [OK] {} cerrado", position.symbol);
                        } else {
                            detail.errors.push_back(position.symbol + ": " + closed.message);
                            total.failure = model::graver_failure(total.failure, closed.failure);
                            log_->error("[MULTI-BROKER] [ERROR] {}: {}", position.symbol, closed.message);
                        }
                    } catch (const std::exception& e) {
                        detail.errors.push_back(position.symbol + ": " + e.what());
                        // The close order may have gone out before the exception, so the
                        // position's real state is not known.
                        total.failure = model::graver_failure(total.failure, model::OrderFailure::outcome_unknown);
                        log_->error("[MULTI-BROKER] Error cerrando {}: {}", position.symbol, e.what());
                    }
                }
            }
            // Reached only when the broker's steps ended without an escaping exception; the errors
            // noted along the way are added to the total here.
            total.orders_cancelled += detail.orders_cancelled;
            total.positions_closed += detail.positions_closed;
            total.errors.insert(total.errors.end(), detail.errors.begin(), detail.errors.end());
        } catch (const std::exception& e) {
            total.errors.push_back(name + ": " + e.what());
            total.failure = model::graver_failure(total.failure, model::OrderFailure::outcome_unknown);
            // Starts the detail afresh, so the entry holds just the broker's name and the error
            // that ended its run.
            detail = model::BrokerLiquidation{};
            detail.broker = name;
            detail.error = e.what();
            log_->error("[MULTI-BROKER] Error general en {}: {}", name, e.what());
        }
        total.brokers.push_back(std::move(detail));
    }

    log_->warn(rule);
    log_->warn("[MULTI-BROKER] EMERGENCY LIQUIDATE completado:");
    log_->warn("   Posiciones cerradas: {}", total.positions_closed);
    log_->warn("   Ordenes canceladas: {}", total.orders_cancelled);
    log_->warn("   Errores: {}", total.errors.size());
    log_->warn(rule);
    // Closing at least one position counts as success even with errors, and so does having nothing
    // to close and no errors. With 3 closed and 1 error success is true and failure becomes none,
    // so the caller must read errors to learn of the rest; with 0 closed and 1 error it is false.
    total.success = total.positions_closed > 0 || total.errors.empty();
    if (total.success) total.failure = model::OrderFailure::none;
    return total;
}

// Gives each broker one entry. The fate is empty when the adapter has no OrderFateLookup, when the
// query threw or when it found nothing, so an empty fate does not prove that the order never
// arrived.
model::FatesByBroker MultiBrokerManager::find_order_on_brokers(const std::string& broker_ref) {
    model::FatesByBroker fates;
    for (const auto& [name, adapter] : brokers()) {
        std::optional<model::BrokerOrderFate> fate;
        try {
            if (auto* lookup = model::capability<model::OrderFateLookup>(*adapter)) fate = lookup->find_order(broker_ref);
        } catch (const std::exception& e) {
            log_->warn("[MULTI-BROKER] {}: no se pudo consultar la orden {}: {}", name, broker_ref, e.what());
            fate.reset();
        }
        if (fate) fate->broker = name;
        fates.emplace_back(name, std::move(fate));
    }
    return fates;
}

}  // namespace tandrel::brokers::multi
