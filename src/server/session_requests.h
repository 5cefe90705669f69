#pragma once
// The requests and answers of the session endpoints (registration, token check, heartbeat,
// session start and end, risk event, daily summary, terms acceptance), and one body builder
// per endpoint. A record holds the values as sent; the caller applies its own defaults.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tandrel::server {

// --- /api/register_client: its three forms -------------------------------------------------

// After the broker connection (start and re-registration with the account id).
struct FullRegistration {
    std::string token;
    std::string hostname;
    std::string platform;
    std::optional<std::string> broker;  // null when no broker is configured
    std::string broker_type;
    std::string broker_account_id;
    std::string version;
    std::string timestamp;
    std::string account_mode;
    std::optional<std::string> ibkr_id;  // only when the account id is known
};

// After a token check that did not find the token.
struct AutomaticRegistration {
    std::string token;
    std::string hostname;
    std::string platform;
    std::string broker;
    std::string version;
    std::string timestamp;
    std::optional<std::string> ibkr_id;
};

// The first-run wizard's.
struct InitialRegistration {
    std::string token;
    std::string hostname;
    std::string platform;
    std::string version;
    std::string timestamp;
    std::string account_mode;
};

nlohmann::ordered_json registration_body(const FullRegistration& request);
nlohmann::ordered_json registration_body(const AutomaticRegistration& request);
nlohmann::ordered_json registration_body(const InitialRegistration& request);

struct RegistrationAnswer {
    std::string connection_token;    // "" when none was issued
    std::string status;              // "authorization_required" with a 202
    std::string authorization_code;  // as text, "" when none
};
RegistrationAnswer read_registration(const nlohmann::json& answer);

// 202 is the server's "this broker account belongs to another client": the registration did
// not happen although the status is a 2xx.
inline constexpr long kAuthorizationRequiredStatus = 202;

// --- /api/verify_token_exists/<token> ------------------------------------------------------

struct TokenCheck {
    std::string token;
    std::optional<std::string> chat_id;  // the configured Telegram chat, sent as ?chat_id=
};
// The token as the last path segment, then "?chat_id=<chat id>" when one is set.
std::string token_check_url(const std::string& base_url, const TokenCheck& request);

struct TokenCheckAnswer {
    bool available = true;  // false: linked to a Telegram chat
};
TokenCheckAnswer read_token_check(const nlohmann::json& answer);

// --- /api/heartbeat ------------------------------------------------------------------------

struct HeartbeatPosition {
    std::string symbol;
    double quantity = 0.0;
    double entry_price = 0.0;
    double current_price = 0.0;
    double unrealized_pnl = 0.0;
    std::string broker;
};
nlohmann::ordered_json heartbeat_position_entry(const HeartbeatPosition& position);

struct Heartbeat {
    std::string token;
    std::string broker;
    std::string trading_mode;  // "PAPER" or "REAL"
    std::string version;
    std::string timestamp;
    std::vector<HeartbeatPosition> positions;
    // (broker, "PAPER"/"LIVE") of a multi-broker adapter; sent as an object when present.
    std::optional<std::vector<std::pair<std::string, std::string>>> broker_modes;
    std::optional<std::string> ibkr_id;
};
// "broker_symbols" lists the positions' symbols in the same order. The answer is not read.
nlohmann::ordered_json heartbeat_body(const Heartbeat& request);

// --- /api/session/start, /api/session/end --------------------------------------------------

struct SessionEvent {
    std::string token;
    double balance = 0.0;
};
nlohmann::ordered_json session_event_body(const SessionEvent& request);

struct SessionEndAnswer {
    double verified_pnl = 0.0;
};
SessionEndAnswer read_session_end(const nlohmann::json& answer);

// --- /api/risk_event -----------------------------------------------------------------------

struct RiskEvent {
    std::string token;
    std::string event_type;
    nlohmann::ordered_json details;
    std::optional<long long> signal_id;  // null when none
};
nlohmann::ordered_json risk_event_body(const RiskEvent& request);

struct RiskEventAnswer {
    long long events_today = 0;
    long long total_events = 0;
};
RiskEventAnswer read_risk_event(const nlohmann::json& answer);

// --- /api/telegram/send_daily_summary ------------------------------------------------------

struct DailySummaryRequest {
    std::string token;
};
nlohmann::ordered_json daily_summary_body(const DailySummaryRequest& request);

struct DailySummaryAnswer {
    std::string status;  // "sent", "suppressed", "skipped"
    long long trades = 0;
    double pnl = 0.0;
    std::string reason = "sin Telegram";
};
DailySummaryAnswer read_daily_summary(const nlohmann::json& answer);

// --- /api/disclaimer_acceptance ------------------------------------------------------------

struct DisclaimerAcceptance {
    std::string token;  // also the bearer, when not empty
    std::string disclaimer_version;
    nlohmann::ordered_json accepted_at;  // as recorded (null when the record has none)
    nlohmann::ordered_json ip_address;
    nlohmann::ordered_json system_info;  // an object
};
nlohmann::ordered_json disclaimer_body(const DisclaimerAcceptance& request);

}  // namespace tandrel::server
