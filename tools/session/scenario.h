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
//    "final": {"positions": {"MSFT": 18}, "server_positions": {"MSFT": 18}}}
//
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

struct Scenario {
    std::string description;
    Json tws;     // tandrel-sim-tws configuration
    Json server;  // tandrel-sim-server scenario
    std::vector<TimelineSignal> signals;
    std::vector<PriceStep> prices;
    Json final = Json::object();

    static Scenario load(const std::filesystem::path& file);  // throws std::runtime_error
    static Scenario parse(const Json& doc);

    // Signal ids in timeline order, each once.
    std::vector<long long> signal_ids() const;
    // The first timeline entry of a signal id (never a duplicate).
    const TimelineSignal* original(long long id) const;
    double last_at() const;
};

// Plays a scenario against the simulators: queues every signal for the client's token with its
// release time, and applies each price move when its time comes (tick()).
class ScenarioPlayer {
public:
    ScenarioPlayer(const Scenario& scenario, const JsonHttp& server_control, const JsonHttp& tws_control,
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
    const JsonHttp& tws_;
    double scale_;
    std::vector<bool> applied_;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace tandrel::tools
