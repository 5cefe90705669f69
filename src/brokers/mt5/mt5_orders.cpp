/*
 * Turns trade signals and close requests into MT5 market deals and sorts each answer into filled,
 * rejected, not sent or unknown. Opening and closing both go through send, which retries only when
 * the filling mode is refused. An unknown outcome is looked up by the caller's reference, which
 * also travels as the order comment, and is not sent again. Final results that carry a reference
 * are then handed to the settled_ callback. The partial close and place_order only prepare
 * arguments for close_position and execute_trade.
 */
#include "brokers/mt5/mt5_orders.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "brokers/mt5/retcodes.h"
#include "brokers/mt5/volume_rules.h"
#include "platform/log.h"
#include "platform/text.h"

namespace tandrel::brokers::mt5 {

namespace {

constexpr double kEps = 1e-9;

// A partial fill counts too, so callers must take the volume from the result and not from the
// request.
bool filled(const terminal::OrderSendOutcome& o) {
    return o.status == terminal::SendStatus::answered && o.result &&
           (o.result->retcode == kRetcodeDone || o.result->retcode == kRetcodeDonePartial);
}

// A reference that fits the comment: printable ASCII of at most 31 characters.
bool fits_comment(const std::string& ref) {
    if (ref.size() > kCommentMaxLength) return false;
    for (const char c : ref) {
        // Bytes of accented or other non-ASCII text fail whether char is signed or not: they are
        // either negative, thus below 0x20, or above 0x7e.
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

std::string last_error_text(const terminal::OrderSendOutcome& o) {
    return fmt::format("({}, '{}'){}", o.last_error.code, o.last_error.message, o.detail.empty() ? "" : " " + o.detail);
}

// A partial fill is still a success; only the status shows that less than the requested volume was
// done.
model::TradeExecution success(const terminal::OrderSendResult& r, double filled_quantity, std::string message,
                              platform::WallTime now) {
    model::TradeExecution e;
    e.success = true;
    e.order_id = std::to_string(r.order);
    e.fill_price = r.price;
    e.filled_quantity = filled_quantity;
    e.status = r.retcode == kRetcodeDonePartial ? model::OrderStatus::PARTIALLY_FILLED : model::OrderStatus::FILLED;
    e.message = std::move(message);
    e.timestamp = now;
    return e;
}

}  // namespace

// No order id, price or timestamp is set here. A caller that already closed part of a position
// must add the filled quantity itself.
model::TradeExecution failed_execution(std::string message, model::OrderFailure failure) {
    model::TradeExecution e;
    e.success = false;
    e.status = model::OrderStatus::REJECTED;
    e.message = std::move(message);
    e.failure = failure;
    return e;
}

// For requests that did not reach the server. Neither value returned here is "rejected", so
// tell_settled stays silent and the reference is not reported as finished.
model::OrderFailure not_sent_failure(const terminal::OrderSendOutcome& outcome) {
    switch (outcome.failure) {
        case terminal::CallFailure::refused: return model::OrderFailure::invalid_request;
        default: return model::OrderFailure::not_connected;
    }
}

Mt5Orders::Mt5Orders(Mt5Connection& connection, SymbolResolver& symbols, AccountReader& account, Mt5OrderFates& fates)
    : log_(platform::get_logger("mt5")), connection_(connection), symbols_(symbols), account_(account), fates_(fates) {}

// Takes the request by value, so changing the filling mode here does not touch the caller's copy.
// The answer carries the mode of the last attempt.
SendAnswer Mt5Orders::send(terminal::TradeRequest request, const terminal::SymbolInfo& symbol) {
    SendAnswer answer;
    answer.filling = request.type_filling;
    answer.outcome = connection_.terminal().order_send(request);
    const auto refused_fill = [](const terminal::OrderSendOutcome& o) {
        return o.status == terminal::SendStatus::answered && o.result && o.result->retcode == kRetcodeInvalidFill;
    };
    // Any other answer is final, an unknown outcome above all: sending that again could execute
    // the deal twice. A refused filling mode means the server executed nothing, so a further
    // attempt cannot double it.
    if (!refused_fill(answer.outcome)) return answer;
    for (const int mode : filling_alternatives(symbol.filling_mode, request.type_filling)) {
        log_->warn("[MT5] {}: filling mode {} rechazado (10030) - probando {}", symbol.name,
                   filling_name(answer.filling), filling_name(mode));
        request.type_filling = mode;
        answer.filling = mode;
        answer.outcome = connection_.terminal().order_send(request);
        if (refused_fill(answer.outcome)) continue;
        // The mode is remembered only after a fill. A refusal for some other reason, such as the
        // price, does not show that the symbol accepts this mode.
        if (filled(answer.outcome)) symbols_.remember_filling_mode(symbol.name, mode);
        return answer;
    }
    // Reached when every alternative was refused or there was none; the caller gets the last
    // refusal and handles it like any other retcode.
    return answer;
}

// Reports an order's final state to the callback, if one is set and the order has a reference. The
// early returns of execute_trade and close_position do not come through here.
void Mt5Orders::tell_settled(const std::string& broker_ref, const model::TradeExecution& execution,
                             const std::string& side, double quantity) {
    if (broker_ref.empty() || !settled_) return;
    // An unknown outcome is not final, so the order must not be reported as settled yet.
    if (execution.failure == model::OrderFailure::outcome_unknown) return;
    if (!execution.success && execution.failure != model::OrderFailure::rejected) return;  // nothing reached the server
    model::BrokerOrderFate fate;
    fate.broker_ref = broker_ref;
    fate.state = execution.success ? model::BrokerOrderState::filled : model::BrokerOrderState::rejected;
    // Replaces the "filled" set just above: with 1.0 asked and 0.4 done, the order ends as
    // cancelled with a filled quantity of 0.4.
    if (execution.status == model::OrderStatus::PARTIALLY_FILLED) fate.state = model::BrokerOrderState::cancelled;
    fate.order_id = execution.order_id.value_or("");
    fate.side = side;
    fate.quantity = quantity;
    fate.filled_quantity = execution.filled_quantity;
    fate.average_price = execution.fill_price;
    settled_(fate);
}

// Tries to settle a doubtful send by searching for its reference. A fill that is found becomes a
// success and an order found rejected or cancelled becomes a rejection. With no reference, nothing
// found or any other state, the outcome stays unknown.
model::TradeExecution Mt5Orders::unknown_outcome(const std::string& broker_ref, const std::string& detail) {
    log_->error("[MT5] Resultado de la orden desconocido ({}) - NO se reenvía", detail);
    if (!broker_ref.empty()) {
        const auto fate = fates_.find_order(broker_ref);
        if (fate && fate->state == model::BrokerOrderState::filled && fate->filled_quantity > 0) {
            log_->warn("[MT5] Orden {} encontrada en el terminal: ejecutada {} @ {}", broker_ref,
                       model::quantity_text(fate->filled_quantity), fate->average_price.value_or(0.0));
            model::TradeExecution e;
            e.success = true;
            e.order_id = fate->order_id;
            e.fill_price = fate->average_price;
            e.filled_quantity = fate->filled_quantity;
            e.status = model::OrderStatus::FILLED;
            e.message = "Order filled";
            e.timestamp = connection_.clock().now_utc();
            return e;
        }
        if (fate && (fate->state == model::BrokerOrderState::rejected ||
                     fate->state == model::BrokerOrderState::cancelled)) {
            return failed_execution("Order not executed: " + detail, model::OrderFailure::rejected);
        }
    }
    return failed_execution("Order outcome unknown: " + detail, model::OrderFailure::outcome_unknown);
}

// Sends one market deal for the signal. If the symbol has an open ticket on the other side, the
// deal closes against that ticket instead of opening a new position.
model::TradeExecution Mt5Orders::execute_trade(const model::TradeSignal& signal, const std::string& broker_ref) {
    try {
        if (!connection_.is_connected()) return failed_execution("Not connected to MT5", model::OrderFailure::not_connected);
        // Written as a negated comparison so that NaN is caught as well; isfinite then stops
        // infinity.
        if (!(signal.quantity > 0) || !std::isfinite(signal.quantity)) {
            return failed_execution("Quantity must be positive", model::OrderFailure::invalid_request);
        }
        if (!fits_comment(broker_ref)) {
            return failed_execution("Order reference does not fit the MT5 comment: " + broker_ref,
                                    model::OrderFailure::invalid_request);
        }
        const std::string symbol = symbols_.order_symbol(signal.symbol);
        terminal::TerminalClient& t = connection_.terminal();
        const auto info = t.symbol_info(symbol);
        if (!info.ok()) {
            // A terminal_error means the terminal was reached but could not give the symbol, which
            // is a rejection. Other failures point to the link and are reported as not connected.
            const bool unknown = info.failure == terminal::CallFailure::terminal_error;
            return failed_execution("Symbol " + symbol + " not found",
                                    unknown ? model::OrderFailure::rejected : model::OrderFailure::not_connected);
        }
        // MT5 supplies quotes only for symbols shown in its Market Watch, so a hidden one has to
        // be selected before the tick is read.
        if (!info.value->visible) {
            const auto selected = t.symbol_select(symbol, true);
            if (!selected.ok() || !*selected.value) {
                return failed_execution("Failed to select symbol " + symbol, model::OrderFailure::rejected);
            }
        }
        const auto tick = t.symbol_info_tick(symbol);
        if (!tick.ok()) return failed_execution("No quotes for " + symbol, model::OrderFailure::temporary);
        const bool buy = signal.action == model::OrderAction::BUY;
        const std::string action = buy ? "BUY" : "SELL";
        terminal::TradeRequest request;
        request.action = kActionDeal;
        request.symbol = symbol;
        request.volume = adjust_volume(signal.quantity, *info.value);
        request.type = buy ? kOrderTypeBuy : kOrderTypeSell;
        request.price = buy ? tick.value->ask : tick.value->bid;
        // The greatest accepted slippage, in points of the symbol: with a point of 0.00001, 20
        // allows a move of 0.0002.
        request.deviation = 20;
        request.magic = connection_.magic_number();
        request.comment = broker_ref.empty() ? "QUIBEX " + action : broker_ref;
        request.type_time = kTimeGtc;
        request.type_filling = symbols_.filling_mode(*info.value);

        // On a hedging account a deal without a position ticket opens a second position beside the
        // first, so the ticket to close has to be named. The first one of the opposite type is
        // taken: type 1, a short, for a buy and type 0, a long, for a sell.
        if (const auto open = account_.tickets(symbol)) {
            const int opposite = buy ? 1 : 0;
            const terminal::Position* ticket = nullptr;
            for (const terminal::Position& p : *open) {
                if (p.type == opposite) {
                    ticket = &p;
                    break;
                }
            }
            if (ticket) {
                request.position = ticket->ticket;
                // The deal is cut to the ticket's size. A buy of 0.5 against a short of 0.3 closes
                // 0.3; the other 0.2 is neither opened nor taken to another ticket.
                if (request.volume > ticket->volume + kEps) {
                    log_->warn("[MT5] Volumen solicitado ({}) > posición existente ({}). Ajustando a {} para cierre parcial/total",
                               request.volume, ticket->volume, ticket->volume);
                    request.volume = ticket->volume;
                }
                log_->info("[MT5] ✅ HEDGING FIX: Cerrando {} de {} existente (ticket={}, total={})", request.volume,
                           ticket->type == 0 ? "LONG" : "SHORT", ticket->ticket, ticket->volume);
            } else if (!open->empty()) {
                log_->info("[MT5] Abriendo posición nueva: {} {} {}", action, request.volume, symbol);
            }
        } else {
            // Not knowing the tickets, a deal could open a hedge where a close was meant: nothing is sent.
            log_->error("[MT5] Error verificando posiciones para hedging fix: no se pudieron leer las posiciones de {}",
                        symbol);
            return failed_execution("Could not read the positions of " + symbol, model::OrderFailure::temporary);
        }
        // In an MT5 request a level of 0 means "no stop" or "no target", so a zero in the signal
        // is treated as not given.
        if (signal.stop_loss && *signal.stop_loss != 0) request.sl = *signal.stop_loss;
        if (signal.take_profit && *signal.take_profit != 0) request.tp = *signal.take_profit;

        log_->info("[MT5] Enviando orden: {} {} {} @ {}", action, request.volume, symbol, request.price);
        const SendAnswer sent = send(request, *info.value);
        const terminal::OrderSendOutcome& o = sent.outcome;
        model::TradeExecution result;
        // This test comes first because an unknown outcome may arrive without a result, and the
        // next branch would then call it a failed send.
        if (o.status == terminal::SendStatus::outcome_unknown) {
            result = unknown_outcome(broker_ref, fmt::format("{} {}", terminal::to_string(o.failure), last_error_text(o)));
        } else if (o.status == terminal::SendStatus::not_sent || !o.result) {
            result = failed_execution("Order send failed: " + last_error_text(o), not_sent_failure(o));
        } else if (filled(o)) {
            log_->info("[MT5]  Orden ejecutada: {} @ {}", o.result->order, o.result->price);
            result = success(*o.result, o.result->volume, "Order filled", connection_.clock().now_utc());
        } else {
            const std::string text = retcode_message(o.result->retcode);
            log_->error("[MT5]  Orden rechazada: {}", text);
            result = failed_execution(text, retcode_failure(o.result->retcode));
            // Some retcodes are themselves classed as an unknown outcome, even though the server
            // answered; they get the same lookup by reference as a lost answer.
            if (result.failure == model::OrderFailure::outcome_unknown) {
                result = unknown_outcome(broker_ref, fmt::format("retcode {}", o.result->retcode));
            }
        }
        // The quantity reported is the one sent, after volume adjustment and any cut to the
        // ticket, not the one in the signal.
        tell_settled(broker_ref, result, action, request.volume);
        return result;
    } catch (const std::exception& e) {
        log_->error("[MT5] Error ejecutando trade: {}", e.what());
        // The exception may have come after the order left, so the outcome is given as unknown and
        // not as a failure that could be repeated.
        return failed_execution(std::string("Execution error: ") + e.what(), model::OrderFailure::outcome_unknown);
    }
}

// Closes the symbol's tickets one after another until the quantity is used up; with no quantity,
// every ticket is closed in its whole volume. Each ticket gets its own deal, and all of them carry
// the same reference.
model::TradeExecution Mt5Orders::close_position(const std::string& ticker_in, std::optional<double> quantity,
                                                const std::string& broker_ref) {
    const std::string ticker = platform::upper(ticker_in);
    try {
        if (!connection_.is_connected()) return failed_execution("Not connected to MT5", model::OrderFailure::not_connected);
        if (quantity && (!(*quantity > 0) || !std::isfinite(*quantity))) {
            return failed_execution("Quantity must be positive", model::OrderFailure::invalid_request);
        }
        if (!fits_comment(broker_ref)) {
            return failed_execution("Order reference does not fit the MT5 comment: " + broker_ref,
                                    model::OrderFailure::invalid_request);
        }
        const std::string symbol = symbols_.order_symbol(ticker);
        const auto open = account_.tickets(symbol);
        // Unreadable positions are a temporary failure, while a successful read with no tickets
        // means there is nothing to close. Merging the two would report a held position as absent.
        if (!open) return failed_execution("Could not read the positions of " + symbol, model::OrderFailure::temporary);
        if (open->empty()) return failed_execution("No position found for " + ticker, model::OrderFailure::invalid_request);
        terminal::TerminalClient& t = connection_.terminal();
        const auto info = t.symbol_info(symbol);
        if (!info.ok()) return failed_execution("Symbol " + symbol + " not found", model::OrderFailure::temporary);

        std::optional<double> remaining = quantity;
        double total = 0.0;
        std::optional<double> last_price;
        std::string last_order;
        model::OrderFailure last_failure = model::OrderFailure::rejected;
        for (const terminal::Position& ticket : *open) {
            if (remaining && *remaining <= kEps) break;
            // The quote is read again for each ticket, since the price may have moved during the
            // previous close. If it fails, the loop ends but keeps what was already closed.
            const auto tick = t.symbol_info_tick(symbol);
            if (!tick.ok()) {
                last_failure = model::OrderFailure::temporary;
                break;
            }
            const bool is_long = ticket.type == 0;
            terminal::TradeRequest request;
            request.action = kActionDeal;
            request.symbol = symbol;
            // No ticket is asked for more than it holds. Closing 0.5 over tickets of 0.3 and 0.4,
            // with a volume step of 0.01, takes 0.3 from the first and 0.2 from the second.
            request.volume = remaining ? std::min(adjust_volume(*remaining, *info.value), ticket.volume) : ticket.volume;
            request.type = is_long ? kOrderTypeSell : kOrderTypeBuy;
            request.position = ticket.ticket;
            request.price = is_long ? tick.value->bid : tick.value->ask;
            request.deviation = 20;
            request.magic = connection_.magic_number();
            request.comment = broker_ref.empty() ? "QUIBEX CLOSE" : broker_ref;
            request.type_time = kTimeGtc;
            request.type_filling = symbols_.filling_mode(*info.value);
            const SendAnswer sent = send(request, *info.value);
            const terminal::OrderSendOutcome& o = sent.outcome;
            if (o.status == terminal::SendStatus::outcome_unknown) {
                // Whether this ticket was closed is not known: nothing more is sent.
                const model::TradeExecution unknown = unknown_outcome(
                    broker_ref, fmt::format("{} {}", terminal::to_string(o.failure), last_error_text(o)));
                // Earlier tickets were closed under the same reference, so the quantity found must
                // cover them as well as this one. With 0.3 closed and 0.2 just sent, finding 0.3
                // proves only the earlier close; 0.5 is needed to go on. Otherwise the loop stops
                // and returns the volume known to be closed.
                if (!unknown.success || unknown.filled_quantity + kEps < total + request.volume) {
                    model::TradeExecution e = failed_execution(unknown.message, model::OrderFailure::outcome_unknown);
                    e.filled_quantity = total;
                    return e;
                }
                // Adds this ticket's volume and not the quantity found, which may already include
                // the earlier tickets.
                total += request.volume;
                last_price = unknown.fill_price;
                if (remaining) *remaining -= request.volume;
                continue;
            }
            if (filled(o)) {
                total += o.result->volume;
                last_price = o.result->price;
                last_order = std::to_string(o.result->order);
                if (remaining) *remaining -= o.result->volume;
                log_->info("[MT5]  Posición cerrada: ticket={}, vol={} @ {}", ticket.ticket, o.result->volume,
                           o.result->price);
                continue;
            }
            // A refused ticket does not stop the loop; the next one is still tried. The failure
            // kept here is used only if nothing at all was closed.
            if (o.result) {
                log_->error("[MT5] Error cerrando posición {}: retcode={}", ticket.ticket, o.result->retcode);
                last_failure = retcode_failure(o.result->retcode);
            } else {
                log_->error("[MT5] Error cerrando posición {}: {}", ticket.ticket, last_error_text(o));
                last_failure = not_sent_failure(o);
            }
        }
        // Removes the noise of the additions, so 0.1 + 0.2 is reported as 0.3.
        total = std::round(total * 1e8) / 1e8;
        model::TradeExecution result;
        // Any closed volume makes the result a success, even if other tickets failed. Callers that
        // need the full amount must compare filled_quantity with what they asked for.
        if (total > 0) {
            result.success = true;
            result.order_id = last_order.empty() ? std::nullopt : std::optional<std::string>(last_order);
            result.fill_price = last_price;
            result.filled_quantity = total;
            result.status = model::OrderStatus::FILLED;
            result.message = "Position closed: " + model::quantity_text(total) + " units";
            result.timestamp = connection_.clock().now_utc();
        } else {
            result = failed_execution("Failed to close position", last_failure);
        }
        // A close of everything has no requested quantity, so the closed total takes its place.
        // The side is left empty because the tickets may be of both types.
        tell_settled(broker_ref, result, "", quantity.value_or(total));
        return result;
    } catch (const std::exception& e) {
        log_->error("[MT5] Error cerrando posición: {}", e.what());
        return failed_execution(std::string("Close position error: ") + e.what(), model::OrderFailure::outcome_unknown);
    }
}

// Turns a fraction of the held volume into a quantity for close_position, which reads the tickets
// again. Here 0.5 means half, not half a lot.
model::TradeExecution Mt5Orders::close_position_partial(const std::string& ticker, double fraction,
                                                        const std::string& broker_ref) {
    if (!(fraction > 0) || !std::isfinite(fraction)) {
        return failed_execution("Fraction must be positive", model::OrderFailure::invalid_request);
    }
    // A whole close passes no quantity, so each ticket goes with its exact volume and no rounding
    // can leave a rest behind.
    if (fraction >= 1.0) return close_position(ticker, std::nullopt, broker_ref);
    if (!connection_.is_connected()) return failed_execution("Not connected to MT5", model::OrderFailure::not_connected);
    const std::string symbol = symbols_.order_symbol(ticker);
    const auto open = account_.tickets(symbol);
    if (!open) return failed_execution("Could not read the positions of " + symbol, model::OrderFailure::temporary);
    double held = 0.0;
    // Adds up all tickets of the symbol, whichever side they are on.
    for (const terminal::Position& p : *open) held += p.volume;
    if (held <= 0) return failed_execution("No position found for " + platform::upper(ticker), model::OrderFailure::invalid_request);
    const auto info = connection_.terminal().symbol_info(symbol);
    if (!info.ok()) return failed_execution("Symbol " + symbol + " not found", model::OrderFailure::temporary);
    const double wanted = volume_not_above(held * fraction, *info.value);
    // Half of a 0.01 position is 0.005; where the minimum is 0.01 this is refused, because raising
    // it to the minimum would close the whole position.
    if (wanted <= 0 || wanted + kEps < info.value->volume_min) {
        return failed_execution("Partial close below the symbol's minimum volume", model::OrderFailure::invalid_request);
    }
    return close_position(ticker, wanted, broker_ref);
}

// Packs loose arguments into a signal for execute_trade and copies the outcome into the simpler
// result type.
model::OrderResult Mt5Orders::place_order(const std::string& symbol, const std::string& action, double quantity,
                                          const std::string& order_type, std::optional<double> limit_price,
                                          const std::string& broker_ref) {
    model::TradeSignal signal;
    signal.symbol = symbol;
    // Letter case does not matter, but whatever is not BUY becomes a sell, so the action must be
    // checked before the call.
    signal.action = platform::upper(action) == "BUY" ? model::OrderAction::BUY : model::OrderAction::SELL;
    signal.quantity = quantity;
    const bool limit = platform::upper(order_type) == "LIMIT" && limit_price && *limit_price != 0;
    signal.order_type = limit ? model::OrderType::LIMIT : model::OrderType::MARKET;
    if (limit) signal.limit_price = limit_price;
    const model::TradeExecution e = execute_trade(signal, broker_ref);
    model::OrderResult r;
    r.success = e.success;
    r.fill_price = e.fill_price;
    r.filled_quantity = e.filled_quantity;
    r.message = e.message;
    // The error is an explicit null on success; on failure it repeats the message, and the failure
    // kind tells callers how to react.
    r.error = e.success ? model::Field<std::string>(std::nullopt) : model::Field<std::string>(e.message);
    r.failure = e.failure;
    return r;
}

}  // namespace tandrel::brokers::mt5
