#pragma once
// The start-up position sync of a single adapter (sync_positions_to_server): the Interactive
// Brokers and the MetaTrader 5 adapter each offer it; the shell runs it once at start for the
// configured single broker.
//
//     if (auto* sync = model::capability<model::StartupPositionSync>(adapter)) {
//         model::StartupSyncResult r = sync->sync_positions_to_server(server_url, master_token);
//     }
#include <string>
#include <vector>

#include "model/broker_adapter.h"

namespace tandrel::model {

struct StartupSyncResult {
    bool success = false;
    int synced = 0;  // entries sent
    int closed = 0;  // the server's `closed`
    std::vector<std::string> errors;
};

class StartupPositionSync {
public:
    virtual ~StartupPositionSync() = default;
    // POST /api/sync_positions in the adapter's start-up form (bearer, 15 s). Never throws.
    virtual StartupSyncResult sync_positions_to_server(const std::string& server_url,
                                                       const std::string& token) = 0;
};

}  // namespace tandrel::model
