#pragma once
// A trading session as a file: the TWS simulator's account and market, the signal server's
// settings, a timeline of master signals and price moves, and what the simulators must have
// received when the session is over.
//
//   {"description": "...",
//    "tws": {...tandrel-sim-tws configuration...},
//    "server": {...tandrel-sim-server scenario (settings, ...)...},
//    "timeline": [
//      {"at": 0, "label": "...", "signal": {"id": 101, "action": "BUY", ...},
//       "expect": {"orders": [{"action": "BUY", "type": "MKT", "quantity": 26}],
//                  "report": {"success": true, "action": "BUY", "quantity": 26}, "reports": 1,
//                  "marked": true, "notice": "trade_open"}},
//      {"at": 90, "duplicate_of": 110, "signal": {...the same signal again...}},
//      {"at": 15, "prices": [{"symbol": "AAPL", "last": 194.0}]}],
//    "final": {"positions": {"MSFT": 18}, "server_positions": {"MSFT": 18}},
//    "clock": {"start": "2026-12-18T15:55:00-05:00", "speed": 10},
//    "mt5": {"description": "...", "simulator": {...tandrel-sim-mt5 scenario...},
//            "symbols": {"AAPL": "AAPL.NAS"},
//            "expect": {"107": {"orders": [{"action": "BUY", "type": "MKT", "quantity": 10}]}},
//            "final": {"positions": {"MSFT.NAS": 18}, "server_positions": {"MSFT": 18}}}}
//
// "mt5" makes the same master session playable against the MetaTrader 5 simulator
// (Scenario::for_mt5): the terminal's scenario, the broker's symbol for each master ticker whose
// price moves, and what differs from the TWS expectations: per signal id a JSON merge patch over
// its "expect" (MT5 trades are market deals in lots of the symbol's step, named by the broker),
// and the final holdings under the broker's symbol names.
// "clock" sets where the three processes' clocks start and how fast they run (the TWS simulator's
// clock, which the signal server and the client are set to); without it every session starts on
// the same Wednesday morning in New York (kDefaultSessionStart), inside regular hours and far from
// the close, at speed 1, whatever the real time of day.
// "at" counts seconds from the moment the client's signal poller is running; a time scale
// shortens the whole timeline (tests run the demo session at a fifth of its length).
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "session/json_http.h"

namespace tandrel::tools {

struct TimelineSignal {
    double at = 0;
    std::string label;
    Json signal;
    Json expect;  // null for a duplicate: its original's expectations hold
    std::optional<long long> duplicate_of;
    long long id() const;
};

struct PriceStep {
    double at = 0;
    Json prices;  // list of POST /prices bodies
};

inline constexpr const char* kDefaultSessionStart = "2026-12-16T10:00:00-05:00";

struct SessionClock {
    std::string start;   // ISO time with offset; empty: kDefaultSessionStart
    double speed = 1.0;  // how many times faster than real time every clock runs
    std::string start_or_default() const { return start.empty() ? kDefaultSessionStart : start; }
};

struct Scenario {
    std::string description;
    SessionClock clock;
    Json tws;     // tandrel-sim-tws configuration
    Json server;  // tandrel-sim-server scenario
    std::vector<TimelineSignal> signals;
    std::vector<PriceStep> prices;
    Json final = Json::object();
    Json market_close;  // null, or what the end-of-day liquidation must do (session/market_close_check.h)
    Json mt5;           // null, or the session against MetaTrader 5 (above)

    static Scenario load(const std::filesystem::path& file);  // throws std::runtime_error
    static Scenario parse(const Json& doc);

    // Signal ids in timeline order, each once.
    std::vector<long long> signal_ids() const;
    // The first timeline entry of a signal id (never a duplicate).
    const TimelineSignal* original(long long id) const;
    double last_at() const;

    // The same session against the MetaTrader 5 simulator: the "mt5" section's expectations
    // patched over the signals', its final holdings, and the price moves as the terminal's
    // POST /prices forms (broker symbol and mid). Throws std::runtime_error when the scenario has
    // no "mt5" section or asks what the terminal's session cannot do (a clock faster than real
    // time, a session into the market's close).
    Scenario for_mt5() const;
    // The terminal's own scenario (the "mt5" section's "simulator"), an empty object without one.
    Json mt5_simulator() const;
};

// Plays a scenario against the simulators: queues every signal for the client's token with its
// release time, and applies each price move when its time comes (tick()) through the broker
// simulator's POST /prices (TWS, or the MetaTrader 5 terminal for a scenario of for_mt5()).
class ScenarioPlayer {
public:
    ScenarioPlayer(const Scenario& scenario, const JsonHttp& server_control, const JsonHttp& broker_control,
                   double time_scale = 1.0);

    // Queues the signals for `token` (released at their times from now) and starts the clock.
    void start(const std::string& token);
    // Applies the price moves that are due; true once every move has been applied.
    bool tick();
    double elapsed_seconds() const;
    double scale() const { return scale_; }

private:
    const Scenario& scenario_;
    const JsonHttp& server_;
    const JsonHttp& broker_;
    double scale_;
    std::vector<bool> applied_;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace tandrel::tools
