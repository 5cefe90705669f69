#include "app/webhook_reporter.h"

#include "app/legacy_signal_processor.h"
#include "platform/log.h"

namespace tandrel::app {

WebhookReporter::WebhookReporter(server::ServerClient& server, std::string master_token)
    : server_(server), master_token_(std::move(master_token)), log_(platform::get_logger("webhook_reporter")) {}

void WebhookReporter::report_trade_execution(const nlohmann::json& signal, const model::TradeExecution& execution) {
    const LegacySignal s = read_legacy_signal(signal);
    server::TradeReport report;
    report.token = master_token_;
    report.signal_id = s.id;
    report.symbol = s.symbol;
    report.action = s.action_type;
    report.quantity = s.quantity.value_or(0.0);
    report.executed = execution.success;
    report.execution_price = execution.fill_price;
    report.order_id = execution.order_id;
    report.timestamp = model::now_iso_utc();
    if (!execution.success) report.error = execution.message;
    const server::Reply reply = server_.report_trade(report);
    if (!reply.answered()) {
        log_->error("Error reporting trade: {}", server::failure_text(reply));
    } else if (reply.status == 200) {
        log_->info("[OK] Trade report sent: {}", s.symbol);
    } else {
        log_->warn("[WARN] Failed to report trade: {}", reply.status);
    }
}

void WebhookReporter::report_failed_execution(const nlohmann::json& signal, const std::string& reason) {
    const LegacySignal s = read_legacy_signal(signal);
    server::FailedTradeReport report;
    report.token = master_token_;
    report.signal_id = s.id;
    report.symbol = s.symbol;
    report.action = s.action_type;
    report.reason = reason;
    report.timestamp = model::now_iso_utc();
    const server::Reply reply = server_.report_failed_trade(report);
    if (!reply.answered()) {
        log_->error("Error reporting failure: {}", server::failure_text(reply));
        return;
    }
    log_->info("[STATS] Failed execution reported: {} - {}", s.symbol, reason);
}

}  // namespace tandrel::app
