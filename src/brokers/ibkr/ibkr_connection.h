#pragma once
// The connection and the platform of the Interactive Brokers adapter: platform detection and
// start-up (PlatformLauncher), auto-detection of the port, the connect sequence of the main
// connection, and what the session learnt (host, port, account, the configuration with what
// auto-detection found merged in, whether the session is open).
//
// Locks: identity_mutex_ guards host, port, account and the effective configuration, never
// held across a call to TWS; the main connection has its own lock (main_connection.h).
// config_ is read-only once the constructor has run.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include "brokers/ibkr/ibkr_config.h"
#include "brokers/ibkr/main_connection.h"
#include "brokers/ibkr/platform_launcher.h"
#include "platform/clock.h"

namespace tandrel::brokers::ibkr {

// The fixed waits of the connection sequence; tests may shorten those they do not look at.
struct IbkrTimings {
    platform::Duration before_main_connect = std::chrono::seconds(2);
    platform::Duration main_connect_timeout = std::chrono::seconds(30);
    platform::Duration after_main_connect = std::chrono::seconds(2);
    platform::Duration detection_platform_wait = std::chrono::seconds(15);
    platform::Duration detection_probe_timeout = std::chrono::seconds(10);
    // How often the open session looks whether its main connection is still up, and how long
    // one attempt to open it again may take.
    platform::Duration watch_interval = std::chrono::seconds(1);
    platform::Duration reconnect_timeout = std::chrono::seconds(10);
};

class IbkrConnection {
public:
    // The adapter's options that concern the connection (see IbkrAdapterOptions).
    struct Options {
        std::function<int(int)> local_port;
        PlatformLauncher::ProcessSource processes;
        std::optional<std::vector<std::filesystem::path>> search_paths;
        IbkrTimings timings;
        std::stop_token stop;
        PlatformLauncher::WindowActivation window_activation;
    };

    // Runs auto-detection when the configuration asks for it; throws
    // model::BrokerConnectionError "Auto-deteccion fallo" when it finds no platform port
    // ("Auto-deteccion interrumpida" on the shutdown request).
    IbkrConnection(const nlohmann::json& config, Options options);

    // Opens the main connection (or reuses the open one), marks the session open and takes the
    // first managed account when none is configured. False when it could not be opened or the
    // shutdown request ended a wait; what goes wrong on the way raises. While the session is
    // open a watcher thread opens the main connection again when it drops (TWS or IB Gateway
    // restarted, port reset 1300, a network blip), waiting 1, 2, 4 ... at most 30 s between
    // attempts and logging each; connecting again asks TWS anew for what the connection
    // follows (positions, open orders, account updates, executions). Meanwhile is_connected()
    // is false, so orders fail at once with nothing sent.
    bool open();
    // Stops the watcher and closes the main connection; true (after "Desconectado de IBKR")
    // when it was open, and the session is then closed.
    bool close_main();
    // At destruction: closes the main connection, quietly.
    void close_quietly();
    // The session is open and the main connection up (as looked at now, or as its driver saw it).
    bool is_connected() const;
    // Processes what arrived on the main connection; true when it is up.
    bool main_is_up();
    // TWS's time (5 s), else the machine's.
    platform::WallTime broker_time();

    // ---- platform
    bool is_broker_running() const { return launcher_.is_broker_running(); }
    bool is_port_available() const;
    std::optional<std::filesystem::path> find_gateway_executable() const {
        return launcher_.find_gateway_executable();
    }
    bool start_broker_platform(bool skip_port_check) { return launcher_.start_broker_platform(skip_port_check); }

    // ---- identity
    const IbkrConfig& config() const { return config_; }
    std::string account_id() const;
    std::string host() const;
    int port() const;
    nlohmann::json effective_config() const;
    // The port actually opened for a platform port (options.local_port, identity by default).
    int local_port(int port) const;
    const std::stop_token& stop() const { return options_.stop; }

    MainConnection& main() { return main_; }
    const MainConnection& main() const { return main_; }

private:
    std::optional<nlohmann::json> auto_detect();
    void adopt_account(const std::vector<std::string>& managed);
    // Logs that a wait ended on the shutdown request; open then reports false.
    bool interrupted() const;
    void start_watcher();
    void stop_watcher();
    void watch_main(std::stop_token stop);

    const std::shared_ptr<spdlog::logger> log_;
    Options options_;
    IbkrConfig config_;
    MainConnection main_;
    PlatformLauncher launcher_;
    std::atomic<bool> session_open_{false};

    mutable std::mutex identity_mutex_;
    nlohmann::json effective_config_;
    std::string account_id_;
    std::string host_;
    int port_ = 4002;

    std::mutex watcher_mutex_;  // guards watcher_ itself (start and stop)
    std::jthread watcher_;      // last: stopped and joined before the rest goes
};

}  // namespace tandrel::brokers::ibkr
