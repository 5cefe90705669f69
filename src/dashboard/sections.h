#pragma once
// The dashboard's sections, built from what the client knows: the journal's signals, the facts of
// its traffic with the signal server, the broker connections, the guards and the last log lines.
// Pure functions: the feeder in the shell gathers the inputs, these shape them for the page.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dashboard/server_traffic.h"
#include "platform/clock.h"

namespace tandrel::dashboard {

// One connection of the client: "up", "down" or "not available" (this build or adapter does
// not tell).
struct ConnectionState {
    std::string group;   // "TWS", "MT5", "Signal server"
    std::string name;    // "main", "emergency", "BUY", ...
    std::string state;
    std::string detail;
};

// The guards as the shell reads them; a missing value shows as "not available".
struct GuardsView {
    std::optional<platform::WallTime> next_wave;  // the next market-close liquidation wave
    std::string next_wave_name;                   // "first", "second"
    std::optional<bool> circuit_breaker_active;
    std::optional<platform::WallTime> circuit_breaker_until;
    std::optional<double> daily_pnl_pct;
    std::optional<bool> drawdown_limit_hit;
    bool orphan_monitor = false;  // the orphan monitor runs
};

// The journal's signals of the day with what the server was told of each (the report, the
// notice).
nlohmann::json signals_section(const nlohmann::json& journal_signals, const ServerTraffic::Facts& facts);
// The client's positions per broker beside the server's view; rows whose quantities differ are
// marked "differs".
// live: the adapter's own positions read just now (same entry form as the heartbeat's), which
// take the place of the last heartbeat's when given.
nlohmann::json positions_section(const ServerTraffic::Facts& facts, const std::optional<nlohmann::json>& live = std::nullopt,
                                 const std::optional<platform::WallTime>& live_time = std::nullopt);
// live: {broker, balance, equity, buying_power} of each broker read just now, used where the
// balance updates carry no per-broker detail.
nlohmann::json accounts_section(const ServerTraffic::Facts& facts, const nlohmann::json& live = nlohmann::json::array());
nlohmann::json equity_section(const ServerTraffic::Facts& facts);
nlohmann::json connections_section(const std::vector<ConnectionState>& brokers, const ServerTraffic::Facts& facts);
nlohmann::json guards_section(const GuardsView& guards, const ServerTraffic::Facts& facts);
nlohmann::json logs_section(const std::vector<std::string>& lines);

// ISO 8601 UTC text, or null.
nlohmann::json time_or_null(const std::optional<platform::WallTime>& t);

}  // namespace tandrel::dashboard
