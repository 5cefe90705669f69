#pragma once
// The start-up position sync of a single adapter: what the adapter holds (get_positions) goes
// to /api/sync_positions in its start-up form (broker tag, the adapter's trading mode, bearer,
// 15 s; no account key, no skip_orphan_close), so the server closes what the account no longer
// holds. The shell runs it once at start for the configured single broker.
#include <optional>
#include <string>
#include <vector>

#include "model/broker_adapter.h"
#include "platform/http_client.h"

namespace tandrel::app {

struct StartupSyncResult {
    bool success = false;
    int synced = 0;  // entries sent
    int closed = 0;  // the server's `closed`
    std::vector<std::string> errors;
};

// The broker tag of an adapter the start-up sync applies to: "IBKR" for the Interactive Brokers
// adapter, "MT5" for the MetaTrader 5 adapter; none for any other adapter.
std::optional<std::string> startup_sync_broker(model::BrokerAdapter& adapter);

// Never throws.
StartupSyncResult sync_positions_to_server(model::BrokerAdapter& adapter, const std::string& broker,
                                           platform::HttpClient& http, const std::string& server_url,
                                           const std::string& token);

}  // namespace tandrel::app
