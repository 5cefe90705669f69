#include "server/session_requests.h"

#include "platform/json_read.h"
#include "server/reply.h"
#include "server/server_endpoints.h"

namespace tandrel::server {

namespace jr = platform::json_read;
using nlohmann::ordered_json;

ordered_json registration_body(const FullRegistration& r) {
    ordered_json body;
    body["token"] = r.token;
    body["hostname"] = r.hostname;
    body["platform"] = r.platform;
    body["broker"] = r.broker ? ordered_json(*r.broker) : ordered_json(nullptr);
    body["broker_type"] = r.broker_type;
    body["broker_account_id"] = r.broker_account_id;
    body["version"] = r.version;
    body["timestamp"] = r.timestamp;
    body["account_mode"] = r.account_mode;
    if (r.ibkr_id) body["ibkr_id"] = *r.ibkr_id;
    return body;
}

ordered_json registration_body(const AutomaticRegistration& r) {
    ordered_json body;
    body["token"] = r.token;
    body["hostname"] = r.hostname;
    body["platform"] = r.platform;
    body["broker"] = r.broker;
    body["version"] = r.version;
    body["timestamp"] = r.timestamp;
    if (r.ibkr_id) body["ibkr_id"] = *r.ibkr_id;
    return body;
}

ordered_json registration_body(const InitialRegistration& r) {
    ordered_json body;
    body["token"] = r.token;
    body["hostname"] = r.hostname;
    body["platform"] = r.platform;
    body["version"] = r.version;
    body["timestamp"] = r.timestamp;
    body["account_mode"] = r.account_mode;
    return body;
}

RegistrationAnswer read_registration(const nlohmann::json& answer) {
    RegistrationAnswer a;
    a.connection_token = jr::get_string(answer, "connection_token");
    a.status = jr::get_string(answer, "status");
    a.authorization_code = scalar_text(answer, "authorization_code", "");
    return a;
}

std::string token_check_url(const std::string& base_url, const TokenCheck& request) {
    std::string url = endpoint_url(base_url, Endpoint::verify_token_exists, request.token);
    if (request.chat_id && !request.chat_id->empty()) url += "?chat_id=" + percent_encode(*request.chat_id);
    return url;
}

TokenCheckAnswer read_token_check(const nlohmann::json& answer) {
    TokenCheckAnswer a;
    a.available = jr::get_bool(answer, "available", true);
    return a;
}

ordered_json heartbeat_position_entry(const HeartbeatPosition& p) {
    ordered_json entry;
    entry["symbol"] = p.symbol;
    entry["quantity"] = p.quantity;
    entry["entry_price"] = p.entry_price;
    entry["current_price"] = p.current_price;
    entry["unrealized_pnl"] = p.unrealized_pnl;
    entry["broker"] = p.broker;
    return entry;
}

ordered_json heartbeat_body(const Heartbeat& r) {
    ordered_json positions = ordered_json::array();
    ordered_json symbols = ordered_json::array();
    for (const HeartbeatPosition& p : r.positions) {
        positions.push_back(heartbeat_position_entry(p));
        symbols.push_back(p.symbol);
    }
    ordered_json body;
    body["token"] = r.token;
    body["broker"] = r.broker;
    body["trading_mode"] = r.trading_mode;
    body["version"] = r.version;
    body["timestamp"] = r.timestamp;
    body["positions"] = std::move(positions);
    body["broker_symbols"] = std::move(symbols);
    if (r.broker_modes) {
        ordered_json by_broker = ordered_json::object();
        for (const auto& [name, mode] : *r.broker_modes) by_broker[name] = mode;
        body["broker_modes"] = std::move(by_broker);
    }
    if (r.ibkr_id) body["ibkr_id"] = *r.ibkr_id;
    return body;
}

ordered_json session_event_body(const SessionEvent& r) {
    ordered_json body;
    body["token"] = r.token;
    body["balance"] = r.balance;
    return body;
}

SessionEndAnswer read_session_end(const nlohmann::json& answer) {
    SessionEndAnswer a;
    a.verified_pnl = jr::get_double(answer, "verified_pnl", 0.0);
    return a;
}

ordered_json risk_event_body(const RiskEvent& r) {
    ordered_json body;
    body["token"] = r.token;
    body["event_type"] = r.event_type;
    body["details"] = r.details;
    body["signal_id"] = r.signal_id ? ordered_json(*r.signal_id) : ordered_json(nullptr);
    return body;
}

RiskEventAnswer read_risk_event(const nlohmann::json& answer) {
    RiskEventAnswer a;
    a.events_today = jr::get_int(answer, "events_today", 0);
    a.total_events = jr::get_int(answer, "total_events", 0);
    return a;
}

ordered_json daily_summary_body(const DailySummaryRequest& r) {
    ordered_json body;
    body["token"] = r.token;
    return body;
}

DailySummaryAnswer read_daily_summary(const nlohmann::json& answer) {
    DailySummaryAnswer a;
    a.status = jr::get_string(answer, "status");
    a.trades = jr::get_int(answer, "trades", 0);
    a.pnl = jr::get_double(answer, "pnl", 0.0);
    a.reason = jr::get_string(answer, "reason", "sin Telegram");
    return a;
}

ordered_json disclaimer_body(const DisclaimerAcceptance& r) {
    ordered_json body;
    body["token"] = r.token;
    body["disclaimer_version"] = r.disclaimer_version;
    body["accepted_at"] = r.accepted_at;
    body["ip_address"] = r.ip_address;
    body["system_info"] = r.system_info;
    return body;
}

}  // namespace tandrel::server
