/*
 * Turns orphan records into server requests and server replies into plain results. Each method
 * fills a request with the token, sends it, and sorts the reply in a fixed order: no answer at
 * all, then an error status, then the data. Failures end in a log line and an empty or false
 * result, so callers need no error handling but also learn no cause. The object keeps no state
 * between calls.
 */
#include "safety/orphan_server_link.h"

#include "platform/log.h"
#include "platform/text.h"

namespace tandrel::safety {

namespace {
bool no_connection(const server::Reply& reply) { return !reply.answered(); }
// Gives the log line some text even when the reply carries no message.
std::string error_text(const server::Reply& reply) {
    return reply.error_message.empty() ? std::string("request failed") : reply.error_message;
}
}  // namespace

// The client is held by reference and must outlive this object.
OrphanServerLink::OrphanServerLink(server::ServerClient& server, std::string token)
    : server_(server), token_(std::move(token)), log_(platform::get_logger("orphan_manager")) {}

// An empty map is also the result when the server answers with no positions, so a caller cannot
// tell that from a failure.
KnownPositions OrphanServerLink::known_positions() {
    KnownPositions known;
    const auto answer = server_.get_slave_positions(token_);
    if (no_connection(answer)) {
        log_->warn("[ORPHAN] No se pudo consultar servidor (offline?): {}", error_text(answer));
        return known;
    }
    if (!answer.ok()) {
        log_->warn("[ORPHAN] Error consultando servidor: {}", answer.status);
        return known;
    }
    // A reply can be ok and still carry no data, so this check must come before the loop
    // dereferences it.
    if (!answer.data) {
        log_->error("[ORPHAN] Error obteniendo posiciones conocidas: respuesta no valida");
        return known;
    }
    for (const server::SlavePosition& p : answer.data->positions) {
        // Broker and direction are normalized before the key is built, so a lookup must build its
        // key the same way to match.
        const std::string key =
            match_key(p.symbol, normalize_broker_for_key(p.broker), platform::upper(p.direction));
        // Positions that share a key overwrite each other and the last one stays; the count logged
        // below is of distinct keys, not of positions received.
        known[key] = KnownPosition{p.quantity, p.trade_id, p.entry_price, p.is_orphan};
    }
    log_->info("[ORPHAN] Servidor reporta {} posiciones conocidas", known.size());
    return known;
}

// No value can mean no answer, an error status, or an accepted report without a trade id; only the
// log tells them apart.
std::optional<long long> OrphanServerLink::report_detected(const OrphanPosition& o) {
    server::OrphanDetected request;
    request.token = token_;
    request.symbol = o.symbol;
    request.quantity = o.quantity;
    request.direction = o.direction;
    request.entry_price = o.entry_price;
    request.current_price = o.current_price;
    request.broker = o.broker;
    const auto answer = server_.orphan_detected(request);
    if (no_connection(answer)) {
        log_->warn("[ORPHAN] No se pudo reportar {} (servidor offline?): {}", o.symbol, error_text(answer));
        return std::nullopt;
    }
    if (!answer.ok()) {
        log_->warn("[ORPHAN] Error reportando {}: {}", o.symbol, answer.status);
        return std::nullopt;
    }
    const std::optional<long long> trade_id = answer.data ? answer.data->trade_id : std::nullopt;
    log_->info("[ORPHAN] {} reportada al servidor (trade_id: {})", o.symbol,
               trade_id ? std::to_string(*trade_id) : std::string("None"));
    return trade_id;
}

bool OrphanServerLink::transfer(const OrphanPosition& o, std::optional<long long> signal_id) {
    server::OrphanTransfer request;
    request.token = token_;
    request.symbol = o.symbol;
    request.trade_id = o.trade_id;
    request.signal_id = signal_id;
    request.broker = o.broker;
    request.direction = o.direction;
    // Sends what is still open, where report_detected sends the full quantity.
    request.quantity = o.quantity_remaining;
    const auto answer = server_.orphan_transfer(request);
    if (no_connection(answer)) {
        log_->error("[ORPHAN] Excepción transfiriendo {} [{}]: {}", o.symbol, o.orphan_key, error_text(answer));
        return false;
    }
    if (!answer.ok()) {
        // Logs the reply body, where the other methods log the status code.
        log_->error("[ORPHAN] Error transfiriendo {} [{}]: {}", o.symbol, o.orphan_key, answer.body);
        return false;
    }
    return true;
}

void OrphanServerLink::report_close(const OrphanPosition& o, const CloseReport& close) {
    server::OrphanPartialClose partial;
    partial.token = token_;
    partial.trade_id = o.trade_id;
    partial.symbol = o.symbol;
    partial.quantity_closed = close.quantity_closed;
    // Passed on as given, without subtracting: closing 40 of 100 goes out as closed 40 and
    // remaining 100.
    partial.quantity_remaining = close.quantity_remaining;
    partial.close_price = close.close_price;
    partial.close_reason = close.reason_code;
    partial.net_profit = close.net_profit;
    const auto reply = server_.orphan_partial_close(partial);
    // Without an answer the method stops here. The fallback below is tried only when the server
    // did answer, with any status that is not ok.
    if (no_connection(reply)) {
        log_->warn("[ORPHAN] No se pudo reportar cierre parcial: {}", error_text(reply));
        return;
    }
    if (reply.ok()) {
        log_->info("[ORPHAN] Cierre parcial de {} reportado al servidor", o.symbol);
        return;
    }
    log_->debug("[ORPHAN] Endpoint partial_close no disponible, usando closed");
    // This request carries no quantities, so the server learns the price, reason and profit of the
    // close but not how much was closed or left.
    server::OrphanClosed closed;
    closed.token = token_;
    closed.trade_id = o.trade_id;
    closed.symbol = o.symbol;
    closed.close_price = close.close_price;
    closed.close_reason = close.reason_code;
    closed.net_profit = close.net_profit;
    const auto fallback = server_.orphan_closed(closed);
    if (no_connection(fallback)) {
        log_->warn("[ORPHAN] No se pudo reportar cierre de {}: {}", o.symbol, error_text(fallback));
    } else if (fallback.ok()) {
        log_->info("[ORPHAN] Cierre de {} reportado al servidor", o.symbol);
    } else {
        log_->warn("[ORPHAN] Error reportando cierre de {}: {}", o.symbol, fallback.status);
    }
}

}  // namespace tandrel::safety
