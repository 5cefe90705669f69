#pragma once
// The requests and answers of the legacy single-signal path: the latest signal, the trade report
// and the failed-trade report, and one body builder each.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tandrel::server {

// --- GET /api/get_latest_signal (bearer: the master token) ---------------------------------
struct LatestSignal {
    bool trading_paused = false;
    std::optional<nlohmann::json> signal;  // an object, else none
};
LatestSignal read_latest_signal(const nlohmann::json& answer);

// --- POST /api/report_trade ------------------------------------------------------------------
struct TradeReport {
    std::string token;
    std::optional<long long> signal_id;
    std::string symbol;
    std::string action;  // the signal's action_type
    double quantity = 0.0;
    bool executed = false;
    std::optional<double> execution_price;
    std::optional<std::string> order_id;
    std::string timestamp;  // UTC, ISO 8601
    std::optional<std::string> error;  // the failure text; null on success
};
nlohmann::ordered_json report_trade_body(const TradeReport& request);

// --- POST /api/report_failed_trade ---------------------------------------------------------
struct FailedTradeReport {
    std::string token;
    std::optional<long long> signal_id;
    std::string symbol;
    std::string action;
    std::string reason;
    std::string timestamp;
};
// "executed": false.
nlohmann::ordered_json report_failed_trade_body(const FailedTradeReport& request);

}  // namespace tandrel::server
