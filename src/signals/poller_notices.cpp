// The poller's reports and notices: the execution report after every executed signal, and the
// notices the server relays to the user's chat. None of them ever fails its caller.
#include "model/trading_types.h"
#include "signals/client_notices.h"
#include "signals/execution_reports.h"
#include "signals/signal_poller.h"

namespace tandrel::signals {

namespace {
bool status_2xx(const platform::HttpResponse& r) { return r.answered() && r.status >= 200 && r.status < 300; }
}  // namespace

void SignalPoller::report_execution(long long signal_id, const SignalExecutionResult& result) {
    try {
        const std::string tag = broker_type(result.execution_broker);
        const nlohmann::ordered_json body =
            report_execution_body(token_, signal_id, result, tag, model::iso8601_utc(clock().now_utc()));
        const platform::HttpResponse response = server_.post(server::Endpoint::report_execution, body);
        if (!status_2xx(response)) {
            log_->error("[ERROR] Error reportando ejecucion: {}", failure_text(response));
            return;
        }
        std::string line = "[REPORT]  Reportado: " + result.symbol + " " + result.action + " [broker=" + tag +
                           "] [close_source=" + result.close_source + "]";
        if (result.failure_reason && !result.failure_reason->empty()) line += " - " + *result.failure_reason;
        log_->info("{}", line);
    } catch (const std::exception& e) {
        log_->error("[ERROR] Error reportando ejecucion: {}", e.what());
    }
}

std::string SignalPoller::broker_type(const std::optional<std::string>& execution_broker) {
    return broker_type_tag(broker_, execution_broker);
}

SignalPoller::EntryLookup SignalPoller::position_entry_price(const std::string& symbol) {
    EntryLookup found;
    const auto positions = read_positions();
    if (!positions) return found;
    for (const model::Position& p : *positions) {
        if (p.symbol != symbol) continue;
        if (p.entry_price != 0.0) found.entry_price = p.entry_price;
        found.direction = p.quantity < 0 ? "SHORT" : "LONG";
        break;
    }
    return found;
}

std::optional<double> SignalPoller::stored_risk_distance(const std::string& symbol) const {
    const auto it = entry_risk_distance_.find(symbol);
    if (it == entry_risk_distance_.end()) return std::nullopt;
    return it->second;
}

platform::HttpResponse SignalPoller::post_notice(const std::string& message, const std::string& kind,
                                                 bool suppress_if_recent, int suppress_minutes) {
    const nlohmann::ordered_json body =
        notify_client_body(notice_token_, message, kind, suppress_if_recent, suppress_minutes);
    return server_.post(server::Endpoint::notify_client, body);
}

void SignalPoller::notify_close_reason(const std::string& symbol, const SignalExecutionResult& result,
                                       const std::string& close_reason) {
    try {
        const EntryLookup entry = position_entry_price(symbol);
        const std::string message =
            close_reason_notice_text(close_reason, symbol, entry.direction, result.quantity, entry.entry_price,
                                     result.execution_price, stored_risk_distance(symbol));
        const auto tally = local_positions_.find(symbol);
        if (tally == local_positions_.end() || tally->second == 0.0) entry_risk_distance_.erase(symbol);

        const platform::HttpResponse response =
            post_notice(message, close_reason_notification_type(close_reason), false);
        if (!response.answered()) {
            log_->warn("[TELEGRAM] No se pudo notificar close_reason al cliente: {}", failure_text(response));
        } else if (response.status == 200) {
            log_->info("[TELEGRAM] Notificacion de {} enviada al cliente para {}", close_reason, symbol);
        } else {
            log_->warn("[TELEGRAM] Error enviando notificacion: HTTP {}", response.status);
        }
    } catch (const std::exception& e) {
        log_->warn("[TELEGRAM] No se pudo notificar close_reason al cliente: {}", e.what());
    }
}

void SignalPoller::notify_long_opened(const std::string& symbol, const SignalExecutionResult& result) {
    try {
        const platform::HttpResponse response =
            post_notice(long_opened_notice_text(symbol, result.execution_price), "trade_open", false);
        if (!status_2xx(response)) {
            log_->warn("[NOTIFY] Error notificando BUY/LONG {}: {}", symbol, failure_text(response));
            return;
        }
        log_->info("[NOTIFY] Apertura LONG enviada: {}", symbol);
    } catch (const std::exception& e) {
        log_->warn("[NOTIFY] Error notificando BUY/LONG {}: {}", symbol, e.what());
    }
}

void SignalPoller::notify_short_opened(const std::string& symbol, const SignalExecutionResult& result,
                                       double pre_execution_qty) {
    try {
        const platform::HttpResponse response =
            post_notice(short_opened_notice_text(symbol, result.execution_price), "trade_open", false);
        if (!status_2xx(response)) {
            log_->warn("[NOTIFY] Error notificando SHORT {}: {}", symbol, failure_text(response));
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

void SignalPoller::notify_short_closed(const std::string& symbol, const SignalExecutionResult& result,
                                       double pre_execution_qty) {
    try {
        const double quantity = pre_execution_qty < 0 ? -pre_execution_qty : pre_execution_qty;
        const EntryLookup entry = position_entry_price(symbol);
        const std::string message = short_closed_notice_text(symbol, quantity, entry.entry_price,
                                                             result.execution_price, stored_risk_distance(symbol));
        entry_risk_distance_.erase(symbol);
        const platform::HttpResponse response = post_notice(message, "trade_open", false);
        if (!status_2xx(response)) {
            log_->warn("[NOTIFY] Error notificando BUY/LONG {}: {}", symbol, failure_text(response));
            return;
        }
        log_->info("[NOTIFY] Cierre SHORT enviado: {} (sin motivo)", symbol);
    } catch (const std::exception& e) {
        log_->warn("[NOTIFY] Error notificando BUY/LONG {}: {}", symbol, e.what());
    }
}

void SignalPoller::notify_market_lateral(const PendingSignal& signal) {
    try {
        const platform::HttpResponse response =
            post_notice(market_lateral_notice_text(signal.market_score), "market_lateral", true, 60);
        if (!status_2xx(response)) {
            log_->warn("[LATERAL] No se pudo notificar al cliente: {}", failure_text(response));
            return;
        }
        log_->info("[LATERAL] Notificacion Telegram enviada al cliente");
    } catch (const std::exception& e) {
        log_->warn("[LATERAL] No se pudo notificar al cliente: {}", e.what());
    }
}

void SignalPoller::notify_broker_vetoed(const std::string& symbol, const std::string& action,
                                        const model::OrderResult& result) {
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
        const platform::HttpResponse response = post_notice(message, "broker_price_veto", true, 30);
        if (!response.answered()) {
            log_->warn("[VETO] No se pudo notificar el veto al cliente: {}", failure_text(response));
            return;
        }
        log_->info("[VETO] Notificacion Telegram enviada al cliente ({}, {} broker(s) vetado(s))", symbol, lines.size());
    } catch (const std::exception& e) {
        log_->warn("[VETO] No se pudo notificar el veto al cliente: {}", e.what());
    }
    (void)action;
}

}  // namespace tandrel::signals
