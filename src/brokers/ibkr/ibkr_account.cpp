#include "brokers/ibkr/ibkr_account.h"

#include <chrono>
#include <stdexcept>

#include "brokers/ibkr/connection_tasks.h"
#include "brokers/ibkr/ibkr_connection.h"
#include "brokers/ibkr/routed_clients.h"
#include "platform/log.h"
#include "platform/loop_capable_thread.h"
#include "platform/text.h"
#include "tws/blocking_requests.h"

namespace tandrel::brokers::ibkr {

using namespace std::chrono_literals;

namespace {

constexpr platform::Duration kReadTimeout = 10s;
constexpr platform::Duration kMainSummaryTimeout = 5s;

bool mentions_event_loop(const std::string& text) { return platform::lower(text).find("event loop") != std::string::npos; }

}  // namespace

IbkrAccount::IbkrAccount(IbkrConnection& connection, const RoutedClients& clients)
    : log_(platform::get_logger("ibkr_adapter")), connection_(connection), clients_(clients) {}

void IbkrAccount::install_cache(CacheSnapshot snapshot) {
    std::lock_guard lock(cache_mutex_);
    cache_ = std::move(snapshot);
    last_update_ = platform::clock().now_utc();
}

CacheSnapshot IbkrAccount::cache_snapshot() const {
    std::lock_guard lock(cache_mutex_);
    return cache_;
}

std::optional<platform::WallTime> IbkrAccount::last_cache_update() const {
    std::lock_guard lock(cache_mutex_);
    return last_update_;
}

void IbkrAccount::refresh_cache() {
    const std::string account = connection_.account_id();
    try {
        for (ClientType role : kReadRoles) {
            auto client = clients_.usable_client(role);
            if (!client) continue;
            log_->debug("[CACHE] Actualizando via cliente {}", to_text(role));
            try {
                auto data = client->execute<std::optional<CacheSnapshot>>(
                    [account](tws::Connection& c) { return thread_refresh(c, account); }, kReadTimeout,
                    "actualizacion de cache");
                if (data) {
                    const std::size_t count = data->positions.size();
                    install_cache(std::move(*data));
                    log_->debug("[CACHE] Actualizado: {} posiciones", count);
                    return;
                }
            } catch (const std::exception& e) {
                log_->warn("[CACHE] Error con cliente {}: {}", to_text(role), e.what());
            }
        }
        if (!platform::thread_has_event_loop()) {
            log_->debug("Skip cache update - no event loop in current thread");
            return;
        }
        CacheSnapshot s;
        {
            MainConnection& main = connection_.main();
            auto lock = main.lock();
            tws::Connection& ib = main.connection();
            if (!ib.is_connected()) throw std::runtime_error("main connection not connected");
            ib.pump(platform::Duration::zero());
            s.positions = cached_positions(ib.positions());
            auto summary = tws::request_account_summary(ib, kMainSummaryTimeout);
            main.note_state();
            if (!summary.failure.empty() && summary.items.empty()) throw std::runtime_error(summary.failure);
            s.account = account_cache_from_rows(summary.items, account);
        }
        install_cache(std::move(s));
    } catch (const std::exception& e) {
        if (mentions_event_loop(e.what())) {
            log_->debug("Skip cache update - event loop issue: {}", e.what());
        } else {
            log_->error("Error actualizando cache: {}", e.what());
        }
    }
}

std::optional<model::AccountInfo> IbkrAccount::get_account_info() {
    try {
        const auto last = last_cache_update();
        if (!last || std::chrono::floor<std::chrono::seconds>(platform::clock().now_utc() - *last) > 5s) {
            refresh_cache();
        }
        const CacheSnapshot snapshot = cache_snapshot();
        if (snapshot.account.empty()) {
            log_->warn(" Account cache vacio - no se pudo actualizar");
            return std::nullopt;
        }
        return account_info_from_cache(snapshot.account);
    } catch (const std::exception& e) {
        log_->error("Error obteniendo info de cuenta: {}", e.what());
        return std::nullopt;
    }
}

model::DailyPnl IbkrAccount::get_daily_realized_pnl() {
    try {
        if (!connection_.is_connected()) {
            log_->info("[IBKR] No conectado - daily realized PnL = 0");
            return 0.0;
        }
        const CacheSnapshot snapshot = cache_snapshot();
        const auto it = snapshot.account.find("RealizedPnL");
        return round2(it == snapshot.account.end() ? 0.0 : it->second);
    } catch (const std::exception& e) {
        log_->error("[IBKR] Error obteniendo daily realized PnL: {}", e.what());
        return 0.0;
    }
}

std::optional<std::vector<model::Position>> IbkrAccount::get_positions() {
    const std::string account = connection_.account_id();
    try {
        for (ClientType role : kReadRoles) {
            auto client = clients_.usable_client(role);
            if (!client) continue;
            log_->debug("[POSITIONS] Usando cliente {} para consulta", to_text(role));
            try {
                auto positions = client->execute<std::vector<model::Position>>(
                    [account](tws::Connection& c) { return thread_positions(c, account); }, kReadTimeout,
                    "consulta de posiciones");
                log_->info("[POSITIONS] Obtenidas {} posiciones via {}", positions.size(), to_text(role));
                return positions;
            } catch (const std::exception& e) {
                log_->warn("[POSITIONS] Error con cliente {}: {}", to_text(role), e.what());
            }
        }
        if (!platform::thread_has_event_loop()) {
            const CacheSnapshot snapshot = cache_snapshot();
            if (!snapshot.positions.empty()) {
                log_->debug("Usando positions cache - no event loop");
                return positions_from_cache(snapshot.positions, account);
            }
            // Nothing was read: no value, so that a sync does not take it for an empty account.
            log_->warn("[POSITIONS] No hay cache ni clientes disponibles");
            return std::nullopt;
        }
        MainConnection& main = connection_.main();
        auto lock = main.lock();
        tws::Connection& ib = main.connection();
        if (ib.is_connected()) ib.pump(platform::Duration::zero());
        main.note_state();
        if (!ib.is_connected()) throw std::runtime_error("main connection not connected");
        return positions_from_streams(ib.positions(), ib.portfolio(), account);
    } catch (const std::exception& e) {
        if (mentions_event_loop(e.what())) {
            log_->debug("Event loop issue en get_positions: {}", e.what());
        } else {
            log_->error("Error obteniendo posiciones: {}", e.what());
        }
        return std::nullopt;
    }
}

}  // namespace tandrel::brokers::ibkr
