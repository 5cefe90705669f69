// The merged positions (each tagged with its broker), the positions of each broker apart, the
// open orders and the status of an order.
#include <cmath>
#include <exception>

#include "brokers/multi/multi_broker_manager.h"
#include "platform/pyformat.h"
#include "platform/text.h"

namespace tandrel::brokers::multi {

// Reads positions and orders from the brokers one by one, logging a broker's failure and going on
// with the others. The merged list comes back even when some brokers could not be read, so
// last_positions_error_ is what tells a partial answer from a full one. Both position methods
// overwrite that flag under mutex_ on each call and try to reconnect a broker that is down; the
// order methods do neither. An order's status is sought first at the broker named in its id, then
// at each connected broker.
std::optional<std::vector<model::Position>> MultiBrokerManager::get_positions() {
    std::vector<model::Position> all;
    bool error = false;
    for (const auto& [name, adapter] : brokers()) {
        bool connected = false;
        try {
            connected = adapter->is_connected();
        } catch (const std::exception& e) {
            log_->error("[MULTI-BROKER] Error verificando conexion de {}: {}", name, e.what());
            error = true;
        }
        if (!connected && !try_reconnect_broker(name, *adapter)) {
            log_->warn("[MULTI-BROKER] {} NO CONECTADO - Omitiendo posiciones", name);
            error = true;
            continue;
        }
        try {
            auto positions = adapter->get_positions();
            // No value means the broker could not say, which marks the read as partial. An empty
            // list is a real answer, no positions, and leaves the error flag alone.
            if (!positions) {
                log_->warn("[MULTI-BROKER] {}: get_positions() devolvio None", name);
                error = true;
                continue;
            }
            if (positions->empty()) {
                log_->debug("[MULTI-BROKER] {}: sin posiciones", name);
                continue;
            }
            log_->info("[MULTI-BROKER] {}: {} posiciones encontradas", name, positions->size());
            for (auto& position : *positions) {
                log_->info("[MULTI-BROKER]   - {}: {} x{} @ ${}", position.symbol,
                           position.quantity > 0 ? "LONG" : "SHORT", model::quantity_text(std::abs(position.quantity)),
                           platform::pyfmt(position.entry_price, ".2f"));
                // The tag is set before the move because the merged list no longer shows where an
                // entry came from. A symbol held at two brokers stays as two entries; nothing is
                // netted.
                position.broker = name;
                all.push_back(std::move(position));
            }
        } catch (const std::exception& e) {
            log_->error("[MULTI-BROKER] Error obteniendo posiciones de {}: {}", name, e.what());
            error = true;
        }
    }
    {
        // The lock covers only the write of the flag, so slow broker calls above do not hold up
        // other users of mutex_.
        std::lock_guard lock(mutex_);
        last_positions_error_ = error;
    }
    log_->info("[MULTI-BROKER] Total posiciones combinadas: {}", all.size());
    return all;
}

// Keeps brokers apart so that a caller can tell unknown from flat: a broker that could not be read
// has an entry with no value, while one without positions has an empty list. The local positions
// passed in are not used.
model::PositionsOfBrokers MultiBrokerManager::get_positions_by_broker(const model::LocalPositions&) {
    model::PositionsOfBrokers result;
    bool error = false;
    for (const auto& [name, adapter] : brokers()) {
        bool connected = false;
        try {
            connected = adapter->is_connected();
        } catch (const std::exception& e) {
            log_->error("[MULTI-BROKER] Error verificando conexion de {}: {}", name, e.what());
        }
        if (!connected && !try_reconnect_broker(name, *adapter)) {
            log_->warn("[MULTI-BROKER] {} desconectado - NO incluido en sync", name);
            result.emplace_back(name, std::nullopt);
            error = true;
            continue;
        }
        try {
            auto positions = adapter->get_positions();
            if (!positions) {
                log_->warn("[MULTI-BROKER] {}: get_positions() devolvio None", name);
                result.emplace_back(name, std::nullopt);
                error = true;
                continue;
            }
            for (auto& position : *positions) position.broker = name;
            result.emplace_back(name, std::move(positions));
        } catch (const std::exception& e) {
            log_->error("[MULTI-BROKER] Error obteniendo posiciones de {}: {}", name, e.what());
            result.emplace_back(name, std::nullopt);
            error = true;
        }
    }
    std::lock_guard lock(mutex_);
    last_positions_error_ = error;
    return result;
}

std::vector<nlohmann::ordered_json> MultiBrokerManager::get_open_orders() {
    std::vector<nlohmann::ordered_json> orders;
    for (const auto& [name, adapter] : brokers()) {
        try {
            // A broker that is down is skipped without a reconnect attempt, so an empty list can
            // also mean that no broker was reachable.
            if (!adapter->is_connected()) continue;
            for (auto& order : adapter->get_open_orders()) {
                // Adds the broker's name to the order's own JSON under _broker, since the merged
                // list has no other mark of origin.
                order["_broker"] = name;
                orders.push_back(std::move(order));
            }
        } catch (const std::exception& e) {
            log_->error("[MULTI-BROKER] Error obteniendo ordenes de {}: {}", name, e.what());
        }
    }
    return orders;
}

model::OrderStatus MultiBrokerManager::get_order_status(const std::string& order_id) {
    // Splits at the first underscore only: ALPHA_12_7 asks broker alpha about order 12_7, so the
    // rest of the id may itself contain underscores.
    const auto separator = order_id.find('_');
    if (separator != std::string::npos) {
        const std::string broker = platform::lower(order_id.substr(0, separator));
        if (auto adapter = get_broker_adapter(broker)) {
            try {
                // The named broker's answer is final, even when it is PENDING. If that broker is
                // unknown, offline or throws, the search below takes over with the full id, prefix
                // included.
                if (adapter->is_connected()) return adapter->get_order_status(order_id.substr(separator + 1));
            } catch (const std::exception& e) {
                log_->error("[MULTI-BROKER] Error obteniendo status en {}: {}", broker, e.what());
            }
        }
    }
    for (const auto& [name, adapter] : brokers()) {
        try {
            if (!adapter->is_connected()) continue;
            const model::OrderStatus status = adapter->get_order_status(order_id);
            // PENDING is treated as no answer here, so the next broker is asked and the first
            // other status wins.
            if (status != model::OrderStatus::PENDING) return status;
        } catch (const std::exception&) {
        }
    }
    // Also the result when no broker knew the order or all of them failed, so PENDING from here
    // does not prove that the order is waiting.
    return model::OrderStatus::PENDING;
}

}  // namespace tandrel::brokers::multi
