#pragma once
// The client's session with the signal server apart from signals and executions, as one object
// for the shell and the wizard: it composes the parts that own each concern (registration and
// the token check, the heartbeat thread, session start and end, risk notices, the market-status
// check at start, the daily summary).
//
// Every call follows the endpoint table (server/server_endpoints.h); none retries, and none
// throws: a server that is unreachable, answers garbage or times out is logged and the caller
// gets the operation's failure value. Only the caller of the first full registration (start-up)
// ends the start on failure.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/daily_summary.h"
#include "app/heartbeat_sender.h"
#include "model/market_calendar_port.h"
#include "app/market_status_notice.h"
#include "app/risk_notices.h"
#include "app/server_registration.h"
#include "app/session_context.h"
#include "app/session_events.h"
#include "app/session_view.h"
#include "platform/console.h"
#include "platform/http_client.h"

namespace tandrel::app {

class ServerSession {
public:
    ServerSession(SessionView& host, platform::HttpClient& http, platform::Console& console,
                  const model::MarketCalendarPort* calendar = nullptr);
    ServerSession(const ServerSession&) = delete;
    ServerSession& operator=(const ServerSession&) = delete;

    // --- registration ---
    bool register_with_server() { return registration_.register_with_server(); }
    bool auto_register_with_server() { return registration_.auto_register_with_server(); }
    bool check_if_registered() { return registration_.check_if_registered(); }
    InitialRegistration initial_registration() { return registration_.initial_registration(); }

    // --- heartbeat --- (the thread ends when the session goes)
    void start_heartbeat() { heartbeat_.start(); }
    void stop_heartbeat() { heartbeat_.stop(); }
    bool heartbeat_running() const { return heartbeat_.running(); }
    void send_heartbeat() { heartbeat_.send(); }

    // --- session ---
    void notify_session_start() { events_.notify_session_start(); }
    void notify_session_end() { events_.notify_session_end(); }
    void on_new_trading_day(const std::string& date) { events_.on_new_trading_day(date); }
    // The market-close monitor's daily summary request, 2 minutes after the close.
    void on_market_closed() { daily_summary_.on_market_closed(); }

    // --- risk ---
    void notify_risk_event(const std::string& event_type, const nlohmann::ordered_json& details,
                           std::optional<long long> signal_id = std::nullopt) {
        risk_.notify_risk_event(event_type, details, signal_id);
    }
    void notify_risk_protection_to_client(const std::string& event_type, const nlohmann::ordered_json& details) {
        risk_.notify_risk_protection_to_client(event_type, details);
    }

    // --- market status ---
    bool check_and_notify_market_status() { return market_status_.check_and_notify_market_status(); }

private:
    SessionContext context_;
    ServerRegistration registration_;
    SessionEvents events_;
    RiskNotices risk_;
    MarketStatusNotice market_status_;
    DailySummary daily_summary_;
    HeartbeatSender heartbeat_;  // last: its thread stops first
};

}  // namespace tandrel::app
