#include "app/risk_notices.h"

#include <cmath>
#include <exception>

#include "platform/json_read.h"
#include "platform/pyformat.h"

namespace tandrel::app {

RiskNotices::RiskNotices(const SessionContext& context) : context_(context) {}

void RiskNotices::notify_risk_event(const std::string& event_type, const nlohmann::ordered_json& details,
                                    std::optional<long long> signal_id) {
    const auto& log = context_.log;
    try {
        const auto answer =
            context_.server().risk_event(server::RiskEvent{context_.host.master_token(), event_type, details, signal_id});
        if (!answer.answered()) {
            log->warn("[RISK] Error notificando evento: {}", no_answer_text(answer));
        } else if (answer.ok()) {
            log->info("[RISK] Evento notificado al servidor: {}", event_type);
            const server::RiskEventAnswer data = answer.data.value_or(server::RiskEventAnswer{});
            log->debug("[RISK] Eventos hoy: {} | total: {}", data.events_today, data.total_events);
        } else {
            log->warn("[RISK] No se pudo notificar evento: {}", answer.status);
        }
    } catch (const std::exception& e) {
        log->warn("[RISK] Error notificando evento: {}", e.what());
    }
    if (event_type == "CIRCUIT_BREAKER" || event_type == "DRAWDOWN_LIMIT") {
        notify_risk_protection_to_client(event_type, details);
    }
}

std::string RiskNotices::risk_notice_text(const std::string& event_type, const nlohmann::ordered_json& details) {
    if (event_type == "CIRCUIT_BREAKER") {
        return "⚠️ <b>Proteccion activada temporalmente</b>\n\n"
               "El bot ha detectado volatilidad adversa y ha pausado las operaciones durante " +
               std::to_string(kCircuitBreakerPauseMinutes) +
               " minutos para proteger tu capital.\n\n"
               "🛡️ <i>Reanudaras automaticamente cuando el mercado se estabilice. Tu dinero esta "
               "seguro.</i>";
    }
    if (event_type == "DRAWDOWN_LIMIT") {
        const double loss =
            std::fabs(platform::json_read::opt_number_lenient(details, "daily_pnl_pct").value_or(0.0));
        return "🛑 <b>Limite de proteccion diaria alcanzado</b>\n\n"
               "El bot ha alcanzado el limite de perdida diaria (" +
               platform::pyfmt(loss, ".1f") +
               "%) y ha detenido las operaciones por hoy para proteger tu capital.\n\n"
               "✅ <i>Manana el bot reanudara con normalidad. Tu capital esta protegido.</i>";
    }
    return {};
}

void RiskNotices::notify_risk_protection_to_client(const std::string& event_type, const nlohmann::ordered_json& details) {
    const auto& log = context_.log;
    try {
        const std::string message = risk_notice_text(event_type, details);
        if (message.empty()) return;
        server::ClientNotice notice;
        notice.token = context_.host.master_token();
        notice.message = message;
        notice.notification_type =
            event_type == "CIRCUIT_BREAKER" ? "risk_circuit_breaker" : "risk_drawdown_limit";
        notice.suppress_if_recent = true;
        notice.suppress_minutes = event_type == "CIRCUIT_BREAKER" ? 60 : 120;
        const auto answer = context_.server().notify_client(notice, server::NoticeBearer::token);
        if (!answer.answered()) {
            log->warn("[RISK] Error en _notify_risk_protection_to_client: {}", no_answer_text(answer));
            return;
        }
        if (!answer.ok()) {
            log->warn("[RISK] Error enviando notificacion Telegram: {}", answer.status);
            return;
        }
        if (!answer.data) {
            log->warn("[RISK] Error en _notify_risk_protection_to_client: answer is not JSON: {}",
                      clip(answer.body, 200));
            return;
        }
        const server::NoticeAnswer& data = *answer.data;
        if (data.status == "sent") {
            log->info("[RISK] Notificacion Telegram {} enviada al cliente", event_type);
        } else if (data.status == "suppressed") {
            log->debug("[RISK] Notificacion {} suprimida (enviada hace {} min)", event_type, data.minutes_since_last);
        } else if (data.status == "skipped") {
            log->debug("[RISK] Notificacion {} omitida: {}", event_type, data.reason);
        } else {
            log->warn("[RISK] Respuesta sin estado conocido: {}", clip(answer.body, 200));
        }
    } catch (const std::exception& e) {
        log->warn("[RISK] Error en _notify_risk_protection_to_client: {}", e.what());
    }
}

}  // namespace tandrel::app
