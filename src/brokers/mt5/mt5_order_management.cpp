/*
 * Lists, cancels and classifies pending orders, and trails the stop of an open position, with each
 * request going through the terminal of the shared connection. Order ids travel as decimal text:
 * open_orders writes them, and ticket_number turns them back into tickets before a cancel or a
 * status query. cancel_all_orders is built from the listing and the single cancel. Exceptions are
 * caught inside the four methods that talk to the terminal, so callers see an empty or shorter
 * list, false or REJECTED instead.
 */
#include "brokers/mt5/mt5_order_management.h"

#include <charconv>
#include <cmath>

#include "brokers/mt5/mt5_orders.h"
#include "brokers/mt5/retcodes.h"
#include "platform/log.h"
#include "platform/pyformat.h"
#include "platform/text.h"

namespace tandrel::brokers::mt5 {

// The whole text must be digits: from_chars skips no blanks, and the end check turns down a tail,
// so "12a" stops at the "a" and gives none. Empty text and a number too big for long long come
// back as an error code, and zero or a negative number fails the last test.
std::optional<long long> ticket_number(const std::string& text) {
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value <= 0) return std::nullopt;
    return value;
}

Mt5OrderManagement::Mt5OrderManagement(Mt5Connection& connection, SymbolResolver& symbols, AccountReader& account,
                                       Mt5Prices& prices)
    : log_(platform::get_logger("mt5")), connection_(connection), symbols_(symbols), account_(account), prices_(prices) {}

// An empty list means either no pending orders or a listing that failed; only the log tells them
// apart. Symbols are passed through the resolver's reverse mapping, so they may differ from the
// broker's own names.
std::vector<nlohmann::ordered_json> Mt5OrderManagement::open_orders() {
    std::vector<nlohmann::ordered_json> out;
    try {
        if (!connection_.is_connected()) return out;
        const auto orders = connection_.terminal().orders_get();
        if (!orders.ok()) {
            log_->error("[MT5] Error obteniendo órdenes: {}", orders.last_error.message);
            return out;
        }
        for (const terminal::Order& o : *orders.value) {
            const bool buy = o.type == 0 || o.type == 2 || o.type == 4;
            out.push_back({{"order_id", std::to_string(o.ticket)},
                           {"symbol", symbols_.reverse(o.symbol)},
                           {"type", buy ? "BUY" : "SELL"},
                           {"volume", o.volume_current},
                           {"price", o.price_open},
                           {"sl", o.sl},
                           {"tp", o.tp},
                           {"magic", o.magic},
                           {"comment", o.comment}});
        }
    } catch (const std::exception& e) {
        log_->error("[MT5] Error obteniendo órdenes: {}", e.what());
    }
    return out;
}

bool Mt5OrderManagement::cancel_order(const std::string& order_id) {
    try {
        if (!connection_.is_connected()) return false;
        const auto ticket = ticket_number(order_id);
        if (!ticket) {
            log_->error("[MT5] Error cancelando orden: id no válido '{}'", order_id);
            return false;
        }
        terminal::TradeRequest request;
        request.action = kActionRemove;
        request.order = *ticket;
        const auto sent = connection_.terminal().order_send(request);
        // Being answered is not enough, since the server can also answer with a refusal; only the
        // done retcode counts as cancelled.
        if (sent.status == terminal::SendStatus::answered && sent.result && sent.result->retcode == kRetcodeDone) {
            log_->info("[MT5]  Orden {} cancelada", order_id);
            return true;
        }
        log_->error("[MT5] Error cancelando orden {}", order_id);
        return false;
    } catch (const std::exception& e) {
        log_->error("[MT5] Error cancelando orden: {}", e.what());
        return false;
    }
}

// The list is taken in full before the first cancel, so removals do not disturb the loop. One
// failed cancel does not stop the others, and the count holds successes only.
int Mt5OrderManagement::cancel_all_orders() {
    int cancelled = 0;
    for (const auto& order : open_orders()) {
        if (cancel_order(order["order_id"].get<std::string>())) ++cancelled;
    }
    return cancelled;
}

