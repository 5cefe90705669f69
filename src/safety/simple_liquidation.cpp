// The simple liquidation of AccountLiquidator, for an adapter without an emergency liquidation
// of its own: cancel every open order, then close every open position.
#include <cmath>

#include <fmt/format.h>

#include "model/capabilities.h"
#include "platform/pyformat.h"
#include "safety/account_liquidator.h"

namespace tandrel::safety {
namespace {

using namespace std::chrono_literals;

constexpr int kPositionReadAttempts = 3;

// The first of order_id, id and orderId that the order carries, as text.
std::optional<std::string> order_id_of(const nlohmann::ordered_json& order) {
    if (!order.is_object()) return std::nullopt;
    for (const char* key : {"order_id", "id", "orderId"}) {
        auto it = order.find(key);
        if (it == order.end() || it->is_null()) continue;
        if (it->is_string()) return it->get<std::string>();
        if (it->is_number()) return it->dump();
    }
    return std::nullopt;
}

std::string symbol_of(const nlohmann::ordered_json& order) {
    if (!order.is_object()) return "";
    auto it = order.find("symbol");
    return it != order.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

int AccountLiquidator::cancel_all_orders() {
    if (auto* canceller = model::capability<model::OrderCanceller>(adapter_)) return canceller->cancel_all_orders();

    std::vector<nlohmann::ordered_json> orders;
    try {
        orders = adapter_.get_open_orders();
    } catch (const std::exception&) {
        orders.clear();
    }
    int cancelled = 0;
    for (const auto& order : orders) {
        try {
            const auto id = order_id_of(order);
            if (!id) continue;
            adapter_.cancel_order(*id);
            ++cancelled;
            log_->debug("[CANCEL] Orden {} cancelada ({})", *id, symbol_of(order));
        } catch (const std::exception& e) {
            log_->error("Error cancelando orden: {}", e.what());
        }
    }
    return cancelled;
}

std::optional<std::vector<model::Position>> AccountLiquidator::read_open_positions() {
    try {
        if (!adapter_.is_connected()) {
            log_->warn("[POSITIONS] ⚠️ Broker NO CONECTADO - No se pueden obtener posiciones");
            return std::nullopt;
        }
        auto positions = adapter_.get_positions();
        if (!positions) {
            log_->warn("[POSITIONS] ⚠️ get_positions() devolvió None");
            return std::nullopt;
        }
        std::vector<model::Position> open;
        for (auto& position : *positions)
            if (position.quantity != 0.0) open.push_back(std::move(position));
        log_->info("[POSITIONS] Obtenidas {} posiciones abiertas", open.size());
        return open;
    } catch (const std::exception& e) {
        log_->error("[POSITIONS] Error obteniendo posiciones: {}", e.what());
        return std::nullopt;
    }
}

AccountLiquidator::Closed AccountLiquidator::close_all_positions() {
    std::optional<std::vector<model::Position>> positions;
    for (int attempt = 1; attempt <= kPositionReadAttempts; ++attempt) {
        positions = read_open_positions();
        if (positions) break;
        if (attempt == kPositionReadAttempts) break;
        log_->warn("[CLOSE] Intento {}/{} fallido obteniendo posiciones", attempt, kPositionReadAttempts);
        try {
            log_->info("[CLOSE] Intentando connect()...");
            adapter_.connect();
            platform::clock().sleep_for(2s);
        } catch (const std::exception& e) {
            log_->error("[CLOSE] Error reconectando: {}", e.what());
            platform::clock().sleep_for(1s);
        }
    }
    if (!positions) {
        log_->error("[CLOSE] ⚠️ NO SE PUDIERON OBTENER POSICIONES DESPUÉS DE REINTENTOS");
        log_->error("[CLOSE] ⚠️ POSIBLE DESCONEXIÓN DEL BROKER - VERIFICAR MANUALMENTE");
        return {};
    }
    if (positions->empty()) {
        log_->info("[CLOSE] No hay posiciones abiertas para cerrar");
        return {};
    }

    log_->info("[CLOSE] 🔄 Cerrando {} posiciones...", positions->size());
    Closed closed;
    for (const auto& position : *positions) {
        try {
            if (position.symbol.empty() || position.quantity == 0.0) continue;
            const char* action = position.quantity > 0 ? "SELL" : "BUY";
            const double close_qty = std::fabs(position.quantity);
            log_->info("[CLOSE] Cerrando {}: {} {} acciones", position.symbol, action, model::quantity_text(close_qty));
            // The whole position by symbol: also right on MT5 hedging accounts.
            log_->info("[CLOSE] Usando close_position() para {} (soporta MT5 hedging)", position.symbol);
            const model::TradeExecution execution = adapter_.close_position(position.symbol);
            if (execution.success) {
                const double price = execution.fill_price.value_or(position.entry_price);
                ++closed.positions;
                closed.value += close_qty * price;
                log_->info("[CLOSE] ✅ {} cerrado @ ${}", position.symbol, platform::pyfmt(price, ".2f"));
            } else {
                log_->error("[CLOSE] ❌ Error cerrando {}: {}", position.symbol, execution.message);
            }
        } catch (const std::exception& e) {
            log_->error("[CLOSE] ❌ Error cerrando posición: {}", e.what());
        }
    }
    return closed;
}

}  // namespace tandrel::safety
