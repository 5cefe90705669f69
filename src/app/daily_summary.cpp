#include "app/daily_summary.h"

#include <exception>

#include "platform/pyformat.h"

namespace tandrel::app {

DailySummary::DailySummary(const SessionContext& context) : context_(context) {}

void DailySummary::on_market_closed() {
    const auto& log = context_.log;
    try {
        const auto answer = context_.server().send_daily_summary(server::DailySummaryRequest{context_.host.master_token()});
        if (!answer.answered()) {
            log->warn("[DAILY_SUMMARY] No se pudo enviar: {}", no_answer_text(answer));
            return;
        }
        if (!answer.ok()) {
            log->warn("[DAILY_SUMMARY] HTTP {}", answer.status);
            return;
        }
        if (!answer.data) {
            log->warn("[DAILY_SUMMARY] No se pudo enviar: answer is not JSON: {}", clip(answer.body, 200));
            return;
        }
        const server::DailySummaryAnswer& data = *answer.data;
        if (data.status == "sent") {
            const std::string pnl = platform::pyfmt(data.pnl, ",.2f");
            log->info("[DAILY_SUMMARY] ✅ Resumen enviado | {} trades | PnL: ${}", data.trades, pnl);
            context_.print("\n[DAILY_SUMMARY] Resumen diario enviado al cliente (" + std::to_string(data.trades) +
                           " trades, PnL: $" + pnl + ")");
        } else if (data.status == "suppressed") {
            log->info("[DAILY_SUMMARY] Suprimido (ya enviado)");
        } else if (data.status == "skipped") {
            log->info("[DAILY_SUMMARY] Omitido: {}", data.reason);
        } else {
            log->warn("[DAILY_SUMMARY] Respuesta sin estado conocido: {}", clip(answer.body, 200));
        }
    } catch (const std::exception& e) {
        log->warn("[DAILY_SUMMARY] No se pudo enviar: {}", e.what());
    }
}

}  // namespace tandrel::app
