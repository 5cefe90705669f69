/*
 * Empties the account in an emergency: it cancels the pending orders, closes the open tickets one
 * by one and then asks the terminal what is left. The three steps run in that order and write into
 * one result object, adding an error text where something fails and carrying on, so one refusal
 * does not stop the rest. Closing deals are sent through Mt5Orders, while cancellations go
 * directly to the terminal client.
 */
#include "brokers/mt5/mt5_emergency.h"

#include <fmt/format.h>

#include "brokers/mt5/retcodes.h"
#include "brokers/mt5/volume_rules.h"
#include "platform/log.h"
#include "platform/text.h"

namespace tandrel::brokers::mt5 {

Mt5Emergency::Mt5Emergency(Mt5Connection& connection, SymbolResolver& symbols, Mt5Orders& orders)
    : log_(platform::get_logger("mt5")), connection_(connection), symbols_(symbols), orders_(orders) {}

model::EmergencyLiquidationResult Mt5Emergency::liquidate_all() {
    model::EmergencyLiquidationResult result;
    result.timestamp = connection_.clock().now_utc();
    log_->warn("{}", platform::rule());
    log_->warn(" [MT5] LIQUIDACIÓN DE EMERGENCIA INICIADA");
    log_->warn("{}", platform::rule());
    try {
        // May itself re-initialise or reconnect, so a session that has just dropped gets another
        // chance before the liquidation gives up.
        if (!connection_.is_connected()) {
            result.errors.push_back("MT5 no conectado");
            log_->critical(" [MT5] No hay conexión");
            return result;
        }
        // Pending orders go first: one that filled after the closing step would open a new
        // position.
        cancel_pending(result);
        close_tickets(result);
        verify(result);
        // One closed ticket is enough for success, even beside errors. With three tickets of which
        // two close, success is true, positions_closed is 2 and errors names the third, so callers
        // should read errors too.
        if (result.positions_closed > 0) result.success = true;
    } catch (const std::exception& e) {
        result.errors.push_back(std::string("Error general: ") + e.what());
        log_->critical(" [MT5] ERROR CRÍTICO: {}", e.what());
    }
    log_->warn("{}", platform::rule());
    log_->warn(" [MT5] LIQUIDACIÓN {}", result.success ? "COMPLETADA" : "FALLIDA");
    log_->warn("    órdenes canceladas: {}", result.orders_cancelled);
    log_->warn("    Posiciones cerradas: {}", result.positions_closed);
    log_->warn("    Errores: {}", result.errors.size());
    log_->warn("{}", platform::rule());
    return result;
}

void Mt5Emergency::cancel_pending(model::EmergencyLiquidationResult& result) {
    log_->warn(" [MT5] Paso 1: Cancelando órdenes pendientes...");
    terminal::TerminalClient& t = connection_.terminal();
    const auto orders = t.orders_get();
    // An unreadable order list is recorded and only ends this step; the positions are still closed
    // afterwards.
    if (!orders.ok()) {
        const std::string why = orders.last_error.message;
        result.errors.push_back("Error en cancelación: " + why);
        log_->error("    Error cancelando órdenes: {}", why);
        return;
    }
    int count = 0;
    for (const terminal::Order& o : *orders.value) {
        terminal::TradeRequest request;
        request.action = kActionRemove;
        request.order = o.ticket;
        const auto sent = t.order_send(request);
        if (sent.status == terminal::SendStatus::answered && sent.result && sent.result->retcode == kRetcodeDone) {
            ++count;
            log_->warn("    Orden {} cancelada", o.ticket);
        } else {
            // Without a result there is no return code to explain, so the text comes from the kind
            // of failure.
            const std::string why = sent.result ? retcode_message(sent.result->retcode)
                                                : std::string(terminal::to_string(sent.failure));
            result.errors.push_back(fmt::format("Error cancelando orden {}: {}", o.ticket, why));
        }
    }
    result.orders_cancelled = count;
    log_->warn("    {} órdenes canceladas", count);
}

void Mt5Emergency::close_tickets(model::EmergencyLiquidationResult& result) {
    log_->warn(" [MT5] Paso 2: Cerrando todas las posiciones...");
    terminal::TerminalClient& t = connection_.terminal();
    const auto open = t.positions_get();
    if (!open.ok()) {
        const std::string why = open.last_error.message;
        result.errors.push_back("Error obteniendo posiciones: " + why);
        log_->error("    Error: {}", why);
        return;
    }
    if (open.value->empty()) {
        log_->warn("    No hay posiciones abiertas");
        return;
    }
    log_->warn("    Posiciones a cerrar: {}", open.value->size());
    for (const terminal::Position& p : *open.value) {
        // Caught per ticket, so an exception on one position leaves the others to be closed.
        try {
            const bool is_long = p.type == 0;
            log_->warn("    Cerrando {}: {} {} lotes (ticket: {})", p.symbol, is_long ? "LONG" : "SHORT", p.volume,
                       p.ticket);
            const auto info = t.symbol_info(p.symbol);
            const auto tick = t.symbol_info_tick(p.symbol);
            terminal::TradeRequest request;
            request.action = kActionDeal;
            request.symbol = p.symbol;
            request.volume = p.volume;
            // A position is closed by the opposite deal: type 0 is a long and is sold, a short is
            // bought back.
            request.type = is_long ? kOrderTypeSell : kOrderTypeBuy;
            // Ties the deal to this ticket. On a hedging account a deal without it would open an
            // opposite position instead of closing this one.
            request.position = p.ticket;
            // A long sells at the bid and a short buys at the ask: with 1.1000 / 1.1002 they use
            // 1.1000 and 1.1002. Without a tick the price stays 0.0 and the request is still sent.
            request.price = tick.ok() ? (is_long ? tick.value->bid : tick.value->ask) : 0.0;
            request.deviation = 50;
            request.magic = connection_.magic_number();
            request.comment = "QUIBEX EMERGENCY CLOSE";
            request.type_time = kTimeGtc;
            request.type_filling = info.ok() ? symbols_.filling_mode(*info.value) : kFillingIoc;
            // Stays default-constructed when the symbol could not be read, so the close is
            // attempted anyway.
            terminal::SymbolInfo flags;
            if (info.ok()) flags = *info.value;
            const SendAnswer sent = orders_.send(request, flags);
            const auto& o = sent.outcome;
            // A partial fill also counts as a closed position here; the volume that remains shows
            // up in verify.
            if (o.status == terminal::SendStatus::answered && o.result &&
                (o.result->retcode == kRetcodeDone || o.result->retcode == kRetcodeDonePartial)) {
                ++result.positions_closed;
                log_->warn("    {}: Cerrada @ {}", p.symbol, o.result->price);
                continue;
            }
            const std::string code = o.result ? std::to_string(o.result->retcode) : "Unknown";
            const std::string error = fmt::format("{}: Error {}", p.symbol, code);
            result.errors.push_back(error);
            log_->error("    {}", error);
        } catch (const std::exception& e) {
            result.errors.push_back(p.symbol + ": " + e.what());
        }
    }
}

void Mt5Emergency::verify(model::EmergencyLiquidationResult& result) {
    log_->warn(" [MT5] Paso 3: Verificación final...");
    const auto left = connection_.terminal().positions_get();
    // A failed read is logged without adding an error, and success then rests on the count of
    // closed positions.
    if (!left.ok()) {
        log_->error("    Error en verificación: {}", left.last_error.message);
        return;
    }
    // Nothing left means success even if nothing was closed, as on an account that had no
    // positions.
    if (left.value->empty()) {
        log_->warn("    No quedan posiciones abiertas");
        result.success = true;
        return;
    }
    std::string symbols = "[";
    // One entry per ticket, so two tickets on EURUSD give ['EURUSD', 'EURUSD'].
    for (std::size_t i = 0; i < left.value->size(); ++i) {
        if (i) symbols += ", ";
        symbols += "'" + (*left.value)[i].symbol + "'";
    }
    symbols += "]";
    log_->warn("    Quedan {} posiciones: {}", left.value->size(), symbols);
    result.errors.push_back("Posiciones sin cerrar: " + symbols);
}

}  // namespace tandrel::brokers::mt5
