#include "app/startup_position_sync.h"

#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "model/capabilities.h"
#include "platform/log.h"
#include "server/server_client.h"

namespace tandrel::app {

std::optional<std::string> startup_sync_broker(model::BrokerAdapter& adapter) {
    if (model::capability<model::IbkrSession>(adapter)) return "IBKR";
    if (model::capability<model::Mt5Account>(adapter)) return "MT5";
    return std::nullopt;
}

StartupSyncResult sync_positions_to_server(model::BrokerAdapter& adapter, const std::string& broker,
                                           platform::HttpClient& http, const std::string& server_url,
                                           const std::string& token) {
    const auto log = platform::get_logger("startup_sync");
    StartupSyncResult result;
    try {
        const auto positions = adapter.get_positions();
        if (!positions) {
            log->warn("[SYNC] Error obteniendo posiciones del broker");
            result.errors.push_back("No se pudieron obtener posiciones del broker");
            return result;
        }
        if (positions->empty()) {
            log->info("[SYNC] Enviando lista vacia al servidor (cerrar posiciones huerfanas si las hay)...");
        } else {
            log->info("[SYNC] Sincronizando {} posiciones con el servidor...", positions->size());
        }
        server::PositionSync request;
        request.token = token;
        for (const model::Position& p : *positions) {
            request.positions.push_back({p.symbol, p.quantity, p.entry_price, p.current_price, p.unrealized_pnl});
        }
        request.broker = broker;
        request.account_mode = std::string(model::to_text(adapter.get_trading_mode()));
        const auto answer =
            server::ServerClient(http, server_url).sync_positions(request, server::SyncForm::single_adapter_startup);
        if (!answer.answered()) throw std::runtime_error(answer.error_message);
        if (answer.ok()) {
            result.success = true;
            result.synced = static_cast<int>(request.positions.size());
            if (!answer.data) {
                log->info("[SYNC] Sync completado");
                return result;
            }
            result.closed = static_cast<int>(answer.data->closed);
            if (result.closed > 0) log->info("[SYNC] Servidor cerro {} posiciones huerfanas", result.closed);
            if (result.synced > 0) {
                log->info("[SYNC] {} posiciones sincronizadas correctamente", result.synced);
            } else if (result.closed == 0) {
                log->info("[SYNC] Sin cambios (0 posiciones)");
            }
            return result;
        }
        const std::string error = fmt::format("HTTP {}: {}", answer.status, answer.body.substr(0, 100));
        result.errors.push_back(error);
        log->warn("[SYNC] Error sincronizando: {}", error);
        return result;
    } catch (const std::exception& e) {
        result.errors.push_back(e.what());
        log->error("[SYNC] Error general: {}", e.what());
        return result;
    }
}

}  // namespace tandrel::app
