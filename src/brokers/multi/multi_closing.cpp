// Closing: each broker closes what it holds (never split by capital), partial closes take the
// fraction of each broker's own position, close-all, and the cancels routed by broker prefix.
// All on the caller's thread, one broker after the other.
#include <cmath>
#include <exception>

#include "brokers/multi/multi_broker_manager.h"
#include "brokers/multi/multi_combine.h"
#include "platform/text.h"

namespace tandrel::brokers::multi {
namespace {

// The reference is used when there is one and the adapter offers ReferencedOrders. Otherwise the
// close goes out by symbol alone and the reference is dropped without a message.
model::TradeExecution close_on(model::BrokerAdapter& adapter, const std::string& symbol,
                               std::optional<double> quantity, const std::string& broker_ref) {
    if (!broker_ref.empty()) {
        if (auto* referenced = model::capability<model::ReferencedOrders>(adapter)) {
            return referenced->close_position_ref(symbol, quantity, broker_ref);
        }
    }
    return adapter.close_position(symbol, quantity);
}

// The pointer leads into the caller's vector, so that vector must stay alive while the result is
// used. If a symbol is listed twice, the first entry wins.
const model::Position* held(const std::vector<model::Position>& positions, const std::string& symbol) {
    for (const auto& position : positions) {
        if (position.symbol == symbol) return &position;
    }
    return nullptr;
}

// Nothing held anywhere: why. A broker that could not be asked makes it worth asking again.
model::TradeExecution nothing_held(std::string message, bool unread, bool disconnected) {
    // An unread broker outranks a disconnected one: with one of each the kind is temporary. When
    // every broker was read and none holds the symbol, the request itself is invalid.
    const model::OrderFailure failure = unread         ? model::OrderFailure::temporary
                                        : disconnected ? model::OrderFailure::not_connected
                                                       : model::OrderFailure::invalid_request;
    return rejected_execution(std::move(message), failure);
}

// Why no broker closed anything, gathered broker by broker.
struct CloseScan {
    // Both flags are only ever raised during a scan, and they matter only if no broker was sent a
    // close.
    bool unread = false;
    bool disconnected = false;
};

// The positions a broker closes from, or none: not connected, or not readable (error_text, the
// broker's error line, is logged with the reason).
std::optional<std::vector<model::Position>> positions_to_close(model::BrokerAdapter& adapter, bool connected,
                                                               const std::string& error_text, spdlog::logger& log,
                                                               CloseScan& scan) {
    if (!connected) {
        scan.disconnected = true;
        return std::nullopt;
    }
    try {
        auto positions = adapter.get_positions();
        // A missing result means the positions could not be read, while an empty list means the
        // broker holds nothing. Only the former raises unread.
        if (!positions) scan.unread = true;
        return positions;
    } catch (const std::exception& e) {
        log.error("[MULTI-BROKER] {}: {}", error_text, e.what());
        scan.unread = true;
        return std::nullopt;
    }
}

}  // namespace

model::TradeExecution MultiBrokerManager::close_position(const std::string& symbol, std::optional<double> quantity) {
    return close_on_brokers(symbol, quantity, {});
}

model::TradeExecution MultiBrokerManager::close_position_ref(const std::string& symbol,
                                                             std::optional<double> quantity,
                                                             const std::string& broker_ref) {
    return close_on_brokers(symbol, quantity, broker_ref);
}

// The fraction applies to each broker's own position, so brokers holding different amounts close
// different quantities.
model::TradeExecution MultiBrokerManager::close_position_partial(const std::string& symbol, double fraction) {
    return close_partial_on_brokers(symbol, fraction, {});
}

model::TradeExecution MultiBrokerManager::close_position_partial_ref(const std::string& symbol, double fraction,
                                                                     const std::string& broker_ref) {
    return close_partial_on_brokers(symbol, fraction, broker_ref);
}

// Asks the brokers one by one and sends a close only to those that are connected, readable and
// hold the symbol. Each attempt adds one entry to executions, whether it succeeds, is refused or
// throws, and combine_executions merges them. Brokers passed over leave no entry, just a flag in
// scan where they could not be asked.
model::TradeExecution MultiBrokerManager::close_on_brokers(const std::string& symbol, std::optional<double> quantity,
                                                           const std::string& broker_ref) {
    BrokerExecutions executions;
    CloseScan scan;
    for (const auto& [name, adapter] : brokers()) {
        const std::string error_text = "Error cerrando " + symbol + " en " + name;
        // reports_connected turns an exception from the connection check into false, so a broker
        // that fails there is counted as disconnected and the loop goes on.
        const auto positions = positions_to_close(*adapter, reports_connected(name, *adapter), error_text, *log_, scan);
        if (!positions || held(*positions, symbol) == nullptr) continue;
        try {
            // The quantity is passed on unchanged to each holder: with 10 requested and two
            // brokers holding the symbol, each is asked to close 10.
            model::TradeExecution execution = close_on(*adapter, symbol, quantity, broker_ref);
            if (execution.success) {
                log_->info("[MULTI-BROKER] ✅ {}: {} cerrado OK", name, symbol);
            } else {
                log_->warn("[MULTI-BROKER] ⚠️ {}: {} cierre fallido: {}", name, symbol, execution.message);
            }
            executions.emplace_back(name, std::move(execution));
        } catch (const std::exception& e) {
            // The close may have left before the error: that broker's part is of unknown outcome.
            log_->error("[MULTI-BROKER] {}: {}", error_text, e.what());
            executions.emplace_back(name, rejected_execution(error_text + ": " + e.what(),
                                                             model::OrderFailure::outcome_unknown));
        }
    }
    // Empty means that no close was attempted. After a single attempt, even one that failed, the
    // answer comes from the executions and the scan flags are ignored.
    if (executions.empty()) {
        return nothing_held("No se encontro posicion " + symbol + " en ningun broker", scan.unread, scan.disconnected);
    }
    return combine_executions(executions, log_);
}

// Follows the same path as close_on_brokers, but works out a quantity for each broker from what
// that broker holds. With a fraction of 0.5 and holdings of 100 and 40, the fraction is applied to
// 100 for one broker and to 40 for the other.
model::TradeExecution MultiBrokerManager::close_partial_on_brokers(const std::string& symbol, double fraction,
                                                                   const std::string& broker_ref) {
    BrokerExecutions executions;
    CloseScan scan;
    for (const auto& [name, adapter] : brokers()) {
        const std::string error_text = "Error en cierre parcial de " + symbol + " en " + name;
        const auto positions = positions_to_close(*adapter, reports_connected(name, *adapter), error_text, *log_, scan);
        if (!positions) continue;
        const model::Position* position = held(*positions, symbol);
        // A position listed with quantity zero is treated like no position, so it adds no
        // execution to the combined result.
        if (position == nullptr || position->quantity == 0) {
            log_->info("[MULTI-BROKER] {}: sin posicion en {}, omitido del cierre parcial", name, symbol);
            continue;
        }
        // The magnitude is used, so a position held as -40 is sized as 40 and the quantity sent is
        // positive.
        const double held_quantity = std::abs(position->quantity);
        const double broker_quantity = partial_close_quantity(held_quantity, fraction);
        // Written as a negated test so that NaN is skipped as well; a plain "<= 0" would let it
        // through to the broker.
        if (!(broker_quantity > 0)) {
            // Less than one unit held: a whole-unit partial close has nothing to take.
            log_->info("[MULTI-BROKER] {}: sin posicion en {}, omitido del cierre parcial", name, symbol);
            continue;
        }
        try {
            model::TradeExecution execution = close_on(*adapter, symbol, broker_quantity, broker_ref);
            if (execution.success) {
                log_->info("[MULTI-BROKER] ✅ {}: {} parcial {}/{} cerrado OK", name, symbol,
                           model::quantity_text(broker_quantity), model::quantity_text(held_quantity));
            } else {
                log_->warn("[MULTI-BROKER] ⚠️ {}: {} cierre parcial fallido: {}", name, symbol, execution.message);
            }
            executions.emplace_back(name, std::move(execution));
        } catch (const std::exception& e) {
            log_->error("[MULTI-BROKER] {}: {}", error_text, e.what());
            // The throw is recorded as an execution rather than dropped. Otherwise, if this was
            // the only holder, the caller would be told that no position was found although a
            // close may already be under way.
            executions.emplace_back(name, rejected_execution(error_text + ": " + e.what(),
                                                             model::OrderFailure::outcome_unknown));
        }
    }
    if (executions.empty()) {
        return nothing_held("No se encontro posicion " + symbol + " en ningun broker (parcial)", scan.unread,
                            scan.disconnected);
    }
    return combine_executions(executions, log_);
}

// Yields one entry for each broker that reports itself connected; the others are left out of the
// result. Each position is closed by symbol with no quantity, and its outcome is stored separately
// instead of being combined.
CloseAllResult MultiBrokerManager::close_all_positions() {
    CloseAllResult result;
    for (const auto& [name, adapter] : brokers()) {
        if (!reports_connected(name, *adapter)) continue;
        BrokerCloseAll entry;
        entry.broker = name;
        try {
            const auto positions = adapter->get_positions();
            for (const auto& position : positions.value_or(std::vector<model::Position>{})) {
                const model::TradeExecution execution = adapter->close_position(position.symbol);
                entry.positions.push_back({position.symbol, execution.success, execution.message});
            }
        } catch (const std::exception& e) {
            // A throw ends the work on this broker only. Outcomes gathered before it stay in the
            // entry beside the error text, the broker's remaining positions are not tried, and the
            // next broker still gets its turn.
            log_->error("[MULTI-BROKER] Error cerrando posiciones en {}: {}", name, e.what());
            entry.error = e.what();
        }
        result.push_back(std::move(entry));
    }
    return result;
}

// Splits at the first underscore: "IBKR_17" cancels "17" on ibkr, and "mt5_88_1" cancels "88_1" on
// mt5. An id without an underscore, or whose prefix names no connected broker in the table, is
// offered whole to the brokers in turn until one accepts it.
bool MultiBrokerManager::cancel_order(const std::string& order_id) {
    const auto separator = order_id.find('_');
    if (separator != std::string::npos) {
        const std::string broker = platform::lower(order_id.substr(0, separator));
        if (auto adapter = get_broker_adapter(broker); adapter && reports_connected(broker, *adapter)) {
            try {
                // Once the prefix has picked a connected broker, its answer is final. A refusal or
                // an exception returns false without trying the id elsewhere, where the same
                // number could belong to another order.
                return adapter->cancel_order(order_id.substr(separator + 1));
            } catch (const std::exception& e) {
                log_->error("[MULTI-BROKER] Error cancelando en {}: {}", broker, e.what());
                return false;
            }
        }
    }
    for (const auto& [name, adapter] : brokers()) {
        try {
            // An exception here counts as a refusal, so the search moves on to the next broker.
            if (adapter->is_connected() && adapter->cancel_order(order_id)) return true;
        } catch (const std::exception&) {
        }
    }
    return false;
}

int MultiBrokerManager::cancel_all_orders() {
    log_->warn("[MULTI-BROKER] [STOP] CANCEL ALL ORDERS en todos los brokers");
    int total = 0;
    for (const auto& [name, adapter] : brokers()) {
        if (!reports_connected(name, *adapter)) continue;
        try {
            // A broker that can cancel everything in one call is preferred; the continue below
            // then skips the order-by-order path, so its orders are not counted twice.
            if (auto* canceller = model::capability<model::OrderCanceller>(*adapter)) {
                const int cancelled = canceller->cancel_all_orders();
                if (cancelled > 0) {
                    total += cancelled;
                    log_->info("[MULTI-BROKER] [OK] {}: {} ordenes canceladas", name, cancelled);
                }
                continue;
            }
            const auto orders = adapter->get_open_orders();
            int count = 0;
            for (const auto& order : orders) {
                const std::string id = order.contains("order_id") ? order["order_id"].dump() : "";
                // A text id is taken with get, since dump() would wrap it in quotation marks. A
                // numeric id such as 17 uses the dumped form "17". An order without an id gives an
                // empty text and is skipped.
                const std::string plain = order.contains("order_id") && order["order_id"].is_string()
                                              ? order["order_id"].get<std::string>()
                                              : id;
                if (!plain.empty() && adapter->cancel_order(plain)) ++count;
            }
            total += count;
            // The count covers accepted cancels only, so the line can report 0 when orders were
            // open but each cancel was refused.
            if (!orders.empty()) log_->info("[MULTI-BROKER] [OK] {}: {} ordenes procesadas", name, count);
        } catch (const std::exception& e) {
            log_->error("[MULTI-BROKER] [ERROR] Error cancelando ordenes en {}: {}", name, e.what());
        }
    }
    log_->warn("[MULTI-BROKER] [STOP] CANCEL ALL ORDERS completado: {} total", total);
    return total;
}

}  // namespace tandrel::brokers::multi
