#pragma once
// Day-level guards of the account, independent of the master's decisions: a daily loss limit by
// account size, a 30-minute circuit breaker after a sudden balance drop, and a cap on the total
// value of open positions. It holds no positions and places no orders: it answers whether
// trading is allowed now and whether a new position fits under the cap, and raises risk events
// through its callback (the server session forwards them to the server and the user's chat).
//
// Times are the machine's local time; the day in force is the New York date (the US trading
// day, started at connect and at New York midnight by the shell). Every operation may
// be called from any thread; the state is guarded, and the callback always runs with no lock held
// on the caller's thread.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include "platform/clock.h"

namespace tandrel::safety {

// (event type, details): "CIRCUIT_BREAKER", "DRAWDOWN_LIMIT" or "MAX_EXPOSURE" with a
// JSON-ready object.
using RiskEventCallback = std::function<void(const std::string& event_type, const nlohmann::ordered_json& details)>;

struct RiskDecision {
    bool allowed = true;
    std::string reason = "OK";
};

struct RiskStatus {
    std::optional<std::chrono::year_month_day> trading_date;
    double daily_start_balance = 0.0;
    double current_balance = 0.0;
    double daily_pnl = 0.0;
    double daily_pnl_pct = 0.0;
    double max_daily_drawdown_pct = -2.5;
    bool drawdown_limit_hit = false;
    bool circuit_breaker_active = false;
    std::optional<platform::WallTime> circuit_breaker_until;
    int trades_blocked_today = 0;
    bool can_trade = true;

    // {trading_date (ISO date or null), daily_start_balance, current_balance, daily_pnl,
    //  daily_pnl_pct, max_daily_drawdown_pct, drawdown_limit_hit, circuit_breaker_active,
    //  circuit_breaker_until (local ISO time or null), trades_blocked_today, can_trade}
    nlohmann::ordered_json to_json() const;
};

class RiskProtectionManager {
public:
    static constexpr double kCircuitBreakerTriggerPct = -2.0;
    static constexpr int kCircuitBreakerPauseMinutes = 30;
    static constexpr double kMaxTotalExposure = 0.75;  // of the day's start balance

    // The daily loss limit in percent for a balance: the first tier whose limit is at or above it.
    static double drawdown_limit_for(double balance);

    RiskProtectionManager();

    void set_event_callback(RiskEventCallback callback);

    // Starts a day when the New York date differs from the day in force; otherwise only records the
    // balance (no stop is evaluated on that path).
    void initialize_day(double balance);
    // Records a new balance, trips the stops it calls for, and answers can_trade().
    RiskDecision update_balance(double new_balance);
    // Whether trading is allowed now ("OK"), or the reason it is not. Clears an expired breaker.
    RiskDecision can_trade();
    // can_trade(), counting a refusal; the value is not examined.
    RiskDecision can_open_position(double position_value);
    // The exposure cap: (current + new) / the day's start balance may not exceed 0.75.
    RiskDecision check_exposure_limit(double current_exposure, double new_position_value,
                                      const std::optional<std::string>& symbol = std::nullopt);

    RiskStatus get_status();
    void log_status();

private:
    struct State {
        double daily_start_balance = 0.0;
        double current_balance = 0.0;
        double daily_pnl = 0.0;
        double daily_pnl_pct = 0.0;
        std::optional<std::chrono::year_month_day> trading_date;
        bool circuit_breaker_active = false;
        std::optional<platform::WallTime> circuit_breaker_until;
        bool drawdown_limit_hit = false;
        double max_daily_drawdown_pct = -2.5;
        int trades_blocked_today = 0;
    };

    void update_daily_pnl();  // mutex_ held
    // Each trips its stop when not already set; the event is raised after the lock is released.
    void trip_circuit_breaker();
    void trip_drawdown_stop();
    void raise(const std::string& event_type, const nlohmann::ordered_json& details);

    std::shared_ptr<spdlog::logger> log_;
    std::mutex mutex_;
    State state_;
    RiskEventCallback on_risk_event_;
};

// Local time as ISO 8601 without offset ("2026-01-19T10:15:00", with ".ffffff" when the
// microseconds are not zero).
std::string local_iso_time(platform::WallTime moment);

}  // namespace tandrel::safety