// Looks among the pending orders first and then in the deal history: a pending ticket is PENDING,
// one with deals is FILLED. REJECTED is also the answer for a bad id, a lost connection or an
// exception.
model::OrderStatus Mt5OrderManagement::order_status(const std::string& order_id) {
    try {
        if (!connection_.is_connected()) return model::OrderStatus::REJECTED;
        const auto ticket = ticket_number(order_id);
        if (!ticket) return model::OrderStatus::REJECTED;
        terminal::TicketFilter filter;
        filter.ticket = *ticket;
        const auto pending = connection_.terminal().orders_get(filter);
        // A terminal_error here does not end the search, and the history is still asked; any other
        // failed call gives up at once.
        if (!pending.ok() && pending.failure != terminal::CallFailure::terminal_error) return model::OrderStatus::REJECTED;
        if (pending.ok() && !pending.value->empty()) return model::OrderStatus::PENDING;
        terminal::HistoryQuery q;
        q.ticket = *ticket;
        const auto deals = connection_.terminal().history_deals_get(q);
        if (!deals.ok() && deals.failure != terminal::CallFailure::terminal_error) return model::OrderStatus::REJECTED;
        if (deals.ok() && !deals.value->empty()) return model::OrderStatus::FILLED;
        return model::OrderStatus::CANCELLED;
    } catch (const std::exception&) {
        return model::OrderStatus::REJECTED;
    }
}

bool Mt5OrderManagement::update_trailing_stop(const std::string& ticker_in, double stop_price,
                                              std::optional<double> trailing_pct) {
    const std::string ticker = platform::upper(ticker_in);
    try {
        if (!connection_.is_connected()) {
            log_->warn("[MT5] No conectado");
            return false;
        }
        const std::string symbol = symbols_.order_symbol(ticker);
        const auto open = account_.tickets(symbol);
        if (!open || open->empty()) {
            log_->warn("[MT5] No hay posición abierta para {}", ticker);
            return false;
        }
        // Only the first ticket of the symbol is changed, even when several are open.
        const terminal::Position ticket = open->front();
        const auto price = prices_.current_price(ticker);
        if (!price) {
            log_->warn("[MT5] No se pudo obtener precio para {}", ticker);
            return false;
        }
        const bool is_long = ticket.type == 0;
        double new_sl = 0.0;
        if (trailing_pct && *trailing_pct > 0) {
            // The percentage wins over stop_price, which is a distance from the current price and
            // not a level. At a price of 100, 2 percent gives 98 for a long and 102 for a short; a
            // stop_price of 1.5 gives 98.5 and 101.5.
            new_sl = is_long ? *price * (1 - *trailing_pct / 100.0) : *price * (1 + *trailing_pct / 100.0);
        } else if (stop_price > 0) {
            new_sl = is_long ? *price - stop_price : *price + stop_price;
        } else {
            log_->warn("[MT5] {}: No se proporcionó stop_price ni trailing_pct", ticker);
            return false;
        }
        // A stop of 0 means none is set, so any new one goes through. A long with its stop at 98
        // keeps it when 97.5 is worked out; that counts as success although nothing is sent.
        if (ticket.sl > 0 && ((is_long && new_sl <= ticket.sl) || (!is_long && new_sl >= ticket.sl))) {
            log_->info("[MT5] {}: SL actual ({}) ya es mejor que nuevo ({})", ticker, platform::pyfmt(ticket.sl, ".2f"),
                       platform::pyfmt(new_sl, ".2f"));
            return true;
        }
        terminal::TradeRequest request;
        request.action = kActionSltp;
        request.symbol = symbol;
        request.position = ticket.ticket;
        request.sl = std::round(new_sl * 1e5) / 1e5;
        // The current target is sent along because this MT5 action sets both levels, and a zero
        // would remove the take profit.
        request.tp = ticket.tp;
        request.magic = connection_.magic_number();
        const auto sent = connection_.terminal().order_send(request);
        if (sent.status == terminal::SendStatus::answered && sent.result && sent.result->retcode == kRetcodeDone) {
            log_->info("[MT5]  Trailing stop actualizado para {}: SL={}", ticker, platform::pyfmt(new_sl, ".2f"));
            return true;
        }
        log_->error("[MT5]  Error actualizando trailing stop: {}",
                    sent.result ? std::to_string(sent.result->retcode) : std::string(terminal::to_string(sent.failure)));
        return false;
    } catch (const std::exception& e) {
        log_->error("[MT5] Error en update_trailing_stop: {}", e.what());
        return false;
    }
}

}  // namespace tandrel::brokers::mt5
