#pragma once
// The position sync: the server learns what every broker account holds. Nothing is sent when the
// list cannot be trusted (adapter disconnected or positions unreadable): an empty list would make
// the server close every open trade of that account.
//
// Owns the time of the last successful sync (an atomic: the statistics read it from any
// thread). Reads the PositionBook (owned by SignalPoller) as the multi-broker adapter's hint.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/logger.h>

#include "model/broker_adapter.h"
#include "model/capabilities.h"
#include "platform/clock.h"
#include "server/server_client.h"
#include "signals/position_book.h"

namespace tandrel::signals {

class PositionSync {
public:
    PositionSync(model::BrokerAdapter& broker, server::ServerClient& server, const PositionBook& book,
                 std::string token);

    // The full sync (skip_orphan_close true after an execution: the server keeps trades it does
    // not see yet).
    void sync(bool skip_orphan_close);
    // Any thread.
    std::optional<platform::WallTime> last_sync() const;

private:
    void sync_multi_broker(model::MultiBroker& multi, model::PositionsByBroker& by_broker, bool skip_orphan_close);
    void set_last_sync_now();

    model::BrokerAdapter& broker_;
    server::ServerClient& server_;
    const PositionBook& book_;
    const std::string token_;
    std::shared_ptr<spdlog::logger> log_;
    static constexpr std::int64_t kNoSync = INT64_MIN;
    std::atomic<std::int64_t> last_sync_ns_{kNoSync};  // system_clock ticks since epoch
};

// "IBKR:<account_id>" or "IBKR"; "MT5:<login>:<server>", "MT5:<login>" or "MT5"; any other
// broker name upper-cased (also when reading the adapter fails). adapter may be null.
std::string account_key(const std::string& broker_name, const model::BrokerAdapter* adapter);

// One entry per position: symbol, quantity (signed), entry_price, current_price (the entry price
// when the current price is 0), unrealized_pnl rounded to 2 decimals.
std::vector<server::SyncedPosition> prepare_positions_data(const std::vector<model::Position>& positions);

}  // namespace tandrel::signals
