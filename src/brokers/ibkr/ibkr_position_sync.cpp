// The start-up position sync of the Interactive Brokers adapter (POST /api/sync_positions in
// its start-up form: bearer, 15 s, no account key, no skip_orphan_close).
#include <fmt/format.h>

#include "brokers/ibkr/ibkr_adapter.h"
#include "model/server_endpoints.h"
#include "platform/json_read.h"

namespace tandrel::brokers::ibkr {

namespace jr = platform::json_read;

model::StartupSyncResult IBKRAdapter::sync_positions_to_server(const std::string& server_url,
                                                               const std::string& token) {
    model::StartupSyncResult result;
    try {
        const auto positions = get_positions();
        if (!positions) {
            log_->warn("[SYNC] Error obteniendo posiciones del broker");
            result.errors.push_back("No se pudieron obtener posiciones del broker");
            return result;
        }
        if (positions->empty()) {
            log_->info("[SYNC] Enviando lista vacia al servidor (cerrar posiciones huerfanas si las hay)...");
        } else {
            log_->info("[SYNC] Sincronizando {} posiciones con el servidor...", positions->size());
        }
        nlohmann::ordered_json entries = nlohmann::ordered_json::array();
        for (const auto& p : *positions) {
            entries.push_back({{"symbol", p.symbol},
                               {"quantity", p.quantity},
                               {"entry_price", p.entry_price},
                               {"current_price", p.current_price},
                               {"unrealized_pnl", p.unrealized_pnl}});
        }
        const nlohmann::ordered_json body{{"token", token},
                                          {"positions", entries},
                                          {"broker", "IBKR"},
                                          {"account_mode", model::to_text(get_trading_mode())}};
        const auto response =
            http_->post_json(model::endpoint_url(server_url, model::Endpoint::sync_positions), body,
                                     model::endpoint_request(model::Endpoint::sync_positions, token));
        if (!response.answered()) throw std::runtime_error(response.error_message);
        if (response.status == 200 || response.status == 201) {
            result.success = true;
            result.synced = static_cast<int>(entries.size());
            const auto answer = jr::parse(response.body);
            if (!answer) {
                log_->info("[SYNC] Sync completado");
                return result;
            }
            result.closed = static_cast<int>(jr::get_int(*answer, "closed", 0));
            if (result.closed > 0) log_->info("[SYNC] Servidor cerro {} posiciones huerfanas", result.closed);
            if (result.synced > 0) {
                log_->info("[SYNC] {} posiciones sincronizadas correctamente", result.synced);
            } else if (result.closed == 0) {
                log_->info("[SYNC] Sin cambios (0 posiciones)");
            }
            return result;
        }
        const std::string error = fmt::format("HTTP {}: {}", response.status, response.body.substr(0, 100));
        result.errors.push_back(error);
        log_->warn("[SYNC] Error sincronizando: {}", error);
        return result;
    } catch (const std::exception& e) {
        result.errors.push_back(e.what());
        log_->error("[SYNC] Error general: {}", e.what());
        return result;
    }
}

}  // namespace tandrel::brokers::ibkr
