#pragma once
// The attachment to the MetaTrader 5 terminal: attaching to a terminal that is running and
// logged in, or opening it and waiting (at most 10 minutes, on the console) for the user's
// login; the check behind is_connected with its quick re-initialisation; and the automatic
// reconnection, at most one attempt per 60 seconds. It also holds what the terminal told of the
// account at the last attach: login, trade server, broker key, trading mode.
//
// Threads: any caller may use it. The small lock guards the account state and the time of the
// last reconnection attempt, never a terminal call; one reconnection runs at a time (others
// answer false at once, as the cool-down would). Every wait goes through the injected clock.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <spdlog/logger.h>

#include "brokers/mt5/mt5_config.h"
#include "model/trading_types.h"
#include "mt5/terminal_client.h"
#include "platform/clock.h"

namespace tandrel::brokers::mt5 {

namespace terminal = ::tandrel::mt5;

inline constexpr std::chrono::seconds kReconnectCooldown{60};
inline constexpr std::chrono::minutes kLoginWait{10};

struct ConnectionEnvironment {
    terminal::TerminalClientSettings terminal;
    platform::Clock* clock = nullptr;  // null: the process clock
    // Where the terminal may be installed (default: default_terminal_paths()).
    std::vector<std::filesystem::path> terminal_paths;
    // Starts the terminal's program; answers an empty text, or why it could not.
    std::function<std::string(const std::filesystem::path&)> open_terminal;
    // One console line (default: standard output).
    std::function<void(const std::string&)> console;
    // The client's shutdown request: the login wait ends at once.
    std::stop_token stop;
};

class Mt5Connection {
public:
    Mt5Connection(Mt5Config config, ConnectionEnvironment env);
    Mt5Connection(const Mt5Connection&) = delete;
    Mt5Connection& operator=(const Mt5Connection&) = delete;

    terminal::TerminalClient& terminal() { return *terminal_; }
    platform::Clock& clock() const { return *clock_; }
    void say(const std::string& line) const { console_(line); }

    // Runs after every successful attach (suffix discovery).
    void set_on_attached(std::function<void()> hook) { on_attached_ = std::move(hook); }

    bool connect();
    bool disconnect();
    // The connected flag, checked with the terminal; may re-initialise and reconnect.
    bool is_connected();
    bool connected_flag() const { return connected_.load(); }

    std::optional<long long> login() const;
    std::string server() const;
    std::string broker_name() const;
    model::TradingMode trading_mode() const { return mode_.load(); }
    long long magic_number() const { return config_.magic_number; }
    std::optional<terminal::AccountInfo> last_account() const;

    // Attaching to a running, logged-in terminal (no console wait).
    bool attach();

private:
    terminal::InitializeArgs initialize_args() const;
    bool auto_reconnect();
    void open_terminal();
    bool wait_for_login();
    bool sleep(std::chrono::milliseconds d);

    const std::shared_ptr<spdlog::logger> log_;
    const Mt5Config config_;
    platform::Clock* const clock_;
    const std::vector<std::filesystem::path> paths_;
    const std::function<std::string(const std::filesystem::path&)> opener_;
    const std::function<void(const std::string&)> console_;
    const std::stop_token stop_;
    const std::unique_ptr<terminal::TerminalClient> terminal_;
    std::function<void()> on_attached_;

    std::atomic<bool> connected_{false};
    std::atomic<model::TradingMode> mode_{model::TradingMode::PAPER};
    std::atomic<bool> reconnecting_{false};
    std::atomic<bool> bridge_missing_{false};  // the last attach found no bridge to start

    mutable std::mutex mutex_;  // guards the members below
    std::string path_;
    std::optional<long long> login_;
    std::string server_;
    std::string broker_name_;
    std::optional<terminal::AccountInfo> account_;
    std::optional<platform::SteadyTime> last_reconnect_attempt_;
    std::string bridge_detail_;  // why the last attach found no bridge
};

}  // namespace tandrel::brokers::mt5
