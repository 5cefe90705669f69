#include "signals/poller_reporting.h"

#include <vector>

#include "model/trading_types.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/text.h"
#include "signals/action_map.h"
#include "signals/broker_reads.h"
#include "signals/client_notices.h"
#include "signals/execution_reports.h"

namespace tandrel::signals {

using server::failure_text;

PollerReporting::PollerReporting(model::BrokerAdapter& broker, server::ServerClient& server, PositionBook& book,
                                 std::string token, std::string notice_token)
    : broker_(broker),
      server_(server),
      book_(book),
      token_(std::move(token)),
      notice_token_(std::move(notice_token)),
      log_(platform::get_logger("signal_poller")) {}

// ---------------------------------------------------------------------------------------------
// Signals

nlohmann::json PollerReporting::fetch_pending_signals() {
    server::Answer<server::PendingSignals> answer = server_.get_pending_signals(token_);
    if (!answer.answered()) {
        log_->error("[ERROR] Error fetching signals: {}", failure_text(answer));
        return nlohmann::json::array();
    }
    if (!answer.ok()) {
        log_->error("[ERROR] HTTP error fetching signals: {}", failure_text(answer));
        return nlohmann::json::array();
    }
    if (!answer.data) {
        log_->error("[ERROR] Error fetching signals: la respuesta no es JSON");
        return nlohmann::json::array();
    }
    if (answer.data->not_a_list) {
        log_->error("[ERROR] Error fetching signals: 'signals' no es una lista");
        return nlohmann::json::array();
    }
    return std::move(answer.data->signals);  // a long list is not copied
}

std::optional<server::RecoveryData> PollerReporting::fetch_recovery_data() {
    server::Answer<server::RecoveryData> answer = server_.signal_recovery_data(token_);
    if (!answer.answered()) {
        log_->warn("[RECOVERY] No se pudo contactar servidor: {} — se omite recuperación", failure_text(answer));
        return std::nullopt;
    }
    // The recovery data comes with a 200 only; any other status, another 2xx too, ends the recovery.
    if (answer.status != 200) {
        log_->warn("[RECOVERY] Servidor devolvió {} — se omite recuperación", answer.status);
        return std::nullopt;
    }
    if (!answer.data) {
        log_->warn("[RECOVERY] No se pudo contactar servidor: respuesta no JSON — se omite recuperación");
        return std::nullopt;
    }
    return std::move(answer.data);
}

void PollerReporting::mark_processed(long long signal_id) {
    const server::Reply reply = server_.mark_signal_processed(token_, signal_id);
    if (!reply.answered()) {
        log_->warn("[SYNC]  Error marcando senal {} en servidor: {}", signal_id, failure_text(reply));
    } else if (reply.ok()) {
        log_->debug("[SYNC]  Senal {} marcada como procesada en servidor", signal_id);
    } else {
        log_->warn("[SYNC]  No se pudo marcar senal {}: {}", signal_id, reply.status);
    }
}

bool PollerReporting::report_execution(long long signal_id, const SignalExecutionResult& result) {
    try {
        const std::string tag = broker_type_tag(broker_, result.execution_broker);
        const server::ExecutionReport report =
            execution_report(token_, signal_id, result, tag, model::iso8601_utc(platform::clock().now_utc()));
        const server::Reply reply = server_.report_execution(report);
        if (!reply.ok()) {
            log_->error("[ERROR] Error reportando ejecucion: {}", failure_text(reply));
            return false;
        }
        std::string line = "[REPORT]  Reportado: " + result.symbol + " " + result.action + " [broker=" + tag +
                           "] [close_source=" + result.close_source + "]";
        if (result.failure_reason && !result.failure_reason->empty()) line += " - " + *result.failure_reason;
        log_->info("{}", line);
        return true;
    } catch (const std::exception& e) {
        log_->error("[ERROR] Error reportando ejecucion: {}", e.what());
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Notices

void PollerReporting::notify_success(const PendingSignal& signal, const SignalExecutionResult& result,
                                     double pre_execution_qty) {
    try {
        const std::string& symbol = signal.symbol;
        if (signal.close_reason) {
            notify_close_reason(symbol, result, *signal.close_reason);
            return;
        }
        switch (raw_action_family(signal.action_raw)) {
            case RawActionFamily::long_open:
                if (pre_execution_qty < 0) {
                    notify_short_closed(symbol, result, pre_execution_qty);
                } else {
                    notify_long_opened(symbol, result);
                }
                return;
            case RawActionFamily::short_open:
                notify_short_opened(symbol, result, pre_execution_qty);
                return;
            case RawActionFamily::close: {
                const std::string effective_reason = "AUTO_CLOSE";
                notify_close_reason(symbol, result, effective_reason);
                log_->info("[NOTIFY] Cierre {} notificado: {} ({})", platform::upper(signal.action_raw), symbol,
                           effective_reason);
                return;
            }
            case RawActionFamily::other:
                return;
        }
    } catch (const std::exception& e) {
        log_->warn("[NOTIFY] Error notificando {}: {}", signal.symbol_for_log(), e.what());
    }
}

PollerReporting::EntryLookup PollerReporting::position_entry_price(const std::string& symbol) {
    EntryLookup found;
    const auto positions = read_positions(broker_);
    if (!positions) return found;
    for (const model::Position& p : *positions) {
        if (p.symbol != symbol) continue;
        if (p.entry_price != 0.0) found.entry_price = p.entry_price;
        found.direction = p.quantity < 0 ? "SHORT" : "LONG";
        break;
    }
    return found;
}

server::Reply PollerReporting::post_notice(const std::string& message, const std::string& kind,
                                           bool suppress_if_recent, int suppress_minutes) {
    const server::ClientNotice notice{notice_token_, message, kind, suppress_if_recent, suppress_minutes};
    return server_.notify_client(notice, server::NoticeBearer::none);
}

void PollerReporting::notify_close_reason(const std::string& symbol, const SignalExecutionResult& result,
                                          const std::string& close_reason) {
    try {
        const EntryLookup entry = position_entry_price(symbol);
        const std::string message =
            close_reason_notice_text(close_reason, symbol, entry.direction, result.quantity, entry.entry_price,
                                     result.execution_price, book_.risk_distance(symbol));
        if (!book_.holds(symbol)) book_.forget_risk_distance(symbol);

        const server::Reply reply = post_notice(message, close_reason_notification_type(close_reason), false);
        if (!reply.answered()) {
            log_->warn("[TELEGRAM] No se pudo notificar close_reason al cliente: {}", failure_text(reply));
        } else if (reply.ok()) {
            log_->info("[TELEGRAM] Notificacion de {} enviada al cliente para {}", close_reason, symbol);
        } else {
            log_->warn("[TELEGRAM] Error enviando notificacion: HTTP {}", reply.status);
        }
    } catch (const std::exception& e) {
        log_->warn("[TELEGRAM] No se pudo notificar close_reason al cliente: {}", e.what());
    }
}

void PollerReporting::notify_long_opened(const std::string& symbol, const SignalExecutionResult& result) {
    try {
        const server::Reply reply =
            post_notice(long_opened_notice_text(symbol, result.execution_price), "trade_open", false);
        if (!reply.ok()) {
            log_->warn("[NOTIFY] Error notificando BUY/LONG {}: {}", symbol, failure_text(reply));
            return;
        }
        log_->info("[NOTIFY] Apertura LONG enviada: {}", symbol);
    } catch (const std::exception& e) {
        log_->warn("[NOTIFY] Error notificando BUY/LONG {}: {}", symbol, e.what());
    }
}

void PollerReporting::notify_short_opened(const std::string& symbol, const SignalExecutionResult& result,
                                          double pre_execution_qty) {
    try {
        const server::Reply reply =
            post_notice(short_opened_notice_text(symbol, result.execution_price), "trade_open", false);
        if (!reply.ok()) {
            log_->warn("[NOTIFY] Error notificando SHORT {}: {}", symbol, failure_text(reply));
            return;
        }
        if (pre_execution_qty > 0) {
            log_->info("[NOTIFY] Apertura SHORT (reversal desde LONG): {}", symbol);
        } else {
            log_->info("[NOTIFY] Apertura SHORT enviada: {}", symbol);
        }
    } catch (const std::exception& e) {
        log_->warn("[NOTIFY] Error notificando SHORT {}: {}", symbol, e.what());
    }
}

void PollerReporting::notify_short_closed(const std::string& symbol, const SignalExecutionResult& result,
                                          double pre_execution_qty) {
    try {
        const double quantity = pre_execution_qty < 0 ? -pre_execution_qty : pre_execution_qty;
        const EntryLookup entry = position_entry_price(symbol);
        const std::string message = short_closed_notice_text(symbol, quantity, entry.entry_price,
                                                             result.execution_price, book_.risk_distance(symbol));
        book_.forget_risk_distance(symbol);
        const server::Reply reply = post_notice(message, "trade_open", false);
        if (!reply.ok()) {
            log_->warn("[NOTIFY] Error notificando BUY/LONG {}: {}", symbol, failure_text(reply));
            return;
        }
        log_->info("[NOTIFY] Cierre SHORT enviado: {} (sin motivo)", symbol);
    } catch (const std::exception& e) {
        log_->warn("[NOTIFY] Error notificando BUY/LONG {}: {}", symbol, e.what());
    }
}

void PollerReporting::notify_market_lateral(const PendingSignal& signal) {
    try {
        const server::Reply reply =
            post_notice(market_lateral_notice_text(signal.market_score), "market_lateral", true, 60);
        if (!reply.ok()) {
            log_->warn("[LATERAL] No se pudo notificar al cliente: {}", failure_text(reply));
            return;
        }
        log_->info("[LATERAL] Notificacion Telegram enviada al cliente");
    } catch (const std::exception& e) {
        log_->warn("[LATERAL] No se pudo notificar al cliente: {}", e.what());
    }
}

void PollerReporting::notify_broker_vetoed(const std::string& symbol, const model::OrderResult& result) {
    try {
        const auto* vetoes = result.vetoed_brokers.get();
        if (!vetoes || vetoes->empty()) return;
        std::vector<VetoLine> lines;
        for (const model::BrokerVeto& v : *vetoes) {
            lines.push_back({v.broker, v.broker_price, v.reference_price, v.deviation_pct});
        }
        const std::vector<std::string> executed = result.brokers_executed.value_or({});
        const std::string message = broker_veto_notice_text(symbol, lines, executed, result.filled_quantity.value_or(0.0),
                                                            result.fill_price.value_or(0.0));
        const server::Reply reply = post_notice(message, "broker_price_veto", true, 30);
        if (!reply.answered()) {
            log_->warn("[VETO] No se pudo notificar el veto al cliente: {}", failure_text(reply));
            return;
        }
        log_->info("[VETO] Notificacion Telegram enviada al cliente ({}, {} broker(s) vetado(s))", symbol, lines.size());
    } catch (const std::exception& e) {
        log_->warn("[VETO] No se pudo notificar el veto al cliente: {}", e.what());
    }
}

}  // namespace tandrel::signals
