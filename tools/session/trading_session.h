#pragma once
// One whole session on the simulators, as `./run demo` and the end-to-end tests run it:
// tandrel-sim-tws with a paper account (or, with broker "mt5", tandrel-sim-mt5, whose terminal the
// client reaches through its bridge and the stand-in of MetaQuotes' package), tandrel-sim-server
// behind a loopback relay on the market's port, and the real client in a fresh data folder, driven
// through its console. Each step is a call of its own so a test can put faults, restarts and
// Ctrl+C between them.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/child_process.h"
#include "session/client_harness.h"
#include "session/loopback_relay.h"
#include "session/readback.h"
#include "session/scenario.h"
#include "session/simulators.h"

namespace tandrel::tools {

// multi: both simulators at once, the client in multi-broker mode over them.
enum class SessionBroker { ibkr, mt5, multi };

// "ibkr" / "mt5" / "multi"; none for another name.
std::optional<SessionBroker> session_broker_named(const std::string& name);
const char* session_broker_name(SessionBroker broker);

struct SessionOptions {
    std::filesystem::path bin_dir;
    // Another client than bin_dir's (the Windows build through Wine).
    ClientProgram client;
    // With mt5 the scenario is the one Scenario::for_mt5() gives, and mt5_package is the folder
    // that holds the stand-in MetaTrader5 package (put on the bridge's PYTHONPATH).
    SessionBroker broker = SessionBroker::ibkr;
    std::filesystem::path mt5_package;
    std::vector<std::filesystem::path> terms_dirs;  // where Disclaimer.md may be found
    Scenario scenario;
    double time_scale = 1.0;
    // The first run goes through the wizard, whose IBKR settings auto-detect TWS on the standard
    // ports (the simulator then listens on 4002). Otherwise a configuration naming the
    // simulator's free port is written first and the start menu is answered.
    bool first_run_wizard = false;
    int tws_port = 0;  // 0: a free port (4002 is used with the wizard)
    std::optional<int> fill_delay_ms;
    std::string folder_prefix = "tandrel-session-";
    std::string preferred_server_host;  // the relay's address when free ("127.0.0.1" for the demo)
    std::function<void(const std::string&)> note;            // progress lines
    std::function<void(std::string_view)> console_echo;      // the client's console, line by line
    // Each answer typed at a prompt; without it the answers go to `note`.
    std::function<void(const std::string& prompt, const std::string& answer)> on_answer;
};

class TradingSession {
public:
    explicit TradingSession(SessionOptions options);
    ~TradingSession();
    TradingSession(const TradingSession&) = delete;
    TradingSession& operator=(const TradingSession&) = delete;

    void start_simulators();
    // Starts the client and answers the wizard or the start menu ("1").
    void start_client();
    // Starts the client without answering anything (for tests that drive the console).
    ChildProcess& launch_client();
    // The client's master token once it has registered with the server.
    const std::string& wait_for_token(Millis timeout);
    // Waits for the poller's first fetch of pending signals.
    void wait_for_first_poll(Millis timeout);
    // Queues the scenario's signals and plays the timeline until every signal has come to its
    // expected end (or the deadline passes), then lets one more poll go by. False on deadline.
    bool play(Millis extra_deadline = Millis(90000), Millis settle = Millis(7000));
    // Ctrl+C to the client and its exit status (none when it did not end in time).
    std::optional<int> interrupt_client(Millis timeout = Millis(60000));
    // Ends the client (SIGINT first) so it can be started again on the same data folder.
    void stop_client();

    // What the signal server and the broker received (with multi: TWS's side).
    SessionReadback read_back() const;
    // With multi: the same session as the MetaTrader 5 terminal's side saw it.
    SessionReadback read_back_mt5() const;

    // Kills the TWS simulator as a crash would. Returns its configuration with the account state
    // of that moment (cash, positions, the next order id, the last prices), for restart_tws. What
    // the killed simulator recorded (orders, executions) is gone: read it first.
    Json kill_tws();
    // A new TWS simulator on the same port, started from `config` (as kill_tws returned it).
    void restart_tws(const Json& config);
    bool tws_running() const { return tws_ && tws_alive_; }
    // The server's address stops (or starts again) accepting connections: the relay on the
    // market's port closes, so the client finds nothing listening there.
    void set_server_reachable(bool reachable);

    const Scenario& scenario() const { return options_.scenario; }
    SimServer& server() { return *server_; }
    SimTws& tws() { return *tws_; }
    SimMt5& mt5() { return *mt5_; }
    SessionBroker broker() const { return options_.broker; }
    // The simulator the client trades on: TWS or the MetaTrader 5 terminal (with multi: TWS, which
    // the scenario's price moves go to).
    const JsonHttp& broker_control() const;
    LoopbackRelay& relay() { return *relay_; }
    ChildProcess& client() { return *client_; }
    ClientFolder& folder() { return *folder_; }
    ScenarioPlayer* player() { return player_.get(); }
    const std::string& token() const { return token_; }
    std::filesystem::path logs_dir() const { return folder_->base() / "session-logs"; }
    int client_runs() const { return client_runs_; }

    // Whether every signal of the scenario has reached its expected end at the server.
    bool signals_resolved() const;

    // The session's present as an ISO time (the broker simulator's clock).
    std::string session_time() const;
    // The same in Unix milliseconds, without asking the simulators (from their start on; the
    // real time before it).
    long long session_now_ms() const;

private:
    void start_tws();
    void start_mt5();
    long long broker_clock_ms() const;
    void refresh_mt5_ticks();
    void align_server_clock();
    void note(const std::string& line) const;
    void report_progress(long long& next_index) const;

    SessionOptions options_;
    std::unique_ptr<ClientFolder> folder_;
    std::unique_ptr<SimTws> tws_;
    std::unique_ptr<SimMt5> mt5_;
    std::unique_ptr<SimServer> server_;
    std::unique_ptr<LoopbackRelay> relay_;
    std::unique_ptr<ChildProcess> client_;
    std::unique_ptr<ScenarioPlayer> player_;
    std::string token_;
    int client_runs_ = 0;
    int tws_runs_ = 0;
    bool tws_alive_ = false;
    std::string relay_host_;
    long long requests_at_launch_ = 0;
    long long clock_anchor_ms_ = 0;  // the broker simulator's clock when it had just started
    std::chrono::steady_clock::time_point clock_anchor_real_;
    std::chrono::steady_clock::time_point ticks_refreshed_;  // the terminal's quotes last dated now
};

}  // namespace tandrel::tools
