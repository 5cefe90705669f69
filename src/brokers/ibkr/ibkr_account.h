#pragma once
// The account and positions of the Interactive Brokers adapter: position reads, the account
// snapshot, the day's realised P&L and the caches (positions and account summary, replaced
// whole) that fills and refreshes keep up to date.
//
// Reads go through the dedicated clients (kReadRoles, in order); the main connection serves
// them only on a thread with an event loop, under its lock.
//
// Locks: cache_mutex_ guards the caches and their time and is never held across a call to TWS.
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <spdlog/logger.h>

#include "brokers/ibkr/mapping.h"
#include "model/capabilities.h"
#include "model/trading_types.h"
#include "platform/clock.h"

namespace tandrel::brokers::ibkr {

class IbkrConnection;
class RoutedClients;

class IbkrAccount {
public:
    IbkrAccount(IbkrConnection& connection, const RoutedClients& clients);
    IbkrAccount(const IbkrAccount&) = delete;
    IbkrAccount& operator=(const IbkrAccount&) = delete;

    // The positions, or no value when nothing could be read (no client, no cache, no main
    // connection, an error): an empty list always means an account without positions.
    std::optional<std::vector<model::Position>> get_positions();
    // From the account cache, refreshed first when older than 5 s.
    std::optional<model::AccountInfo> get_account_info();
    // The cache's RealizedPnL; 0 when not connected.
    model::DailyPnl get_daily_realized_pnl();

    // Reads positions and account summary through the first client that answers (or the main
    // connection) and installs them.
    void refresh_cache();
    void install_cache(CacheSnapshot snapshot);
    CacheSnapshot cache_snapshot() const;
    std::optional<platform::WallTime> last_cache_update() const;

private:
    const std::shared_ptr<spdlog::logger> log_;
    IbkrConnection& connection_;
    const RoutedClients& clients_;

    mutable std::mutex cache_mutex_;
    CacheSnapshot cache_;
    std::optional<platform::WallTime> last_update_;
};

}  // namespace tandrel::brokers::ibkr
