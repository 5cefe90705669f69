#include "signals/position_opening.h"

#include <cmath>
#include <vector>

#include "model/capabilities.h"
#include "platform/log.h"
#include "platform/pyformat.h"
#include "signals/broker_reads.h"
#include "signals/poller_limits.h"

namespace tandrel::signals {
using platform::pyfmt;

struct OpeningSide {
    bool is_long;
    const char* name;          // the result's action and the price and slippage labels
    const char* tag;           // log prefix
    const char* order_side;    // the market order's side
    const char* filled_text;   // "[SUCCESS]  <filled_text>: <qty> <symbol> @ $<price>"
    const char* order_error;   // the failure text when the broker names none
};

namespace {

const OpeningSide kLong{true, "BUY", "[BUY]", "BUY", "Compra ejecutada", "Error desconocido en broker"};
const OpeningSide kShort{false, "SHORT", "[SHORT]", "SELL", "SHORT abierto", "Error abriendo SHORT"};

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

constexpr const char* kNoValidPrice = "Sin precio válido: broker sin respuesta, o desvío >0.50% vs Master (ver log)";

}  // namespace

PositionOpening::PositionOpening(model::BrokerAdapter& broker, OrderRoute& route, PositionBook& book,
                                 PositionClosing& closing, PollerReporting& reporting)
    : broker_(broker),
      route_(route),
      book_(book),
      closing_(closing),
      reporting_(reporting),
      log_(platform::get_logger("signal_poller")) {}

// ---------------------------------------------------------------------------------------------
// Capital and price

std::optional<double> PositionOpening::available_capital(const PendingSignal& signal) {
    const std::optional<model::AccountInfo> account = read_account_info(broker_);
    if (!account) {
        log_->error(" No se pudo obtener account_info para {}", signal.symbol_for_log());
        return std::nullopt;
    }
    const double capital = account->balance == 0.0 ? account->buying_power : account->balance;
    log_->info("[SIGNAL] Capital real (balance): ${} | buying_power: ${}", pyfmt(capital, ",.0f"),
               pyfmt(account->buying_power, ",.0f"));
    return capital;
}

std::optional<double> PositionOpening::get_price_with_hard_timeout(const std::string& symbol) {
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

std::optional<double> PositionOpening::resolve_price(const std::string& symbol, std::optional<double> signal_price,
                                                     const std::string& action_label) {
    return resolve_sizing_price(symbol, get_price_with_hard_timeout(symbol), signal_price, action_label, *log_);
}

// ---------------------------------------------------------------------------------------------
// Open long

SignalExecutionResult PositionOpening::open_long(const OpeningRequest& request) {
    const std::string& symbol = request.symbol;
    try {
        HeldSides held;
        std::string read_error;
        if (auto positions = read_positions(broker_, &read_error)) {
            held = held_sides(*positions, symbol);
        } else {
            log_->error("[BUY] Error verificando posiciones existentes: {}", read_error);
        }

        if (request.kelly_fraction <= KELLY_CLOSE_THRESHOLD && request.capital_pct <= 0.0) {
            log_->info("[BUY] Kelly={} (bajo) y sin capital_pct - Señal de CIERRE", pyfmt(request.kelly_fraction, ".2%"));
            if (held.short_qty > 0) {
                log_->info("[COVER] Cerrando SHORT existente: {} {}", model::quantity_text(held.short_qty), symbol);
                return closing_.close_position_all_brokers(symbol, HeldSide::short_side);
            }
            log_->warn("[BUY] Kelly=0 pero no hay SHORT existente para {} - Ignorando", symbol);
            return SignalExecutionResult::failed(symbol, "BUY", 0.0,
                                                 "Kelly=0 sin SHORT existente (no es apertura ni cierre)");
        }

        if (held.short_qty > 0) reverse_first(symbol, held.short_qty, HeldSide::short_side);

        const std::optional<double> price = resolve_price(symbol, request.signal_price, "BUY");
        if (!price) return SignalExecutionResult::failed(symbol, "BUY", 0.0, kNoValidPrice);

        const SizedOrder sized = size_order(kLong, request, *price);
        if (sized.refused) return *sized.refused;
        log_->info("[BUY]  Comprando {} {} @ ~${}", sized.size.quantity.text(), symbol, pyfmt(*price, ".2f"));
        return place_and_book(kLong, request, sized.size, *price);
    } catch (const std::exception& e) {
        log_->error("[ERROR] Error en _execute_buy: {}", e.what());
        return SignalExecutionResult::failed(symbol, "BUY", 0.0, std::string(e.what()));
    }
}

// ---------------------------------------------------------------------------------------------
// Open short

SignalExecutionResult PositionOpening::open_short(const OpeningRequest& request) {
    const std::string& symbol = request.symbol;
    try {
        log_->info("[SHORT] Iniciando apertura de posicion SHORT para {}", symbol);
        const std::optional<double> price = resolve_price(symbol, request.signal_price, "SHORT");
        if (!price) return SignalExecutionResult::failed(symbol, "SHORT", 0.0, kNoValidPrice);

        HeldSides held;
        {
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
        if (held.long_qty > 0) reverse_first(symbol, held.long_qty, HeldSide::long_side);

        const SizedOrder sized = size_order(kShort, request, *price);
        if (sized.refused) return *sized.refused;
        log_->info("[SHORT]  Abriendo SHORT: {} {} @ ~${}", sized.size.quantity.text(), symbol, pyfmt(*price, ".2f"));
        if (request.capital_pct > 0.0) {
            log_->info("[SHORT]    capital_pct del Master: {}", pyfmt(request.capital_pct, ".4%"));
        } else {
            log_->info("[SHORT]    Kelly fallback: {}", pyfmt(request.kelly_fraction, ".1%"));
        }
        return place_and_book(kShort, request, sized.size, *price);
    } catch (const std::exception& e) {
        log_->error("[ERROR] Error en _execute_short: {}", e.what());
        return SignalExecutionResult::failed(symbol, "SHORT", 0.0, std::string(e.what()));
    }
}

// ---------------------------------------------------------------------------------------------
// The steps both openings share

void PositionOpening::reverse_first(const std::string& symbol, double held_quantity, HeldSide held) {
    const char* closed_side = held == HeldSide::long_side ? "LONG" : "SHORT";
    const char* opened_side = held == HeldSide::long_side ? "SHORT" : "LONG";
    log_->info("[REVERSAL] ⚡ {} EXISTENTE ({}) + Señal {} → CERRANDO {} primero", closed_side,
               model::quantity_text(held_quantity), opened_side, closed_side);
    const SignalExecutionResult closed = closing_.close_position_all_brokers(symbol, held);
    if (closed.success) {
        log_->info("[REVERSAL] ✅ {} cerrado OK - Procediendo a abrir {}", closed_side, opened_side);
        book_.set_quantity(symbol, 0.0);
    } else {
        log_->error("[REVERSAL] ❌ Error cerrando {}: {}", closed_side, closed.failure_reason.value_or(""));
        log_->warn("[REVERSAL] Continuando con apertura {} (IBKR netting compensará)", opened_side);
    }
}

PositionOpening::SizedOrder PositionOpening::size_order(const OpeningSide& side, const OpeningRequest& request,
                                                        double price) {
    const std::string& symbol = request.symbol;
    SizedOrder sized;
    sized.size = size_opening(request.available_capital, request.capital_pct, request.kelly_fraction, price);
    // The long side's Kelly line names the fraction; the short side's never did.
    log_sizing(*log_, side.tag, request.available_capital, request.capital_pct, sized.size,
               side.is_long ? std::optional<double>(request.kelly_fraction) : std::nullopt);
    const double quantity = sized.size.quantity.value;
    if (!(quantity > 0.0)) {
        if (side.is_long) {
            log_->warn("[WARN] Capital insuficiente para {}", symbol);
            sized.refused = SignalExecutionResult::failed(
                symbol, side.name, 0.0, "Capital insuficiente (disponible: $" + pyfmt(request.available_capital, ".2f") + ")");
        } else {
            log_->warn("[WARN] Capital insuficiente para SHORT en {}", symbol);
            sized.refused = SignalExecutionResult::failed(symbol, side.name, 0.0, "Capital insuficiente para SHORT");
        }
        return sized;
    }
    if (quantity > MAX_ORDER_QUANTITY) {
        log_->warn("[WARN] {}: cantidad {} fuera de rango - no se envia la orden", symbol, sized.size.quantity.text());
        sized.refused = SignalExecutionResult::failed(symbol, side.name, 0.0,
                                                      std::string(kOrderSizeInvalid) + ": " + sized.size.quantity.text());
    }
    return sized;
}

SignalExecutionResult PositionOpening::place_and_book(const OpeningSide& side, const OpeningRequest& request,
                                                      const OpeningSize& size, double price) {
    const std::string& symbol = request.symbol;
    const double quantity = size.quantity.value;
    const model::OrderResult order =
        place_opening_order(symbol, side.order_side, quantity, request.capital_pct, price, request.signal_price);
    if (!order.succeeded()) {
        reporting_.notify_broker_vetoed(symbol, order);
        std::string error = order.error.value_or("");
        if (error.empty()) error = side.order_error;
        SignalExecutionResult failed = SignalExecutionResult::failed(symbol, side.name, quantity, error);
        failed.failure = order.failure;
        return failed;
    }

    const double exec_price = order.fill_price.has_value() ? order.fill_price.value() : price;
    const double reported_qty = order.filled_quantity.value_or(0.0);
    const double real_quantity = reported_qty != 0.0 ? reported_qty : quantity;
    if (real_quantity != quantity) {
        log_->warn("{} Estimada: {} | Real ejecutada: {} (algún broker falló)", side.tag, size.quantity.text(),
                   model::quantity_text(real_quantity));
    }
    std::optional<std::string> execution_broker;
    if (const auto* executed = order.brokers_executed.get(); executed && executed->size() == 1) {
        execution_broker = executed->front();
    }
    if (side.is_long) {
        book_.add_quantity(symbol, real_quantity);
    } else {
        book_.set_quantity(symbol, -real_quantity);
        shorts_opened_.fetch_add(1);
    }
    log_->info("[SUCCESS]  {}: {} {} @ ${}", side.filled_text, model::quantity_text(real_quantity), symbol,
               pyfmt(exec_price, ".2f"));
    const double reference = (request.signal_price && *request.signal_price > 0.0) ? *request.signal_price : price;
    const double slippage = calc_slippage(symbol, side.name, reference, order, *log_);
    reporting_.notify_broker_vetoed(symbol, order);
    store_entry_risk_distance(symbol, request.entry_stop, exec_price);

    SignalExecutionResult r = SignalExecutionResult::succeeded(symbol, side.name, real_quantity, exec_price);
    r.commission = order.commission.value_or(0.0);
    r.slippage = slippage;
    r.stop_loss_price = request.entry_stop;
    r.execution_broker = execution_broker;
    return r;
}

model::OrderResult PositionOpening::place_opening_order(const std::string& symbol, const std::string& order_side,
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
    return route_.place(symbol, order_side, quantity, "MARKET", std::nullopt, extras);
}

void PositionOpening::store_entry_risk_distance(const std::string& symbol, std::optional<double> entry_stop,
                                                std::optional<double> execution_price) {
    try {
        if (!entry_stop || !execution_price || *entry_stop == 0.0 || *execution_price == 0.0) return;
        const double distance = std::fabs(*execution_price - *entry_stop);
        if (distance > 0.0 && std::isfinite(distance)) book_.set_risk_distance(symbol, distance);
    } catch (const std::exception& e) {
        log_->debug("[R-MULTIPLE] {}: no se pudo guardar distancia de riesgo ({})", symbol, e.what());
    }
}

bool PositionOpening::multi_broker_mode() { return model::capability<model::MultiBroker>(broker_) != nullptr; }

}  // namespace tandrel::signals
