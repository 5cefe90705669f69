// The dispatch of every executed signal, and the opening of long and short positions: what the
// signal means given the positions held, the sizing price, the size, the order and its slippage.
#include "signals/open_positions.h"

#include <cmath>

#include "model/capabilities.h"
#include "platform/pyformat.h"
#include "signals/action_map.h"
#include "signals/poller_limits.h"
#include "signals/signal_poller.h"
#include "signals/sizing_inputs.h"

namespace tandrel::signals {
using platform::pyfmt;

// ---------------------------------------------------------------------------------------------
// Arithmetic

OpeningSize size_opening(double available_capital, double capital_pct, double kelly_fraction, double price) {
    OpeningSize s;
    s.fractional = model::is_fractional_mode(available_capital);
    if (capital_pct > 0.0) {
        s.by_capital_pct = true;
        s.capital_to_use = available_capital * capital_pct;
    } else {
        s.max_position = available_capital * MAX_POSITION_PCT;
        s.capital_to_use = s.max_position * kelly_fraction;
    }
    if (!std::isfinite(s.capital_to_use) || !std::isfinite(price)) {
        s.quantity = model::DesiredQuantity{0.0, s.fractional};
        return s;
    }
    s.quantity = model::calculate_desired_quantity(s.capital_to_use, price, s.fractional);
    if (!std::isfinite(s.quantity.value)) s.quantity.value = 0.0;
    return s;
}

std::optional<double> resolve_sizing_price(const std::string& symbol, std::optional<double> broker_price,
                                           std::optional<double> master_price, const std::string& action,
                                           spdlog::logger& log) {
    const bool have_b = broker_price && *broker_price > 0.0;
    const bool have_m = master_price && *master_price > 0.0;
    if (have_b && have_m) {
        const double b = *broker_price;
        const double m = *master_price;
        const double drift = std::fabs(b - m) / m;
        if (drift <= MAX_PRICE_DRIFT_PCT) {
            log.info("[PRICE] [{}] Broker: ${} (diff {} vs Master ${})", action, pyfmt(b, ".2f"), pyfmt(drift, ".2%"),
                     pyfmt(m, ".2f"));
            return b;
        }
        log.warn(
            "[PRICE] [{}] DESVIO: broker ${} difiere {} del Master ${} (maximo 0.50%) -> se usa el precio del MASTER "
            "para el sizing. El gate por broker (0.15%) decidira pata a pata quien ejecuta. v2.55 — familia OKTA 20.07 "
            "/ DDOG 03.08 / PLTR 05.08",
            action, pyfmt(b, ".2f"), pyfmt(drift, ".2%"), pyfmt(m, ".2f"));
        return m;
    }
    if (have_b) {
        log.info("[PRICE] [{}] Broker: ${}", action, pyfmt(*broker_price, ".2f"));
        return broker_price;
    }
    if (have_m) {
        log.warn("[PRICE] [{}] Broker sin respuesta → FALLBACK Master: ${}", action, pyfmt(*master_price, ".2f"));
        return master_price;
    }
    log.error("[PRICE] [{}] ❌ SIN PRECIO: broker no responde y Master no envió precio para {}", action, symbol);
    return std::nullopt;
}

double calc_slippage(const std::string& symbol, const std::string& action, std::optional<double> reference_price,
                     const model::OrderResult& result, spdlog::logger& log) {
    try {
        if (!reference_price || !(*reference_price > 0.0)) return 0.0;
        const double ref = *reference_price;
        const bool buy_side = action == "BUY" || action == "COVER" || action == "COVER_SHORT";
        auto slip_of = [&](double fill) { return buy_side ? fill - ref : ref - fill; };
        auto round6 = [](double x) { return std::round(x * 1e6) / 1e6; };

        const std::vector<model::BrokerFill>* fills = result.fills_by_broker.get();
        if (!fills || fills->empty()) {
            const double fill = result.fill_price.value_or(0.0);
            if (!(fill > 0.0)) return 0.0;
            const double slip = slip_of(fill);
            log.info("[SLIPPAGE] {} {}: ${}/acc ({}) | fill ${} vs referencia ${}", symbol, action,
                     pyfmt(slip, "+.4f"), pyfmt(slip / ref, "+.3%"), pyfmt(fill, ".2f"), pyfmt(ref, ".2f"));
            return round6(slip);
        }

        double total_qty = 0.0;
        double total_cost = 0.0;
        for (const model::BrokerFill& f : *fills) {
            const double fp = f.fill_price.value_or(0.0);
            const double q = f.quantity;
            if (!f.success || !(fp > 0.0) || !(q > 0.0)) continue;
            const double s = slip_of(fp);
            const double pct = s / ref;
            const double cost = s * q;
            total_qty += q;
            total_cost += cost;
            if (std::fabs(pct) > MAX_BROKER_DEVIATION_PCT) {
                log.warn("[SLIPPAGE] ⚠️ {} {} | {}: ${} vs referencia ${} = {} (limite 0.15%) -> coste ${} en {} acc. "
                         "FEED SOSPECHOSO — familia DDOG 03.08.2026",
                         symbol, action, to_upper_ascii(f.broker), pyfmt(fp, ".2f"), pyfmt(ref, ".2f"),
                         pyfmt(pct, "+.3%"), pyfmt(cost, "+.2f"), pyfmt(q, ".0f"));
            } else {
                log.info("[SLIPPAGE] {} {} | {}: ${} ({}) x {} acc = ${}", symbol, action, to_upper_ascii(f.broker),
                         pyfmt(fp, ".2f"), pyfmt(pct, "+.3%"), pyfmt(q, ".0f"), pyfmt(cost, "+.2f"));
            }
        }
        if (total_qty == 0.0) return 0.0;
        const double average = total_cost / total_qty;
        log.info("[SLIPPAGE] {} {} TOTAL: ${} ({}/acc, {}) sobre {} acciones", symbol, action, pyfmt(total_cost, "+.2f"),
                 pyfmt(average, "+.4f"), pyfmt(average / ref, "+.3%"), pyfmt(total_qty, ".0f"));
        return round6(average);
    } catch (const std::exception& e) {
        log.debug("[SLIPPAGE] {}: error calculando slippage ({})", symbol, e.what());
        return 0.0;
    }
}

// ---------------------------------------------------------------------------------------------
// Dispatch

namespace {
bool needs_symbol_to_open(const std::string& action) {
    return action == "BUY" || action == "BUY_INCREASE" || action == "SHORT" || action == "PLACE_LIMIT";
}

struct HeldSides {
    double long_qty = 0.0;
    double short_qty = 0.0;  // size of the negative quantities
};

HeldSides held_sides(const std::vector<model::Position>& positions, const std::string& symbol) {
    HeldSides h;
    for (const model::Position& p : positions) {
        if (p.symbol != symbol) continue;
        if (p.quantity > 0) h.long_qty += p.quantity;
        if (p.quantity < 0) h.short_qty += -p.quantity;
    }
    return h;
}

std::string sizing_suffix(const OpeningSize& size) { return size.fractional ? " (modo fraccionario)" : ""; }
}  // namespace

SignalExecutionResult SignalPoller::execute_signal(const PendingSignal& signal, const std::string& action) {
    const std::string& symbol = signal.symbol;
    try {
        const double kelly_fraction = signal.kelly_or_default();
        const std::optional<double> signal_price = signal.master_price;
        if (signal_price && *signal_price > 0.0) {
            log_->info("[SIGNAL] [OK] Precio fallback disponible: ${}", pyfmt(*signal_price, ".2f"));
        } else {
            log_->warn("[SIGNAL] [WARN] SIN PRECIO FALLBACK - si broker falla, senal fallara");
        }

        // An order for no instrument makes no sense; the broker would get an empty ticker.
        if (needs_symbol_to_open(action) && symbol.empty()) {
            log_->warn("[WARN] Senal sin simbolo para {} - no se ejecuta", action);
            return SignalExecutionResult::failed(symbol, action, 0.0, "Simbolo invalido: vacio");
        }
        // Before any broker call: a reversal would otherwise close a position for a signal
        // whose size is refused.
        if (const std::optional<std::string> invalid = invalid_sizing_input(signal, action)) {
            log_->warn("[WARN] {}: {} - no se envia la orden", signal.symbol_for_log(), *invalid);
            return SignalExecutionResult::failed(symbol, action, 0.0, *invalid);
        }

        const std::optional<model::AccountInfo> account = read_account_info();
        if (!account) {
            log_->error(" No se pudo obtener account_info para {}", signal.symbol_for_log());
            return SignalExecutionResult::failed(symbol, action, 0.0, "Account info no disponible");
        }
        const double available_capital = account->balance == 0.0 ? account->buying_power : account->balance;
        log_->info("[SIGNAL] Capital real (balance): ${} | buying_power: ${}", pyfmt(available_capital, ",.0f"),
                   pyfmt(account->buying_power, ",.0f"));

        const double capital_pct = signal.capital_pct;
        if (capital_pct > 0.0) log_->info("[SIGNAL] capital_pct del Master: {}", pyfmt(capital_pct, ".4%"));

        if (action == "BUY" || action == "BUY_INCREASE") {
            return execute_buy(symbol, kelly_fraction, available_capital, signal_price, capital_pct, signal.entry_stop);
        }
        if (action == "SHORT") {
            return execute_short(symbol, kelly_fraction, available_capital, signal_price, capital_pct,
                                 signal.entry_stop);
        }
        if (action == "SELL" || action == "SELL_PARTIAL" || action == "COVER_SHORT" || action == "COVER_PARTIAL" ||
            action == "BUY_PARTIAL_SHORT" || action == "PLACE_LIMIT" || action == "CLOSE_ALL") {
            return dispatch_close(signal, action, available_capital, capital_pct);
        }
        if (action == "SKIP_STOP_UPDATE") {
            log_->info("[SKIP] {}: Señal stop/trailing ignorada (gestionada por Master)", signal.symbol_for_log());
            return SignalExecutionResult::succeeded(symbol, signal.action_type, 0.0, std::nullopt);
        }
        log_->warn("[WARN] Accion desconocida: {} (original: {})", action, signal.action_raw);
        return SignalExecutionResult::failed(symbol, action, 0.0, "Accion no soportada: " + action);
    } catch (const std::exception& e) {
        log_->error("[ERROR] Error ejecutando senal: {}", e.what());
        return SignalExecutionResult::failed(symbol, action, 0.0, std::string(e.what()));
    }
}

bool SignalPoller::multi_broker_mode() { return model::capability<model::MultiBroker>(broker_) != nullptr; }

// ---------------------------------------------------------------------------------------------
// Price and order

std::optional<double> SignalPoller::get_price_with_hard_timeout(const std::string& symbol) {
    log_->info("[PRICE] Obteniendo precio de {} (presupuesto ~5.0s)...", symbol);
    try {
        const std::optional<double> price = broker_.get_current_price(symbol);
        if (price && *price > 0.0) {
            log_->info("[PRICE] Precio obtenido: ${}", pyfmt(*price, ".2f"));
            return price;
        }
        log_->warn("[PRICE] Broker devolvio precio invalido: {}", price ? model::quantity_text(*price) : "None");
    } catch (const std::exception& e) {
        log_->error("[PRICE] Error obteniendo precio de {}: {}", symbol, e.what());
    } catch (...) {
        log_->error("[PRICE] Error obteniendo precio de {}: error desconocido", symbol);
    }
    return std::nullopt;
}

std::optional<double> SignalPoller::resolve_price(const std::string& symbol, std::optional<double> signal_price,
                                                  const std::string& action_label) {
    return resolve_sizing_price(symbol, get_price_with_hard_timeout(symbol), signal_price, action_label, *log_);
}

model::OrderResult SignalPoller::place_order(const std::string& symbol, const std::string& action, double quantity,
                                             const std::string& order_type, std::optional<double> limit_price,
                                             const model::PlaceOrderExtras& extras) {
    if (auto* placer = model::capability<model::OrderPlacer>(broker_)) {
        return placer->place_order(symbol, action, quantity, order_type, limit_price, extras);
    }
    // An adapter without place_order: the same instruction through execute_trade.
    model::TradeSignal order;
    order.symbol = symbol;
    order.action = to_upper_ascii(action) == "BUY" ? model::OrderAction::BUY : model::OrderAction::SELL;
    order.quantity = quantity;
    if (to_upper_ascii(order_type) == "LIMIT" && limit_price) {
        order.order_type = model::OrderType::LIMIT;
        order.limit_price = limit_price;
    }
    order.reference_price = extras.current_price;
    const model::TradeExecution execution = broker_.execute_trade(order);
    model::OrderResult r;
    r.success = execution.success;
    r.fill_price = execution.fill_price;
    r.filled_quantity = execution.filled_quantity;
    r.message = execution.message;
    r.error = execution.success ? model::Field<std::string>(std::nullopt) : model::Field<std::string>(execution.message);
    r.commission = execution.commission;
    r.order_id = execution.order_id;
    r.status = std::string(model::to_text(execution.status));
    return r;
}

model::OrderResult SignalPoller::place_opening_order(const std::string& symbol, const std::string& action,
                                                     double quantity, double capital_pct, double resolved_price,
                                                     std::optional<double> signal_price) {
    model::PlaceOrderExtras extras;
    if (multi_broker_mode()) {
        if (capital_pct > 0.0) {
            extras.capital_pct = capital_pct;
            extras.current_price = resolved_price;
            extras.reference_price = (signal_price && *signal_price > 0.0) ? *signal_price : resolved_price;
        }
    } else {
        // The Interactive Brokers adapter needs the price to place a fractional market order
        // as a cash amount; the other single adapter ignores it.
        extras.current_price = resolved_price;
    }
    return place_order(symbol, action, quantity, "MARKET", std::nullopt, extras);
}

void SignalPoller::store_entry_risk_distance(const std::string& symbol, std::optional<double> entry_stop,
                                             std::optional<double> execution_price) {
    try {
        if (!entry_stop || !execution_price || *entry_stop == 0.0 || *execution_price == 0.0) return;
        const double distance = std::fabs(*execution_price - *entry_stop);
        if (distance > 0.0 && std::isfinite(distance)) entry_risk_distance_[symbol] = distance;
    } catch (const std::exception& e) {
        log_->debug("[R-MULTIPLE] {}: no se pudo guardar distancia de riesgo ({})", symbol, e.what());
    }
}

// ---------------------------------------------------------------------------------------------
// Open long

SignalExecutionResult SignalPoller::execute_buy(const std::string& symbol, double kelly_fraction,
                                                double available_capital, std::optional<double> signal_price,
                                                double capital_pct, std::optional<double> entry_stop_loss) {
    try {
        HeldSides held;
        std::string read_error;
        if (auto positions = read_positions(&read_error)) {
            held = held_sides(*positions, symbol);
        } else {
            log_->error("[BUY] Error verificando posiciones existentes: {}", read_error);
        }

        if (kelly_fraction <= KELLY_CLOSE_THRESHOLD && capital_pct <= 0.0) {
            log_->info("[BUY] Kelly={} (bajo) y sin capital_pct - Señal de CIERRE", pyfmt(kelly_fraction, ".2%"));
            if (held.short_qty > 0) {
                log_->info("[COVER] Cerrando SHORT existente: {} {}", model::quantity_text(held.short_qty), symbol);
                return close_position_all_brokers(symbol, "SHORT");
            }
            log_->warn("[BUY] Kelly=0 pero no hay SHORT existente para {} - Ignorando", symbol);
            return SignalExecutionResult::failed(symbol, "BUY", 0.0,
                                                 "Kelly=0 sin SHORT existente (no es apertura ni cierre)");
        }

        if (held.short_qty > 0) {
            log_->info("[REVERSAL] ⚡ SHORT EXISTENTE ({}) + Señal LONG → CERRANDO SHORT primero",
                       model::quantity_text(held.short_qty));
            const SignalExecutionResult closed = close_position_all_brokers(symbol, "SHORT");
            if (closed.success) {
                log_->info("[REVERSAL] ✅ SHORT cerrado OK - Procediendo a abrir LONG");
                local_positions_[symbol] = 0.0;
            } else {
                log_->error("[REVERSAL] ❌ Error cerrando SHORT: {}", closed.failure_reason.value_or(""));
                log_->warn("[REVERSAL] Continuando con apertura LONG (IBKR netting compensará)");
            }
        }

        const std::optional<double> price = resolve_price(symbol, signal_price, "BUY");
        if (!price) {
            return SignalExecutionResult::failed(
                symbol, "BUY", 0.0, "Sin precio válido: broker sin respuesta, o desvío >0.50% vs Master (ver log)");
        }

        const OpeningSize size = size_opening(available_capital, capital_pct, kelly_fraction, *price);
        if (size.by_capital_pct) {
            log_->info("[BUY] Capital: ${} x capital_pct {} = ${} -> {} acciones{}", pyfmt(available_capital, ",.0f"),
                       pyfmt(capital_pct, ".4%"), pyfmt(size.capital_to_use, ",.0f"), size.quantity.text(),
                       sizing_suffix(size));
        } else {
            log_->info("[BUY] [FALLBACK Kelly] Capital: ${} -> Max 30%: ${} -> Kelly {} -> {} acciones{}",
                       pyfmt(available_capital, ",.0f"), pyfmt(size.max_position, ",.0f"), pyfmt(kelly_fraction, ".1%"),
                       size.quantity.text(), sizing_suffix(size));
        }
        const double quantity = size.quantity.value;
        if (!(quantity > 0.0)) {
            log_->warn("[WARN] Capital insuficiente para {}", symbol);
            return SignalExecutionResult::failed(symbol, "BUY", 0.0,
                                                 "Capital insuficiente (disponible: $" + pyfmt(available_capital, ".2f") + ")");
        }

        if (quantity > MAX_ORDER_QUANTITY) {
            log_->warn("[WARN] {}: cantidad {} fuera de rango - no se envia la orden", symbol, size.quantity.text());
            return SignalExecutionResult::failed(symbol, "BUY", 0.0,
                                                 std::string(kOrderSizeInvalid) + ": " + size.quantity.text());
        }
        log_->info("[BUY]  Comprando {} {} @ ~${}", size.quantity.text(), symbol, pyfmt(*price, ".2f"));
        const model::OrderResult order = place_opening_order(symbol, "BUY", quantity, capital_pct, *price, signal_price);

        if (order.succeeded()) {
            const double exec_price = order.fill_price.has_value() ? order.fill_price.value() : *price;
            const double reported_qty = order.filled_quantity.value_or(0.0);
            const double real_quantity = reported_qty != 0.0 ? reported_qty : quantity;
            if (real_quantity != quantity) {
                log_->warn("[BUY] Estimada: {} | Real ejecutada: {} (algún broker falló)", size.quantity.text(),
                           model::quantity_text(real_quantity));
            }
            std::optional<std::string> execution_broker;
            if (const auto* executed = order.brokers_executed.get(); executed && executed->size() == 1) {
                execution_broker = executed->front();
            }
            local_positions_[symbol] += real_quantity;
            log_->info("[SUCCESS]  Compra ejecutada: {} {} @ ${}", model::quantity_text(real_quantity), symbol,
                       pyfmt(exec_price, ".2f"));
            const double reference = (signal_price && *signal_price > 0.0) ? *signal_price : *price;
            const double slippage = calc_slippage(symbol, "BUY", reference, order, *log_);
            notify_broker_vetoed(symbol, "BUY", order);
            store_entry_risk_distance(symbol, entry_stop_loss, exec_price);

            SignalExecutionResult r = SignalExecutionResult::succeeded(symbol, "BUY", real_quantity, exec_price);
            r.commission = order.commission.value_or(0.0);
            r.slippage = slippage;
            r.stop_loss_price = entry_stop_loss;
            r.execution_broker = execution_broker;
            return r;
        }

        notify_broker_vetoed(symbol, "BUY", order);
        std::string error = order.error.value_or("");
        if (error.empty()) error = "Error desconocido en broker";
        return SignalExecutionResult::failed(symbol, "BUY", quantity, error);
    } catch (const std::exception& e) {
        log_->error("[ERROR] Error en _execute_buy: {}", e.what());
        return SignalExecutionResult::failed(symbol, "BUY", 0.0, std::string(e.what()));
    }
}

// ---------------------------------------------------------------------------------------------
// Open short

SignalExecutionResult SignalPoller::execute_short(const std::string& symbol, double kelly_fraction,
                                                  double available_capital, std::optional<double> signal_price,
                                                  double capital_pct, std::optional<double> entry_stop_loss) {
    try {
        log_->info("[SHORT] Iniciando apertura de posicion SHORT para {}", symbol);
        const std::optional<double> price = resolve_price(symbol, signal_price, "SHORT");
        if (!price) {
            return SignalExecutionResult::failed(
                symbol, "SHORT", 0.0, "Sin precio válido: broker sin respuesta, o desvío >0.50% vs Master (ver log)");
        }

        HeldSides held;
        {
            std::string read_error;
            std::optional<std::vector<model::Position>> positions;
            try {
                positions = broker_.get_positions();
            } catch (const std::exception& e) {
                log_->error("[ERROR] Error en _execute_short: {}", e.what());
                return SignalExecutionResult::failed(symbol, "SHORT", 0.0, std::string(e.what()));
            }
            if (positions) held = held_sides(*positions, symbol);
        }

        if (held.short_qty > 0) {
            log_->info("[SHORT] Ya hay SHORT existente ({} {}) - MANTENIENDO", model::quantity_text(held.short_qty), symbol);
            return SignalExecutionResult::succeeded(symbol, "SHORT", held.short_qty, *price);
        }

        if (held.long_qty > 0) {
            log_->info("[REVERSAL] ⚡ LONG EXISTENTE ({}) + Señal SHORT → CERRANDO LONG primero",
                       model::quantity_text(held.long_qty));
            const SignalExecutionResult closed = close_position_all_brokers(symbol, "LONG");
            if (closed.success) {
                log_->info("[REVERSAL] ✅ LONG cerrado OK - Procediendo a abrir SHORT");
                local_positions_[symbol] = 0.0;
            } else {
                log_->error("[REVERSAL] ❌ Error cerrando LONG: {}", closed.failure_reason.value_or(""));
                log_->warn("[REVERSAL] Continuando con apertura SHORT (IBKR netting compensará)");
            }
        }

        const OpeningSize size = size_opening(available_capital, capital_pct, kelly_fraction, *price);
        if (size.by_capital_pct) {
            log_->info("[SHORT] Capital: ${} x capital_pct {} = ${} -> {} acciones{}", pyfmt(available_capital, ",.0f"),
                       pyfmt(capital_pct, ".4%"), pyfmt(size.capital_to_use, ",.0f"), size.quantity.text(),
                       sizing_suffix(size));
        } else {
            log_->info("[SHORT] [FALLBACK Kelly] Capital: ${} -> Max 30%: ${} -> {} acciones{}",
                       pyfmt(available_capital, ",.0f"), pyfmt(size.max_position, ",.0f"), size.quantity.text(),
                       sizing_suffix(size));
        }
        const double quantity = size.quantity.value;
        if (!(quantity > 0.0)) {
            log_->warn("[WARN] Capital insuficiente para SHORT en {}", symbol);
            return SignalExecutionResult::failed(symbol, "SHORT", 0.0, "Capital insuficiente para SHORT");
        }
        if (quantity > MAX_ORDER_QUANTITY) {
            log_->warn("[WARN] {}: cantidad {} fuera de rango - no se envia la orden", symbol, size.quantity.text());
            return SignalExecutionResult::failed(symbol, "SHORT", 0.0,
                                                 std::string(kOrderSizeInvalid) + ": " + size.quantity.text());
        }
        log_->info("[SHORT]  Abriendo SHORT: {} {} @ ~${}", size.quantity.text(), symbol, pyfmt(*price, ".2f"));
        if (capital_pct > 0.0) {
            log_->info("[SHORT]    capital_pct del Master: {}", pyfmt(capital_pct, ".4%"));
        } else {
            log_->info("[SHORT]    Kelly fallback: {}", pyfmt(kelly_fraction, ".1%"));
        }

        const model::OrderResult order =
            place_opening_order(symbol, "SELL", quantity, capital_pct, *price, signal_price);
        if (order.succeeded()) {
            const double exec_price = order.fill_price.has_value() ? order.fill_price.value() : *price;
            const double reported_qty = order.filled_quantity.value_or(0.0);
            const double real_quantity = reported_qty != 0.0 ? reported_qty : quantity;
            if (real_quantity != quantity) {
                log_->warn("[SHORT] Estimada: {} | Real ejecutada: {} (algún broker falló)", size.quantity.text(),
                           model::quantity_text(real_quantity));
            }
            std::optional<std::string> execution_broker;
            if (const auto* executed = order.brokers_executed.get(); executed && executed->size() == 1) {
                execution_broker = executed->front();
            }
            local_positions_[symbol] = -real_quantity;
            total_shorts_opened_.fetch_add(1);
            log_->info("[SUCCESS]  SHORT abierto: {} {} @ ${}", model::quantity_text(real_quantity), symbol,
                       pyfmt(exec_price, ".2f"));
            const double reference = (signal_price && *signal_price > 0.0) ? *signal_price : *price;
            const double slippage = calc_slippage(symbol, "SHORT", reference, order, *log_);
            notify_broker_vetoed(symbol, "SHORT", order);
            store_entry_risk_distance(symbol, entry_stop_loss, exec_price);

            SignalExecutionResult r = SignalExecutionResult::succeeded(symbol, "SHORT", real_quantity, exec_price);
            r.commission = order.commission.value_or(0.0);
            r.slippage = slippage;
            r.stop_loss_price = entry_stop_loss;
            r.execution_broker = execution_broker;
            return r;
        }

        notify_broker_vetoed(symbol, "SHORT", order);
        std::string error = order.error.value_or("");
        if (error.empty()) error = "Error abriendo SHORT";
        return SignalExecutionResult::failed(symbol, "SHORT", quantity, error);
    } catch (const std::exception& e) {
        log_->error("[ERROR] Error en _execute_short: {}", e.what());
        return SignalExecutionResult::failed(symbol, "SHORT", 0.0, std::string(e.what()));
    }
}

}  // namespace tandrel::signals
