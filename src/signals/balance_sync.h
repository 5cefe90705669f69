#pragma once
// The balance update sent after every poll (and when the shell asks): the adapter's balance,
// the per-broker balances of the multi-broker adapter and the day's realised P&L. Holds no state
// of its own, so the shell's thread may call it while the loop runs.
#include <memory>
#include <string>

#include <spdlog/logger.h>

#include "model/broker_adapter.h"
#include "server/server_client.h"

namespace tandrel::signals {

class BalanceSync {
public:
    BalanceSync(model::BrokerAdapter& broker, server::ServerClient& server, std::string token);

    void update();

private:
    model::BrokerAdapter& broker_;
    server::ServerClient& server_;
    const std::string token_;
    std::shared_ptr<spdlog::logger> log_;
};

}  // namespace tandrel::signals
