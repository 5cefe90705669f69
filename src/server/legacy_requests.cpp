#include "server/legacy_requests.h"

#include "platform/json_read.h"
#include "server/json_values.h"

namespace tandrel::server {

LatestSignal read_latest_signal(const nlohmann::json& answer) {
    LatestSignal latest;
    latest.trading_paused = platform::json_read::get_bool(answer, "trading_paused", false);
    if (answer.is_object()) {
        const auto it = answer.find("signal");
        if (it != answer.end() && it->is_object()) latest.signal = *it;
    }
    return latest;
}

nlohmann::ordered_json report_trade_body(const TradeReport& r) {
    nlohmann::ordered_json body;
    body["token"] = r.token;
    body["signal_id"] = or_null(r.signal_id);
    body["symbol"] = r.symbol;
    body["action"] = r.action;
    body["quantity"] = r.quantity;
    body["executed"] = r.executed;
    body["execution_price"] = or_null(r.execution_price);
    body["order_id"] = or_null(r.order_id);
    body["timestamp"] = r.timestamp;
    body["error"] = or_null(r.error);
    return body;
}

nlohmann::ordered_json report_failed_trade_body(const FailedTradeReport& r) {
    nlohmann::ordered_json body;
    body["token"] = r.token;
    body["signal_id"] = or_null(r.signal_id);
    body["symbol"] = r.symbol;
    body["action"] = r.action;
    body["executed"] = false;
    body["reason"] = r.reason;
    body["timestamp"] = r.timestamp;
    return body;
}

}  // namespace tandrel::server
