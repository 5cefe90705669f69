#include "signals/position_closing.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

#include "model/capabilities.h"
#include "model/order_outcome.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/pyformat.h"
#include "platform/text.h"
#include "signals/broker_reads.h"
#include "signals/opening_sizing.h"
#include "signals/poller_limits.h"

namespace tandrel::signals {
using platform::pyfmt;

namespace {

constexpr const char* kPositionsUnavailable = "Posiciones del broker no disponibles";

std::string close_reason_text(const std::string& reason) {
    if (reason == "STOP_LOSS") return "🛑 STOP LOSS activado por el Master";
    if (reason == "TRAILING_STOP") return "📉 TRAILING STOP activado por el Master";
    if (reason == "TAKE_PROFIT") return "🎯 TAKE PROFIT alcanzado";
    if (reason == "AUTO_CLOSE") return "🔄 Cierre automático del Master";
    return "📋 Cierre: " + reason;
}

// max(1, total x fraction truncated to a whole number)
double partial_quantity(double total, double fraction) {
    const double q = std::trunc(total * fraction);
    return std::isfinite(q) && q > 1.0 ? q : 1.0;
}

double long_total(const std::vector<model::Position>& positions, const std::string& symbol) {
    double total = 0.0;
    for (const auto& p : positions) {
        if (p.symbol == symbol && p.quantity > 0) total += p.quantity;
    }
    return total;
}

double short_total(const std::vector<model::Position>& positions, const std::string& symbol) {
    double total = 0.0;
    for (const auto& p : positions) {
        if (p.symbol == symbol && p.quantity < 0) total += -p.quantity;
    }
    return total;
}

bool is_partial(Action action) {
    return action == Action::sell_partial || action == Action::cover_partial || action == Action::buy_partial_short;
}

const char* side_text(HeldSide side) { return side == HeldSide::long_side ? "LONG" : "SHORT"; }

// Whether a failed close may be sent again at once: never when it may have reached the broker or
// the broker refused it. An adapter that names no failure kind is judged by its text.
bool may_close_again(const model::TradeExecution& execution) {
    if (execution.failure != model::OrderFailure::none) return model::may_send_again(execution.failure);
    return !model::is_order_outcome_unknown(execution.message);
}

bool outcome_unknown(const model::TradeExecution& execution) {
    return execution.failure == model::OrderFailure::outcome_unknown ||
           (execution.failure == model::OrderFailure::none && model::is_order_outcome_unknown(execution.message));
}

SignalExecutionResult failed_close(const std::string& symbol, const std::string& action, double quantity,
                                   std::string reason, model::OrderFailure failure) {
    SignalExecutionResult r = SignalExecutionResult::failed(symbol, action, quantity, std::move(reason));
    r.failure = failure;
    return r;
}

}  // namespace

PositionClosing::PositionClosing(model::BrokerAdapter& broker, OrderRoute& route, PositionBook& book,
                                 std::chrono::milliseconds partial_close_retry_pause)
    : broker_(broker),
      route_(route),
      book_(book),
      partial_close_retry_pause_(partial_close_retry_pause),
      log_(platform::get_logger("signal_poller")) {}

SignalExecutionResult PositionClosing::execute(const PendingSignal& signal, Action action, double available_capital,
                                               double capital_pct) {
    const std::string& symbol = signal.symbol;
    if ((action == Action::sell || action == Action::sell_partial || action == Action::cover_short) &&
        signal.close_reason) {
        const std::string reason_text = close_reason_text(*signal.close_reason);
        log_->info("[CLOSE_REASON] {}: {}", symbol, reason_text);
        const std::string rule = platform::rule();
        std::cout << "\n" << rule << "\n  " << reason_text << " - " << symbol << "\n" << rule << "\n" << std::endl;
    }

    double fraction = signal.close_fraction;
    if (is_partial(action) && fraction >= 1.0) {
        log_->warn("[{}] sell_percentage={} inválido para parcial, usando 0.3333", action_name(action),
                   model::quantity_text(fraction));
        fraction = 0.3333;
    }

    switch (action) {
        case Action::sell:
        case Action::sell_partial:
            return execute_sell(symbol, action, fraction);
        case Action::cover_short:
            return execute_cover_short(symbol);
        case Action::cover_partial:
        case Action::buy_partial_short:
            return execute_cover_short_partial(symbol, fraction);
        case Action::place_limit:
            return execute_place_limit(symbol, signal, available_capital, capital_pct);
        default:
            return execute_close_all();
    }
}

// ---------------------------------------------------------------------------------------------
// Long side

SignalExecutionResult PositionClosing::execute_sell(const std::string& symbol, Action sell_action,
                                                   double sell_percentage) {
    const std::string action(action_name(sell_action));
    try {
        if (sell_action == Action::sell || sell_percentage >= 1.0) {
            std::string read_error;
            const auto positions = read_positions(broker_, &read_error);
            if (!positions) {
                log_->error("[ERROR] Error en _execute_sell: {} ({})", kPositionsUnavailable, read_error);
                return SignalExecutionResult::failed(symbol, action, 0.0, std::string(kPositionsUnavailable));
            }
            if (long_total(*positions, symbol) <= 0.0 && short_total(*positions, symbol) > 0.0) {
                log_->info("[SELL] v2.45: {} no tiene LONG pero sí SHORT — redirigiendo SELL_ALL a cover_short", symbol);
                return execute_cover_short(symbol);
            }
            log_->info("[SELL] v2.18: Cerrando posicion LONG {} usando close_position()", symbol);
            return close_position_all_brokers(symbol, HeldSide::long_side);
        }

        // Partial close of a long.
        std::string read_error;
        const auto positions = read_positions(broker_, &read_error);
        double total = positions ? long_total(*positions, symbol) : 0.0;
        if (total <= 0.0) {
            const double local_qty = book_.quantity(symbol);
            if (local_qty > 0.0) {
                log_->warn("[SELL_PARTIAL] get_positions() devolvio 0 para {} — usando local_positions como fallback "
                           "(qty={})",
                           symbol, model::quantity_text(local_qty));
                total = local_qty;
            } else if (!positions) {
                // Unreadable positions are not "no position": the signal must be tried again.
                log_->error("[ERROR] Error en _execute_sell: {} ({})", kPositionsUnavailable, read_error);
                return SignalExecutionResult::failed(symbol, action, 0.0, std::string(kPositionsUnavailable));
            } else {
                log_->warn("[WARN] No hay posicion LONG abierta para {}", symbol);
                return SignalExecutionResult::failed(symbol, action, 0.0, "No hay posicion LONG abierta");
            }
        }

        const double quantity = partial_quantity(total, sell_percentage);
        log_->info("[SELL_PARTIAL] Vendiendo {}% = {}/{} {}", pyfmt(sell_percentage * 100.0, ".0f"),
                   model::quantity_text(quantity), model::quantity_text(total), symbol);

        const bool partial_closer = model::capability<model::PartialCloser>(broker_) != nullptr;
        std::optional<model::TradeExecution> done;
        std::string last_error;
        model::OrderFailure last_failure = model::OrderFailure::none;
        for (int attempt = 1; attempt <= PARTIAL_CLOSE_ATTEMPTS; ++attempt) {
            const model::TradeExecution execution =
                partial_closer ? route_.close_partial(symbol, sell_percentage, quantity)
                               : route_.close(symbol, quantity, model::OrderAction::SELL, quantity);
            if (execution.success) {
                done = execution;
                break;
            }
            last_error = execution.message;
            last_failure = execution.failure;
            if (!may_close_again(execution)) {
                // A close that may have reached the broker, or that the broker refused, is never
                // sent a second time.
                log_->error("[SELL] Intento {}/{} fallido: {} - no se reintenta ({})", attempt, PARTIAL_CLOSE_ATTEMPTS,
                            last_error, model::order_failure_name(last_failure));
                break;
            }
            if (attempt < PARTIAL_CLOSE_ATTEMPTS) {
                log_->warn("[SELL] Intento {}/{} fallido: {}", attempt, PARTIAL_CLOSE_ATTEMPTS, last_error);
                log_->info("[SELL] Reintentando en 2s...");
                platform::clock().sleep_for(partial_close_retry_pause_);
            } else {
                log_->error("[SELL] Todos los intentos fallidos para {}", symbol);
            }
        }

        if (done) {
            const double exec_price = done->fill_price.value_or(0.0);
            const double filled = done->filled_quantity != 0.0 ? done->filled_quantity : quantity;
            const double remaining = total - filled;
            book_.set_quantity(symbol, remaining);
            log_->info("[SUCCESS] Venta PARCIAL: {} {} @ ${} (quedan {})", model::quantity_text(filled), symbol,
                       pyfmt(exec_price, ".2f"), model::quantity_text(remaining));
            return SignalExecutionResult::succeeded(symbol, action, filled, exec_price);
        }
        if (last_error.empty()) last_error = "Error desconocido en broker";
        return failed_close(symbol, action, quantity, last_error, last_failure);
    } catch (const std::exception& e) {
        log_->error("[ERROR] Error en _execute_sell: {}", e.what());
        return SignalExecutionResult::failed(symbol, action, 0.0, std::string(e.what()));
    }
}

// ---------------------------------------------------------------------------------------------
// Short side

SignalExecutionResult PositionClosing::execute_cover_short(const std::string& symbol) {
    try {
        log_->info("[COVER] v2.18: Cerrando posicion SHORT {} usando close_position()", symbol);
        return close_position_all_brokers(symbol, HeldSide::short_side);
    } catch (const std::exception& e) {
        log_->error("[ERROR] Error en _execute_cover_short: {}", e.what());
        return SignalExecutionResult::failed(symbol, "COVER_SHORT", 0.0, std::string(e.what()));
    }
}

SignalExecutionResult PositionClosing::execute_cover_short_partial(const std::string& symbol, double sell_percentage) {
    const std::string action = "BUY_PARTIAL_SHORT";
    try {
        std::string read_error;
        const auto positions = read_positions(broker_, &read_error);
        if (!positions) {
            log_->error("[ERROR] Error en _execute_cover_short_partial: {} ({})", kPositionsUnavailable, read_error);
            return SignalExecutionResult::failed(symbol, action, 0.0, std::string(kPositionsUnavailable));
        }
        const double total = short_total(*positions, symbol);
        if (total <= 0.0) {
            log_->warn("[COVER_PARTIAL] No hay posicion SHORT abierta para {}", symbol);
            return SignalExecutionResult::failed(symbol, action, 0.0, "No hay posicion SHORT abierta");
        }
        const double quantity = partial_quantity(total, sell_percentage);
        log_->info("[COVER_PARTIAL] Cubriendo {}% = {}/{} {}", pyfmt(sell_percentage * 100.0, ".0f"),
                   model::quantity_text(quantity), model::quantity_text(total), symbol);
        log_->info("[COVER_PARTIAL] v2.39: Usando close_position(qty={}) para evitar hedging MT5",
                   model::quantity_text(quantity));

        const model::TradeExecution execution = route_.close(symbol, quantity, model::OrderAction::BUY, quantity);
        if (execution.success) {
            // A cover that filled in part (the rest cancelled) reports what it bought.
            const double filled = execution.filled_quantity != 0.0 ? execution.filled_quantity : quantity;
            const double remaining = total - filled;
            book_.set_quantity(symbol, -remaining);
            const double exec_price = execution.fill_price.value_or(0.0);
            log_->info("[SUCCESS] Cover parcial SHORT: {} {} @ ${} (quedan -{})", model::quantity_text(filled), symbol,
                       pyfmt(exec_price, ".2f"), model::quantity_text(remaining));
            return SignalExecutionResult::succeeded(symbol, action, filled, exec_price);
        }
        std::string error = execution.message;
        if (error.empty()) error = "Error desconocido en broker";
        return failed_close(symbol, action, quantity, error, execution.failure);
    } catch (const std::exception& e) {
        log_->error("[ERROR] Error en _execute_cover_short_partial: {}", e.what());
        return SignalExecutionResult::failed(symbol, action, 0.0, std::string(e.what()));
    }
}

// ---------------------------------------------------------------------------------------------
// Full close on every broker

SignalExecutionResult PositionClosing::close_position_all_brokers(const std::string& symbol,
                                                                  HeldSide side) {
    const bool is_long = side == HeldSide::long_side;
    const std::string position_type = side_text(side);
    const std::string action = is_long ? "SELL" : "COVER_SHORT";
    try {
        std::string read_error;
        const auto positions = read_positions(broker_, &read_error);
        if (!positions) {
            log_->error("[ERROR] Error en _close_position_all_brokers: {} ({})", kPositionsUnavailable, read_error);
            return SignalExecutionResult::failed(symbol, action, 0.0, std::string(kPositionsUnavailable));
        }
        struct Entry {
            std::string broker;
            double size;
        };
        std::vector<Entry> entries;
        double total = 0.0;
        for (const model::Position& p : *positions) {
            if (p.symbol != symbol) continue;
            if (is_long ? p.quantity > 0 : p.quantity < 0) {
                entries.push_back({p.broker.empty() ? "unknown" : p.broker, std::fabs(p.quantity)});
                total += std::fabs(p.quantity);
            }
        }
        if (total == 0.0) {
            log_->warn("[WARN] No hay posicion {} para {}", position_type, symbol);
            return SignalExecutionResult::failed(symbol, action, 0.0, "No hay posicion " + position_type + " para cerrar");
        }
        log_->info("[CLOSE] Encontradas {} posiciones de {}:", entries.size(), symbol);
        for (const Entry& e : entries) {
            log_->info("[CLOSE]   - {}: {} x{}", e.broker, position_type, model::quantity_text(e.size));
        }
        log_->info("[CLOSE] Llamando broker.close_position({})...", symbol);

        const model::TradeExecution execution =
            route_.close(symbol, std::nullopt, is_long ? model::OrderAction::SELL : model::OrderAction::BUY, total);
        if (execution.success) {
            const double filled = execution.filled_quantity != 0.0 ? execution.filled_quantity : total;
            // A close that filled in part (the rest cancelled) leaves the rest held.
            const double remaining = std::max(0.0, total - filled);
            book_.set_quantity(symbol, is_long ? remaining : -remaining);
            if (!is_long) shorts_closed_.fetch_add(1);
            const double exec_price = execution.fill_price.value_or(0.0);
            log_->info("[SUCCESS] Posicion {} cerrada: {} {} @ ${}", position_type, model::quantity_text(filled), symbol,
                       pyfmt(exec_price, ".2f"));
            return SignalExecutionResult::succeeded(symbol, action, filled, exec_price);
        }
        log_->error("[ERROR] close_position fallido: {}", execution.message);
        return failed_close(symbol, action, total, "close_position fallido: " + execution.message, execution.failure);
    } catch (const std::exception& e) {
        log_->error("[ERROR] Error en _close_position_all_brokers: {}", e.what());
        return SignalExecutionResult::failed(symbol, action, 0.0, std::string(e.what()));
    }
}

// ---------------------------------------------------------------------------------------------
// Limit orders

SignalExecutionResult PositionClosing::execute_place_limit(const std::string& symbol, const PendingSignal& signal,
                                                        double available_capital, double capital_pct) {
    const std::string action = "PLACE_LIMIT";
    try {
        const double limit_price = signal.limit_price.value_or(0.0);
        const std::string& side = signal.limit_side;
        double quantity = signal.quantity;
        const double kelly_fraction = signal.kelly_or_default();

        if (!(limit_price > 0.0)) {
            const std::string shown = model::quantity_text(limit_price);
            log_->warn("[WARN] {}: limit_price invalido: {}", symbol, shown);
            return SignalExecutionResult::failed(symbol, action, 0.0, "limit_price invalido: " + shown);
        }
        std::string quantity_text = model::quantity_text(quantity);
        if (!(quantity > 0.0)) {
            const OpeningSize size = size_opening(available_capital, capital_pct, kelly_fraction, limit_price);
            log_sizing(*log_, "[LIMIT]", available_capital, capital_pct, size, std::nullopt);
            quantity = size.quantity.value;
            quantity_text = size.quantity.text();
        }
        if (!(quantity > 0.0) || !std::isfinite(quantity)) {
            log_->warn("[WARN] Capital insuficiente para orden limite en {}", symbol);
            return SignalExecutionResult::failed(symbol, action, 0.0, "Capital insuficiente para orden limite");
        }

        if (quantity > MAX_ORDER_QUANTITY) {
            log_->warn("[WARN] {}: cantidad {} fuera de rango - no se envia la orden", symbol, quantity_text);
            return SignalExecutionResult::failed(symbol, action, 0.0, std::string(kOrderSizeInvalid) + ": " + quantity_text);
        }
        log_->info("[LIMIT]  Colocando orden limite: {} {} {} @ ${}", side, quantity_text, symbol,
                   pyfmt(limit_price, ".2f"));
        const model::OrderResult order = route_.place(symbol, side, quantity, "LIMIT", limit_price, {});
        if (order.succeeded()) {
            const std::optional<double> exec_price =
                order.fill_price.present() ? order.fill_price.as_optional() : std::optional<double>(limit_price);
            log_->info("[SUCCESS]  Orden limite colocada: {} {} {} @ ${}", side, quantity_text, symbol,
                       pyfmt(limit_price, ".2f"));
            // Filled in part and the rest cancelled: what was bought or sold is the execution.
            const double filled = order.filled_quantity.value_or(0.0);
            const bool in_part = order.status.value_or("") == model::to_text(model::OrderStatus::PARTIALLY_FILLED);
            SignalExecutionResult r =
                SignalExecutionResult::succeeded(symbol, action, in_part && filled > 0.0 ? filled : quantity, exec_price);
            r.commission = order.commission.value_or(0.0);
            return r;
        }
        std::string error = order.error.value_or("");
        if (error.empty()) error = "Error colocando orden limite";
        return failed_close(symbol, action, quantity, error, order.failure);
    } catch (const std::exception& e) {
        log_->error("[ERROR] Error en _execute_place_limit: {}", e.what());
        return SignalExecutionResult::failed(symbol, action, 0.0, std::string(e.what()));
    }
}

// ---------------------------------------------------------------------------------------------
// Close everything

SignalExecutionResult PositionClosing::execute_close_all() {
    const std::string all = "__ALL__";
    try {
        log_->info("[CLOSE_ALL] Iniciando cierre de todas las posiciones...");
        std::string read_error;
        const auto positions = read_positions(broker_, &read_error);
        if (!positions) {
            // Unreadable is not "nothing open": the close-all must run again at the next poll.
            log_->error("[CLOSE_ALL] Error crítico: {} ({})", kPositionsUnavailable, read_error);
            return SignalExecutionResult::failed(all, "CLOSE_ALL", 0.0,
                                                 std::string("Error en close_all: ") + kPositionsUnavailable);
        }
        if (positions->empty()) {
            log_->info("[CLOSE_ALL] No hay posiciones abiertas");
            return SignalExecutionResult::succeeded(all, "CLOSE_ALL", 0.0, std::nullopt);
        }
        int closed_count = 0;
        int failed_count = 0;
        bool any_outcome_unknown = false;
        double last_price = 0.0;
        double total_commission = 0.0;
        for (const model::Position& p : *positions) {
            if (p.symbol.empty() || p.quantity == 0.0) continue;
            try {
                log_->info("[CLOSE_ALL] Cerrando {}: {} acciones", p.symbol, model::quantity_text(std::fabs(p.quantity)));
                const model::TradeExecution execution =
                    route_.close(p.symbol, std::nullopt, p.quantity > 0 ? model::OrderAction::SELL : model::OrderAction::BUY,
                                 std::fabs(p.quantity));
                if (execution.success) {
                    ++closed_count;
                    last_price = execution.fill_price.value_or(0.0);
                    total_commission += execution.commission;
                    book_.set_quantity(p.symbol, 0.0);
                    log_->info("[CLOSE_ALL] ✅ {} cerrado @ ${}", p.symbol, pyfmt(last_price, ".2f"));
                } else {
                    ++failed_count;
                    any_outcome_unknown = any_outcome_unknown || outcome_unknown(execution);
                    log_->error("[CLOSE_ALL] ❌ {} falló: {}", p.symbol, execution.message);
                }
            } catch (const std::exception& e) {
                ++failed_count;
                log_->error("[CLOSE_ALL] Error cerrando {}: {}", p.symbol, e.what());
            }
        }
        log_->info("[CLOSE_ALL] Completado: {} cerradas, {} fallidas", closed_count, failed_count);
        SignalExecutionResult r;
        r.success = closed_count > 0;
        r.symbol = all;
        r.action = "CLOSE_ALL";
        r.quantity = closed_count;
        if (closed_count > 0) r.execution_price = last_price;
        r.commission = total_commission;
        // Nothing closed, and some close may still have reached the broker: the close-all is not
        // sent again.
        if (closed_count == 0 && any_outcome_unknown) r.failure = model::OrderFailure::outcome_unknown;
        return r;
    } catch (const std::exception& e) {
        log_->error("[CLOSE_ALL] Error crítico: {}", e.what());
        return SignalExecutionResult::failed(all, "CLOSE_ALL", 0.0, std::string("Error en close_all: ") + e.what());
    }
}

}  // namespace tandrel::signals
