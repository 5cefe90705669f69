#include "signals/balance_sync.h"

#include <variant>

#include "model/capabilities.h"
#include "platform/log.h"
#include "platform/pyformat.h"
#include "signals/broker_reads.h"

namespace tandrel::signals {

BalanceSync::BalanceSync(model::BrokerAdapter& broker, server::ServerClient& server, std::string token)
    : broker_(broker), server_(server), token_(std::move(token)), log_(platform::get_logger("signal_poller")) {}

void BalanceSync::update() {
    try {
        const std::optional<model::AccountInfo> account = read_account_info(broker_);
        if (!account) {
            log_->warn(" Account info no disponible - skip update");
            return;
        }
        server::BalanceUpdate request;
        request.token = token_;
        request.current_balance = account->balance;

        if (auto* with_currency = model::capability<model::AccountInfoWithCurrency>(broker_)) {
            log_->info("[UPDATE] Intentando obtener brokers_info...");
            try {
                const model::BalancesWithCurrency balances = with_currency->get_account_info_with_currency();
                if (!balances.brokers.empty()) {
                    request.brokers_info = balances.to_json();
                    log_->info("[UPDATE] ✅ Enviando info detallada: {} brokers", balances.brokers.size());
                } else {
                    log_->warn("[UPDATE] brokers_info vacio - se envia sin detalle por broker");
                }
            } catch (const std::exception& e) {
                log_->warn("[UPDATE] ❌ No se pudo obtener brokers_info: {}", e.what());
            }
        }

        if (auto* pnl_source = model::capability<model::DailyRealizedPnl>(broker_)) {
            try {
                const model::DailyPnl pnl = pnl_source->get_daily_realized_pnl();
                if (const auto* by_broker = std::get_if<model::PnlByBroker>(&pnl)) {
                    request.daily_realized_pnl = by_broker->total;
                    request.daily_realized_pnl_by_broker = by_broker->brokers;
                } else {
                    request.daily_realized_pnl = std::get<double>(pnl);
                }
                log_->debug("[UPDATE] Daily Realized P&L: ${}", platform::pyfmt(model::daily_pnl_total(pnl), ".2f"));
            } catch (const std::exception& e) {
                log_->warn("[UPDATE] No se pudo obtener daily_realized_pnl: {}", e.what());
            }
        }

        const server::Reply reply = server_.update_balance(request);
        if (!reply.ok()) log_->error("[ERROR] Error actualizando balance: {}", server::failure_text(reply));
    } catch (const std::exception& e) {
        log_->error("[ERROR] Error actualizando balance: {}", e.what());
    }
}

}  // namespace tandrel::signals
