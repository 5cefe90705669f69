#pragma once
// WebhookReporter of the legacy single-signal path: the execution report (POST
// /api/report_trade) and the failure report (POST /api/report_failed_trade), both with the
// master token. Main thread only.
#include <string>

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include "model/trading_types.h"
#include "server/server_client.h"

namespace tandrel::app {

class WebhookReporter {
public:
    WebhookReporter(server::ServerClient& server, std::string master_token);

    void report_trade_execution(const nlohmann::json& signal, const model::TradeExecution& execution);
    void report_failed_execution(const nlohmann::json& signal, const std::string& reason);

private:
    server::ServerClient& server_;
    const std::string master_token_;
    std::shared_ptr<spdlog::logger> log_;
};

}  // namespace tandrel::app
