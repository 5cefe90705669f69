#pragma once
// The client's session with the signal server apart from signals and executions: the three
// registration variants, the token check, the heartbeat thread, session start and end, risk
// events with their client notices, the market-status check at start and the daily summary.
//
// Every call follows the endpoint table (model/server_endpoints.h); none retries, and none
// throws: a server that is unreachable, answers garbage or times out is logged and the caller
// gets the operation's failure value. Only the caller of the first full registration (start-up)
// ends the start on failure.
#include <atomic>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include "model/market_calendar_port.h"
#include "model/broker_adapter.h"
#include "model/server_endpoints.h"
#include "platform/console.h"
#include "platform/http_client.h"

namespace tandrel::app {

// The circuit breaker's pause, quoted in its client notice.
inline constexpr int kCircuitBreakerPauseMinutes = 30;

// What the session reads from and writes to the application object. The fields are set on the
// main thread before any background thread starts and only read afterwards; running() and
// broker() are read from the heartbeat and market-close threads.
class SessionView {
public:
    virtual ~SessionView() = default;

    virtual std::string master_token() const = 0;
    virtual std::string server_url() const = 0;
    // The configured broker name ("ibkr", "mt5", "multi"), empty when none is configured.
    virtual std::string broker_name() const = 0;
    // The broker account id held by the application object, empty while unknown.
    virtual std::string broker_account_id() const = 0;
    virtual bool is_paper_trading() const = 0;
    virtual bool is_running() const = 0;
    // The process's one adapter, or null.
    virtual model::BrokerAdapter* broker() const = 0;
    // The configuration's telegram_chat_id as text, when the user has set one.
    virtual std::optional<std::string> telegram_chat_id() const = 0;

    // The connection token of the last registration that brought one (or the master token).
    virtual void set_connection_token(const std::string& token) = 0;
    // Credential store write ("connection_token_" + broker name).
    virtual bool save_credential(const std::string& key, const std::string& value) = 0;
    // broker_connections[broker] = entry in the configuration, then save_config.
    virtual void record_broker_connection(const std::string& broker,
                                          const nlohmann::ordered_json& entry) = 0;
    // Delivers a pending disclaimer acceptance (after every successful full registration).
    virtual void sync_pending_disclaimer() = 0;
};

// Result of the wizard's initial registration, which decides the wizard's console line.
enum class InitialRegistration { registered, refused, no_connection };

// Account mode of the full registration: "paper" by default; an id starting with "DU" (upper
// case compared) is "paper", otherwise one starting with "U" is "real", otherwise one
// containing "demo" (any case) is "paper".
std::string account_mode_for(const std::string& broker_account_id);

// The account mode a full registration sends: the adapter's trading mode ("paper" for PAPER,
// "real" for LIVE), the one the banner, the heartbeat and the syncs show; the account-id rule
// above only when there is no adapter.
std::string registration_account_mode(const model::BrokerAdapter* broker, const std::string& broker_account_id);

// The heartbeat's entry for one position: prices 0 when not finite; the unrealised P&L
// computed when the adapter reports 0 and both prices are known and differ; rounded to 2
// decimals; broker = the position's own broker, else the configured one, else "unknown".
nlohmann::ordered_json heartbeat_position(const model::Position& position,
                                          const std::string& configured_broker);

class ServerSession {
public:
    ServerSession(SessionView& host, platform::HttpClient& http, platform::Console& console,
                  const model::MarketCalendarPort* calendar = nullptr);
    ~ServerSession();  // stops and joins the heartbeat
    ServerSession(const ServerSession&) = delete;
    ServerSession& operator=(const ServerSession&) = delete;

    // --- registration ---
    // Full registration; true on status 200 or 201.
    bool register_with_server();
    // Token check, then the automatic registration when the server does not know the token.
    bool auto_register_with_server();
    // True only when the token is registered and linked to a Telegram chat.
    bool check_if_registered();
    // The wizard's initial registration.
    InitialRegistration initial_registration();

    nlohmann::ordered_json full_registration_body() const;
    nlohmann::ordered_json automatic_registration_body() const;
    nlohmann::ordered_json initial_registration_body() const;

    // --- heartbeat ---
    // Starts the heartbeat thread (the first heartbeat goes out at once) and returns.
    void start_heartbeat();
    // Ends the heartbeat thread now (it also ends by itself when the host stops running).
    void stop_heartbeat();
    bool heartbeat_running() const;
    // One heartbeat: build the body and POST it (the answer is not read).
    void send_heartbeat();
    nlohmann::ordered_json heartbeat_body();

    // --- session ---
    void notify_session_start();
    void notify_session_end();
    // The market-close monitor saw a new market date: session start with the current balance;
    // failures are ignored. Returns no text for the monitor's log line.
    void on_new_trading_day(const std::string& date);
    // The market-close monitor's daily summary request, 2 minutes after the close.
    void on_market_closed();

    // --- risk ---
    void notify_risk_event(const std::string& event_type, const nlohmann::json& details,
                           std::optional<long long> signal_id = std::nullopt);
    void notify_risk_protection_to_client(const std::string& event_type,
                                          const nlohmann::json& details);
    // The client notice text of a risk event; empty for MAX_EXPOSURE and unknown types.
    static std::string risk_notice_text(const std::string& event_type, const nlohmann::json& details);

    // --- market status ---
    // True when the market is open or the check fails (or no calendar is available).
    bool check_and_notify_market_status();
    void send_market_status_notification(const std::string& message, const std::string& status_type);

private:
    struct Answer;
    Answer call(model::Endpoint endpoint, const nlohmann::ordered_json* body,
                const std::string& url) const;
    std::string url(model::Endpoint endpoint) const;
    double current_balance() const;
    void heartbeat_loop(std::stop_token stop);
    void print(const std::string& line) const;
    void print_authorization_block(const std::string& account_id, const std::string& code) const;

    SessionView& host_;
    platform::HttpClient& http_;
    platform::Console& console_;
    const model::MarketCalendarPort* calendar_;
    std::shared_ptr<spdlog::logger> log_;
    std::jthread heartbeat_;
    std::atomic<bool> heartbeat_active_{false};
};

}  // namespace tandrel::app
