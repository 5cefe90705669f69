#include "safety/account_liquidator.h"

#include <fmt/format.h>

#include "model/capabilities.h"
#include "platform/log.h"
#include "platform/pyformat.h"
#include "platform/text.h"

namespace tandrel::safety {

using namespace std::chrono_literals;

nlohmann::ordered_json LiquidationResult::summary_json() const {
    return {{"phase", phase},
            {"success", success},
            {"positions_closed", positions_closed},
            {"orders_cancelled", orders_cancelled},
            {"method", method}};
}

AccountLiquidator::AccountLiquidator(model::BrokerAdapter& adapter, ErrorCallback on_error)
    : adapter_(adapter),
      on_error_(std::move(on_error)),
      has_emergency_(model::capability<model::EmergencyLiquidator>(adapter) != nullptr),
      log_(platform::get_logger("market_close_manager")) {}

int AccountLiquidator::total_liquidations() const {
    std::lock_guard lock(ledger_mutex_);
    return total_liquidations_;
}

std::optional<LiquidationResult> AccountLiquidator::last_result() const {
    std::lock_guard lock(ledger_mutex_);
    return last_result_;
}

LiquidationResult AccountLiquidator::liquidate(const std::string& phase) {
    LiquidationResult result;
    result.phase = phase;
    result.timestamp = platform::clock().now_utc();
    const std::string phase_upper = platform::upper(phase);
    log_->warn("[LIQUIDATION] === INICIO FASE {} ===", phase_upper);

    reconnect_if_needed(result);
    try {
        if (has_emergency_)
            run_emergency(result);
        else
            run_simple(result);
        {
            std::lock_guard lock(ledger_mutex_);
            ++total_liquidations_;
            last_result_ = result;
        }
        log_->warn("[LIQUIDATION] === FIN FASE {} ===", phase_upper);
        log_->info("[LIQUIDATION] Resultado: {} posiciones, {} órdenes, método: {}", result.positions_closed,
                   result.orders_cancelled, result.method);
    } catch (const std::exception& e) {
        result.errors.emplace_back(e.what());
        log_->error("[LIQUIDATION] Error: {}", e.what());
        if (on_error_) {
            try {
                on_error_(fmt::format("Error en liquidación {}: {}", phase, e.what()));
            } catch (...) {
            }
        }
    }
    return result;
}

void AccountLiquidator::reconnect_if_needed(LiquidationResult& result) {
    try {
        if (adapter_.is_connected()) return;
        log_->warn("[LIQUIDATION] ⚠️ BROKER DESCONECTADO - Intentando reconectar...");
        adapter_.connect();
        platform::clock().sleep_for(3s);
        if (adapter_.is_connected()) {
            log_->info("[LIQUIDATION] ✅ Reconexión exitosa");
        } else {
            log_->error("[LIQUIDATION] ❌ Reconexión FALLIDA - LIQUIDACIÓN PUEDE FALLAR");
            result.errors.emplace_back("Broker desconectado, reconexión fallida");
        }
    } catch (const std::exception& e) {
        log_->error("[LIQUIDATION] Error reconectando: {}", e.what());
        result.errors.push_back(fmt::format("Error reconectando: {}", e.what()));
    }
}

void AccountLiquidator::run_emergency(LiquidationResult& result) {
    log_->info("[LIQUIDATION] Usando cliente EMERGENCY (multi-cliente)");
    auto* liquidator = model::capability<model::EmergencyLiquidator>(adapter_);
    const model::EmergencyLiquidationResult answer = liquidator->emergency_liquidate_all();
    result.orders_cancelled = answer.orders_cancelled;
    result.positions_closed = answer.positions_closed;
    result.errors.insert(result.errors.end(), answer.errors.begin(), answer.errors.end());
    result.success = answer.success;
    result.method = "multi_client";
    if (answer.brokers.empty()) return;
    log_->info("[LIQUIDATION] Detalle por broker:");
    for (const auto& broker : answer.brokers) {
        log_->info("[LIQUIDATION]   {}: {} {} posiciones, {} órdenes", broker.broker,
                   broker.success.value_or(false) ? "✅" : "❌", broker.positions_closed, broker.orders_cancelled);
    }
}

void AccountLiquidator::run_simple(LiquidationResult& result) {
    log_->info("[LIQUIDATION] Usando método simple");
    const int cancelled = cancel_all_orders();
    log_->info("[CANCEL] {} órdenes canceladas", cancelled);
    platform::clock().sleep_for(1s);
    const Closed closed = close_all_positions();
    log_->info("[CLOSE] {} posiciones cerradas | Valor: ${}", closed.positions, platform::pyfmt(closed.value, ",.2f"));
    result.orders_cancelled = cancelled;
    result.positions_closed = closed.positions;
    result.total_value = closed.value;
    result.success = true;
}

}  // namespace tandrel::safety
