#include "app/market_status_notice.h"

#include <exception>

namespace tandrel::app {

MarketStatusNotice::MarketStatusNotice(const SessionContext& context, const model::MarketCalendarPort* calendar)
    : context_(context), calendar_(calendar) {}

bool MarketStatusNotice::check_and_notify_market_status() {
    const auto& log = context_.log;
    if (!calendar_) {
        log->debug("[CALENDAR] Modulo no disponible, asumiendo mercado abierto");
        return true;
    }
    try {
        const model::MarketStatusCheck check = calendar_->check_market_status();
        if (check.is_open) {
            log->info("[MARKET] Mercado ABIERTO - {}", check.message.value_or(""));
            return true;
        }
        if (auto banner = calendar_->get_market_notification_cmd(); banner && !banner->empty()) {
            context_.print(*banner);
        }
        if (auto text = calendar_->get_market_notification_telegram(); text && !text->empty()) {
            send_market_status_notification(*text, check.status);
        }
        log->info("[MARKET] Estado: {}", check.status);
        log->info("[MARKET] {}", check.message.value_or("Mercado cerrado"));
        if (check.next_open) log->info("[MARKET] Proxima apertura: {}", *check.next_open);
        if (check.holiday_name) log->info("[MARKET] Festivo: {}", *check.holiday_name);
        return false;
    } catch (const std::exception& e) {
        log->info("[CALENDAR] Error verificando mercado: {}", e.what());
        return true;
    }
}

void MarketStatusNotice::send_market_status_notification(const std::string& message, const std::string& status_type) {
    const auto& log = context_.log;
    try {
        server::ClientNotice notice;
        notice.token = context_.host.master_token();
        notice.message = message;
        notice.notification_type = "market_status_" + status_type;
        notice.suppress_if_recent = true;
        notice.suppress_minutes = 60;
        const auto answer = context_.server().notify_client(notice, server::NoticeBearer::token);
        if (!answer.answered()) {
            log->warn("[MARKET] No se pudo enviar notificacion Telegram: {}", no_answer_text(answer));
            return;
        }
        if (!answer.ok()) {
            log->warn("[MARKET] Error enviando notificacion: HTTP {}", answer.status);
            return;
        }
        if (!answer.data) {
            log->warn("[MARKET] No se pudo enviar notificacion Telegram: answer is not JSON: {}",
                      clip(answer.body, 200));
            return;
        }
        const server::NoticeAnswer& data = *answer.data;
        if (data.status == "sent") {
            log->info("[MARKET] Notificacion Telegram enviada al cliente");
        } else if (data.status == "suppressed" || data.status == "skipped") {
            log->debug("[MARKET] Notificacion {} (hace {} min): {}", data.status, data.minutes_since_last, data.reason);
        } else {
            log->warn("[MARKET] Respuesta sin estado conocido: {}", clip(answer.body, 200));
        }
    } catch (const std::exception& e) {
        log->warn("[MARKET] No se pudo enviar notificacion Telegram: {}", e.what());
    }
}

}  // namespace tandrel::app
