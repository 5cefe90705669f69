#include "signals/position_sync.h"

#include <cmath>

#include "model/capabilities.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/text.h"
#include "signals/execution_reports.h"

namespace tandrel::signals {

std::string account_key(const std::string& broker_name, const model::BrokerAdapter* adapter) {
    const std::string lower = platform::lower(broker_name);
    const std::string upper = platform::upper(broker_name);
    try {
        if (lower == "ibkr") {
            const auto* session = adapter ? dynamic_cast<const model::IbkrSession*>(adapter) : nullptr;
            if (session) {
                const std::string id = session->account_id();
                if (!id.empty()) return "IBKR:" + id;
            }
            return "IBKR";
        }
        if (lower == "mt5") {
            const auto* account = adapter ? dynamic_cast<const model::Mt5Account*>(adapter) : nullptr;
            if (account) {
                if (const auto login = account->login()) {
                    const std::string server = account->server();
                    if (!server.empty()) return "MT5:" + std::to_string(*login) + ":" + server;
                    return "MT5:" + std::to_string(*login);
                }
            }
            return "MT5";
        }
    } catch (...) {
    }
    return upper;
}

std::vector<server::SyncedPosition> prepare_positions_data(const std::vector<model::Position>& positions) {
    std::vector<server::SyncedPosition> list;
    list.reserve(positions.size());
    for (const model::Position& p : positions) {
        server::SyncedPosition e;
        e.symbol = p.symbol;
        e.quantity = p.quantity;
        e.entry_price = p.entry_price;
        e.current_price = p.current_price != 0.0 ? p.current_price : p.entry_price;
        e.unrealized_pnl = std::round(p.unrealized_pnl * 100.0) / 100.0;
        list.push_back(std::move(e));
    }
    return list;
}

PositionSync::PositionSync(model::BrokerAdapter& broker, server::ServerClient& server, const PositionBook& book,
                           std::string token)
    : broker_(broker), server_(server), book_(book), token_(std::move(token)), log_(platform::get_logger("signal_poller")) {}

std::optional<platform::WallTime> PositionSync::last_sync() const {
    const std::int64_t ticks = last_sync_ns_.load();
    if (ticks == kNoSync) return std::nullopt;
    return platform::WallTime(platform::WallTime::duration(ticks));
}

void PositionSync::set_last_sync_now() {
    last_sync_ns_.store(platform::clock().now_utc().time_since_epoch().count());
}

void PositionSync::sync(bool skip_orphan_close) {
    try {
        auto* multi = model::capability<model::MultiBroker>(broker_);
        auto* by_broker = model::capability<model::PositionsByBroker>(broker_);
        if (multi && by_broker) {
            sync_multi_broker(*multi, *by_broker, skip_orphan_close);
            return;
        }
        if (!broker_.is_connected()) {
            log_->warn("[SYNC] Broker desconectado - NO sincronizando (evita falsos positivos)");
            return;
        }
        const std::optional<std::vector<model::Position>> positions = broker_.get_positions();
        if (!positions) {
            log_->warn("[SYNC] No se pudieron obtener posiciones del broker - NO sincronizando");
            return;
        }
        const std::string mode(model::to_text(broker_.get_trading_mode()));
        const std::string broker_name = broker_type_tag(broker_);
        const server::PositionSync request{token_, prepare_positions_data(*positions), broker_name,
                                           account_key(broker_name, &broker_), mode, skip_orphan_close};
        const server::Answer<server::SyncCounts> answer = server_.sync_positions(request, server::SyncForm::poller);
        if (!answer.ok()) {
            log_->error("[SYNC] Error sincronizando posiciones: {}", server::failure_text(answer));
            return;
        }
        set_last_sync_now();
        const server::SyncCounts c = answer.data.value_or(server::SyncCounts{});
        if (c.created || c.updated || c.closed) {
            log_->info("[SYNC] Completado [{}]: +{} creados, ~{} actualizados, -{} cerrados", broker_name, c.created,
                       c.updated, c.closed);
        } else {
            log_->debug("[SYNC] OK [{}] - {} posiciones sin cambios", broker_name, positions->size());
        }
    } catch (const std::exception& e) {
        log_->error("[SYNC] Error sincronizando posiciones: {}", e.what());
    }
}

void PositionSync::sync_multi_broker(model::MultiBroker& multi, model::PositionsByBroker& by_broker,
                                               bool skip_orphan_close) {
    try {
        const model::BrokerTable table = multi.brokers();
        bool any_connected = false;
        for (const auto& [name, adapter] : table) {
            if (adapter && adapter->is_connected()) any_connected = true;
        }
        if (!any_connected) {
            log_->warn("[SYNC] Ningun broker conectado - NO sincronizando");
            return;
        }
        const model::PositionsOfBrokers per_broker = by_broker.get_positions_by_broker(book_.positions());
        if (multi.last_positions_error()) {
            log_->warn("[SYNC] Error obteniendo posiciones en algun broker - sincronizando solo brokers OK");
        }
        model::TradingModesByBroker modes;
        if (auto* mode_source = model::capability<model::BrokerTradingModes>(broker_)) {
            modes = mode_source->get_broker_trading_modes();
        }

        long long total_updated = 0;
        long long total_closed = 0;
        for (const auto& [name, positions] : per_broker) {
            const std::string upper = platform::upper(name);
            try {
                if (!positions) {
                    log_->warn("[SYNC] {} desconectado - saltando sync (evita falsos positivos)", upper);
                    continue;
                }
                std::string mode = "PAPER";
                for (const auto& [mode_broker, m] : modes) {
                    if (mode_broker == name) mode = std::string(model::to_text(m));
                }
                if (positions->empty()) {
                    log_->debug("[SYNC] {} ({}): 0 posiciones (enviando para cerrar huerfanas)", upper, mode);
                } else {
                    log_->debug("[SYNC] {} ({}): Sincronizando {} posiciones", upper, mode, positions->size());
                }
                const model::BrokerAdapter* sub = nullptr;
                for (const auto& [table_name, adapter] : table) {
                    if (table_name == name) sub = adapter.get();
                }
                const server::PositionSync request{token_, prepare_positions_data(*positions), upper,
                                                   sub ? account_key(name, sub) : upper, mode, skip_orphan_close};
                const server::Answer<server::SyncCounts> answer =
                    server_.sync_positions(request, server::SyncForm::poller);
                if (!answer.ok()) {
                    log_->warn("[SYNC] Error sincronizando {}: {}", upper, server::failure_text(answer));
                    continue;
                }
                const server::SyncCounts c = answer.data.value_or(server::SyncCounts{});
                total_updated += c.updated + c.created;
                total_closed += c.closed;
                if (c.closed > 0) log_->info("[SYNC] {}: Cerradas {} posiciones huerfanas", upper, c.closed);
                if (c.updated + c.created > 0) log_->info("[SYNC] {}: {} posiciones actualizadas", upper, c.updated + c.created);
            } catch (const std::exception& e) {
                log_->warn("[SYNC] Error sincronizando {}: {}", upper, e.what());
            }
        }
        set_last_sync_now();
        if (total_updated || total_closed) {
            log_->info("[SYNC] Multi-broker completado: ~{} actualizados, -{} cerrados", total_updated, total_closed);
        } else {
            log_->debug("[SYNC] Multi-broker OK - sin cambios");
        }
    } catch (const std::exception& e) {
        log_->error("[SYNC] Error en sync multi-broker: {}", e.what());
    }
}

}  // namespace tandrel::signals
