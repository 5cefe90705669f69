#include "brokers/ibkr/connection_tasks.h"

#include <charconv>
#include <chrono>
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "brokers/ibkr/instruments.h"
#include "brokers/ibkr/order_building.h"
#include "brokers/ibkr/order_remainder.h"
#include "brokers/ibkr/price_ticks.h"
#include "model/order_outcome.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/pyformat.h"
#include "tws/blocking_requests.h"
#include "brokers/ibkr/adapter_log.h"

namespace tandrel::brokers::ibkr {

using namespace std::chrono_literals;

namespace {


constexpr platform::Duration kDetailsTimeout = 10s;
constexpr platform::Duration kSummaryTimeout = 5s;
constexpr platform::Duration kOrderWait = 30s;
constexpr platform::Duration kOrderLook = 300ms;
constexpr platform::Duration kCloseWait = 30s;
constexpr platform::Duration kCloseLook = 500ms;

// A float as Python's str() shows it: "190.0", "0.4", "12.345".
std::string py_float(double v) {
    if (!std::isfinite(v)) return platform::pyfmt(v, ".2f");
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, ptr);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

const tws::Trade* placed_trade(const tws::Connection& c, std::int64_t order_id) { return c.trade(order_id); }

double held(const tws::Connection& c, const std::string& symbol, const std::string& account) {
    for (const auto& p : c.positions()) {
        if (p.account == account && is_stock_of(p.contract, symbol)) return p.position;
    }
    return 0.0;
}

// Between error 1100 and 1101/1102 TWS cannot reach IB: an order sent then would only wait in
// TWS with nobody to answer it, so none is sent.
std::optional<model::TradeExecution> refused_while_ib_link_lost(const tws::Connection& c, const std::string& symbol) {
    if (c.state().ib_connectivity()) return std::nullopt;
    log()->error("[IBKR] TWS sin conexion con los servidores de IB (1100): no se envia la orden de {}", symbol);
    return failed_execution("Not connected to IBKR: TWS lost its connection to IB (1100)",
                            model::OrderFailure::not_connected);
}

// The failure kind of an error raised in an order run: once the order was being sent its fate
// is not known; before, a request the encoder refuses (or a limit without a price) is invalid,
// a connection that was not there is not_connected, anything else temporary.
model::OrderFailure failure_of_error(const std::exception& e, bool sending) {
    // Raised before a byte of the request is written.
    if (dynamic_cast<const tws::NotConnectedError*>(&e) != nullptr) return model::OrderFailure::not_connected;
    if (sending) {
        if (dynamic_cast<const std::invalid_argument*>(&e) != nullptr) return model::OrderFailure::invalid_request;
        return model::OrderFailure::outcome_unknown;
    }
    if (dynamic_cast<const std::invalid_argument*>(&e) != nullptr) return model::OrderFailure::invalid_request;
    if (dynamic_cast<const tws::NotConnectedError*>(&e) != nullptr) return model::OrderFailure::not_connected;
    return model::OrderFailure::temporary;
}

bool is_refusal(const tws::msg::Error& e) { return tws::classify_message(e.code) == tws::MessageClass::refused; }

// TWS reports the fill before the position it leads to; the caches refreshed after a fill
// should hold that position, so wait a little (returning as soon as it is there) for it.
void await_position(tws::Connection& c, const std::string& symbol, const std::string& account, double expected) {
    c.pump_until([&] { return std::fabs(held(c, symbol, account) - expected) < 1e-9; }, 1s);
}

// A success of the order: what it filled, at what price, with the status and message given.
model::TradeExecution succeeded_execution(std::int64_t order_id, double price, double filled, model::OrderStatus status,
                                          std::string message) {
    model::TradeExecution e;
    e.success = true;
    e.order_id = std::to_string(order_id);
    e.fill_price = price;
    e.filled_quantity = filled;
    e.status = status;
    e.message = std::move(message);
    e.timestamp = platform::clock().now_utc();
    return e;
}

}  // namespace

model::TradeExecution failed_execution(std::string message, model::OrderFailure failure,
                                       std::optional<std::string> order_id) {
    model::TradeExecution e;
    e.success = false;
    e.failure = failure;
    e.order_id = std::move(order_id);
    e.status = model::OrderStatus::REJECTED;
    e.message = std::move(message);
    e.timestamp = platform::clock().now_utc();
    return e;
}

double capped_close_quantity(std::optional<double> requested, double position) {
    const double held_now = std::fabs(position);
    if (!requested || *requested == 0.0) return held_now;
    return std::min(std::fabs(*requested), held_now);
}

double close_quantity_for(const CloseRequest& request, double position) {
    if (!request.fraction) return capped_close_quantity(request.quantity, position);
    const double held_now = std::fabs(position);
    const double fraction = std::clamp(*request.fraction, 0.0, 1.0);
    const bool whole = held_now == std::floor(held_now);
    const double part = whole ? std::floor(held_now * fraction + 1e-9) : std::floor(held_now * fraction * 1e4) / 1e4;
    return std::min(part, held_now);
}

model::TradeExecution already_closed(const std::string& symbol) {
    model::TradeExecution e;
    e.success = true;
    e.status = model::OrderStatus::FILLED;
    e.message = fmt::format("Position {} already closed", symbol);
    e.timestamp = platform::clock().now_utc();
    return e;
}

std::string describe_execution(const model::TradeExecution& e) {
    return fmt::format("success={} order_id={} status={} filled={} message='{}'", e.success,
                       e.order_id.value_or("None"), model::to_text(e.status), model::quantity_text(e.filled_quantity),
                       e.message);
}

CompletedContract complete_contract(tws::Connection& c, const tws::Contract& contract) {
    try {
        auto details = request_contract_details(c, contract, kDetailsTimeout);
        if (!details.items.empty()) {
            const tws::ContractDetails& first = details.items.front();
            remember_min_tick(contract.symbol, first.minTick);
            return {first.contract, known_min_tick(contract.symbol)};
        }
        const std::string why = details.error ? details.error->message : details.failure;
        log()->warn("[IBKR] No se pudo completar el contrato {}: {}", contract.symbol,
                    why.empty() ? "sin resultados" : why);
    } catch (const std::exception& e) {
        log()->warn("[IBKR] No se pudo completar el contrato {}: {}", contract.symbol, e.what());
    }
    return {contract, known_min_tick(contract.symbol)};
}

tws::Contract completed_contract(tws::Connection& c, const tws::Contract& contract) {
    return complete_contract(c, contract).contract;
}

std::optional<CacheSnapshot> thread_refresh(tws::Connection& c, const std::string& account) {
    try {
        CacheSnapshot s;
        s.positions = cached_positions(c.positions());
        auto summary = request_account_summary(c, kSummaryTimeout);
        if (!summary.failure.empty() && summary.items.empty()) throw std::runtime_error(summary.failure);
        s.account = account_cache_from_rows(summary.items, account);
        return s;
    } catch (const std::exception& e) {
        log()->error("[CACHE] Error en thread: {}", e.what());
        return std::nullopt;
    }
}

std::vector<model::Position> thread_positions(tws::Connection& c, const std::string& account) {
    try {
        return positions_from_streams(c.positions(), c.portfolio(), account);
    } catch (const std::exception& e) {
        log()->error("[POSITIONS] Error en thread: {}", e.what());
        return {};
    }
}

OrderRunOutcome order_run(tws::Connection& c, const model::TradeSignal& signal, const std::string& account,
                          const std::string& broker_ref) {
    OrderRunOutcome out;
    std::optional<std::int64_t> order_id;
    bool sending = false;
    try {
        if (auto refused = refused_while_ib_link_lost(c, signal.symbol)) {
            out.execution = std::move(*refused);
            return out;
        }
        const CompletedContract completed = complete_contract(c, stock_contract(signal.symbol));
        const tws::Contract& contract = completed.contract;
        tws::Order order = build_order(signal);
        align_order_prices(order, signal.symbol, completed.min_tick);
        order.account = account;
        order.orderRef = broker_ref;
        const std::string action = order.action;
        const double held_before = held(c, signal.symbol, account);
        log()->info("[IBKR]  Enviando orden: {} {} {}", action, model::quantity_text(signal.quantity), signal.symbol);
        sending = true;
        order_id = c.place_order(contract, order).order.orderId;

        auto& clock = platform::clock();
        const auto deadline = clock.now_steady() + kOrderWait;
        std::string status = status_of(c, *order_id);
        while (true) {
            c.pump_until([&] { return finished_order(status_of(c, *order_id)); }, kOrderLook);
            const tws::Trade* t = placed_trade(c, *order_id);
            status = t ? t->orderStatus.status : std::string();
            log()->debug("[IBKR] Status: {}, Filled: {}", status,
                         model::quantity_text(t ? t->orderStatus.filled : 0.0));
            if (finished_order(status)) {
                log()->info("[IBKR] Orden finalizada: {}", status);
                break;
            }
            if (!c.is_connected()) {
                log()->error("[IBKR] Conexion perdida esperando la orden {} ({})", *order_id, c.close_reason());
                break;
            }
            if (clock.now_steady() >= deadline) break;
        }

        if (partly_filled_and_working(c, *order_id) && cancel_remainder(c, *order_id, signal.symbol)) {
            status = status_of(c, *order_id);
        }
        const tws::Trade* t = placed_trade(c, *order_id);
        if (status == "Filled" && t) {
            const double avg = t->orderStatus.avgFillPrice;
            const double filled = t->orderStatus.filled;
            log()->info("[IBKR]  FILLED: {} {} {} @ ${}", action, model::quantity_text(filled), signal.symbol,
                        platform::pyfmt(avg, ".2f"));
            await_position(c, signal.symbol, account, held_before + (action == "BUY" ? filled : -filled));
            out.refreshed = thread_refresh(c, account);
            out.execution = succeeded_execution(*order_id, avg, filled, model::OrderStatus::FILLED, "Order filled");
            return out;
        }
        if (cancelled_order(status) && filled_so_far(t) > 0.0) {
            // Cancelled after a part filled (by this run at the bound, or by TWS): that part is
            // held all the same and is the order's result.
            const double filled = filled_so_far(t);
            const double avg = average_fill_price(t);
            const double quantity = t->order.totalQuantity > 0.0 ? t->order.totalQuantity : signal.quantity;
            log()->warn("[IBKR] Parcialmente ejecutada: {}/{} {}", model::quantity_text(filled),
                        model::quantity_text(quantity), signal.symbol);
            await_position(c, signal.symbol, account, held_before + (action == "BUY" ? filled : -filled));
            out.refreshed = thread_refresh(c, account);
            out.execution = succeeded_execution(
                *order_id, avg, filled, model::OrderStatus::PARTIALLY_FILLED,
                fmt::format("Partially filled {}/{} {}", py_float(filled), py_float(quantity), signal.symbol));
            return out;
        }
        log()->warn("[IBKR]  Status final: {}", status);
        const bool refused = t && t->endedBy && is_refusal(*t->endedBy);
        if (status == "Cancelled" || status == "ApiCancelled" || status == "Inactive" || status == "Rejected" ||
            refused) {
            // TWS ended it: refused, or cancelled by TWS itself; it is over for good.
            out.execution =
                failed_execution(fmt::format("Order {}", status), model::OrderFailure::rejected, std::to_string(*order_id));
        } else {
            // The order reached TWS and may still fill (working limit, lost connection): sending
            // it again could double the position, so the caller must not retry it.
            log()->critical("[IBKR] Orden {} enviada con resultado desconocido ({}): no se reenviara", *order_id,
                            status.empty() ? "sin estado" : status);
            out.execution = failed_execution(
                fmt::format("Order {}: {}", status.empty() ? "sin estado" : status, model::kOrderOutcomeUnknownText),
                model::OrderFailure::outcome_unknown, std::to_string(*order_id));
        }
        return out;
    } catch (const std::exception& e) {
        log()->error("[IBKR]  Error: {}", e.what());
        out.execution = failed_execution(fmt::format("Error: {}", e.what()), failure_of_error(e, sending),
                                         order_id ? std::optional(std::to_string(*order_id)) : std::nullopt);
        return out;
    }
}

OrderRunOutcome thread_close(tws::Connection& c, const std::string& symbol, const std::string& account,
                             std::optional<double> quantity, const std::string& broker_ref) {
    return thread_close(c, symbol, account, CloseRequest{quantity, std::nullopt, broker_ref});
}

OrderRunOutcome thread_close(tws::Connection& c, const std::string& symbol, const std::string& account,
                             const CloseRequest& request) {
    const std::string& broker_ref = request.broker_ref;
    OrderRunOutcome out;
    std::optional<std::int64_t> order_id;
    bool sending = false;
    try {
        // The position as TWS shows it now: what arrived since the last look counts.
        if (c.is_connected()) c.pump(platform::Duration::zero());
        // Positions kept from a connection that is gone say nothing about what is held now.
        if (!c.is_connected()) {
            out.execution = failed_execution("Not connected to IBKR", model::OrderFailure::not_connected);
            return out;
        }
        std::optional<tws::Position> found;
        for (const auto& p : c.positions()) {
            if (p.account == account && p.position != 0.0 && is_stock_of(p.contract, symbol)) {
                found = p;
                break;
            }
        }
        if (!found) {
            log()->info("[CLOSE] {} ya está cerrado (no encontrado)", symbol);
            out.execution = already_closed(symbol);
            return out;
        }
        if (auto refused = refused_while_ib_link_lost(c, symbol)) {
            out.execution = std::move(*refused);
            return out;
        }
        const double close_qty = close_quantity_for(request, found->position);
        if (!(close_qty > 0.0)) {
            log()->warn("[CLOSE] Nada que cerrar de {} (posicion actual: {})", symbol,
                        model::quantity_text(found->position));
            out.execution = failed_execution(fmt::format("Nothing to close for {}", symbol),
                                             model::OrderFailure::invalid_request);
            return out;
        }
        const std::string action = found->position > 0 ? "SELL" : "BUY";
        log()->info("[CLOSE] Cerrando {}: {} {} acciones (posicion actual: {})", symbol, action,
                    model::quantity_text(close_qty), model::quantity_text(found->position));
        const tws::Contract contract = completed_contract(c, stock_contract(symbol));
        tws::Order order = market_order(action, close_qty);
        order.account = account;
        order.orderRef = broker_ref;
        sending = true;
        order_id = c.place_order(contract, order).order.orderId;
        log()->info("[CLOSE] Orden enviada: {} {} {}", action, model::quantity_text(close_qty), symbol);

        auto& clock = platform::clock();
        const auto deadline = clock.now_steady() + kCloseWait;
        const auto closed_in_full = [&](double filled, double price) {
            log()->info("[CLOSE] ✅ {} cerrado: {} @ ${}", symbol, model::quantity_text(filled),
                        platform::pyfmt(price, ".2f"));
            await_position(c, symbol, account, found->position + (action == "BUY" ? filled : -filled));
            out.refreshed = thread_refresh(c, account);
            out.execution = succeeded_execution(*order_id, price, filled, model::OrderStatus::FILLED,
                                                fmt::format("Closed {} {} @ {}", py_float(filled), symbol,
                                                            py_float(price)));
        };
        bool ended_by_tws = false;
        while (true) {
            c.pump_until([&] { return finished_order(status_of(c, *order_id)); }, kCloseLook);
            const tws::Trade* t = placed_trade(c, *order_id);
            const std::string status = t ? t->orderStatus.status : std::string();
            if (status == "Filled" && t) {
                closed_in_full(t->orderStatus.filled, t->orderStatus.avgFillPrice);
                return out;
            }
            if (status == "Cancelled" || status == "ApiCancelled" || status == "Inactive" || (t && t->endedBy)) {
                log()->warn("[CLOSE] Orden cancelada: {}", status);
                ended_by_tws = true;
                break;
            }
            if (!c.is_connected()) {
                log()->error("[CLOSE] Conexion perdida esperando el cierre de {} ({})", symbol, c.close_reason());
                break;
            }
            if (clock.now_steady() >= deadline) break;
        }
        bool remainder_open = partly_filled_and_working(c, *order_id);
        if (remainder_open && cancel_remainder(c, *order_id, symbol)) remainder_open = false;
        const tws::Trade* t = placed_trade(c, *order_id);
        const double filled = filled_so_far(t);
        if (t && t->orderStatus.status == "Filled" && !remainder_open) {
            // The remainder filled while its cancel was on the way.
            closed_in_full(filled, t->orderStatus.avgFillPrice);
            return out;
        }
        if (filled > 0.0 && remainder_open) {
            // Part closed, the rest may still fill: what the close took is not known yet.
            log()->critical("[CLOSE] Cierre de {} parcial ({}/{}) con el resto sin cancelar: resultado desconocido",
                            symbol, model::quantity_text(filled), model::quantity_text(close_qty));
            out.execution = failed_execution(
                fmt::format("Partially closed {}/{} {}: {}", py_float(filled), py_float(close_qty), symbol,
                            model::kOrderOutcomeUnknownText),
                model::OrderFailure::outcome_unknown, std::to_string(*order_id));
            return out;
        }
        if (filled > 0.0) {
            const double price = average_fill_price(t);
            log()->warn("[CLOSE] Parcialmente cerrado: {}/{} {}", model::quantity_text(filled),
                        model::quantity_text(close_qty), symbol);
            await_position(c, symbol, account, found->position + (action == "BUY" ? filled : -filled));
            out.refreshed = thread_refresh(c, account);
            out.execution = succeeded_execution(
                *order_id, price, filled, model::OrderStatus::PARTIALLY_FILLED,
                fmt::format("Partially closed {}/{} {}", py_float(filled), py_float(close_qty), symbol));
            return out;
        }
        log()->error("[CLOSE] Timeout cerrando {} ({}s)", symbol, 30);
        // Still working at TWS (or the link went) unless TWS ended it: its fate is not known.
        out.execution = failed_execution(fmt::format("Timeout closing {}", symbol),
                                         ended_by_tws ? model::OrderFailure::rejected
                                                      : model::OrderFailure::outcome_unknown,
                                         std::to_string(*order_id));
        return out;
    } catch (const std::exception& e) {
        log()->error("[CLOSE] Error en thread cerrando {}: {}", symbol, e.what());
        out.execution = failed_execution(fmt::format("Error closing position: {}", e.what()),
                                         failure_of_error(e, sending),
                                         order_id ? std::optional(std::to_string(*order_id)) : std::nullopt);
        return out;
    }
}

}  // namespace tandrel::brokers::ibkr
