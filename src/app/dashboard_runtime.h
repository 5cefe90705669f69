#pragma once
// The shell's side of the local dashboard: reads its port from the configuration, starts the
// server with a fresh access key, puts the in-memory log sink on the shared loggers, wraps the
// server session's HTTP client so the client's own traffic tells what it does, and fills the
// read model once a second while a page is open (and does nothing while none is).
//
// Threads: the feeder thread reads the application object's thread-safe views (running flag,
// tokens, the broker's flags and caches); it holds no lock across a broker or server call. The
// broker is asked from a thread without the event-loop marker, so the Interactive Brokers
// adapter answers from its caches and never drives a TWS connection for the dashboard.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include "dashboard/dashboard_server.h"
#include "dashboard/journal_signals.h"
#include "dashboard/log_ring_sink.h"
#include "dashboard/read_model.h"
#include "dashboard/sections.h"
#include "dashboard/server_traffic.h"
#include "platform/console.h"
#include "platform/http_client.h"

namespace tandrel::app {

class Shell;
class ShellView;

// The configuration key and its default; 0 turns the dashboard off. TANDREL_DASHBOARD_PORT in
// the environment takes its place (tests, the demo).
inline constexpr const char* kDashboardPortKey = "dashboard_port";
inline constexpr int kDefaultDashboardPort = 8765;

struct DashboardPortSetting {
    int port = kDefaultDashboardPort;  // 0: off
    std::string problem;               // a bad value, ignored in favour of the default
};
DashboardPortSetting read_dashboard_port(const nlohmann::ordered_json& config, const char* environment_value);

class DashboardRuntime {
public:
    DashboardRuntime(ShellView& host, platform::HttpClient& http, platform::Console& console,
                     const nlohmann::ordered_json& config);
    ~DashboardRuntime();  // stops the feeder and the server, takes the log sink off
    DashboardRuntime(const DashboardRuntime&) = delete;
    DashboardRuntime& operator=(const DashboardRuntime&) = delete;

    // The HTTP client the shell is to use: the real one, with the dashboard noting the traffic.
    platform::HttpClient& http() { return traffic_; }
    // The shell whose components the guards section looks at; before Shell::run.
    void attach(const Shell* shell) { shell_.store(shell); }
    // Prints the address and starts serving; a port in use, or no random source, gives a warning
    // and the client runs on without the dashboard.
    void start();
    int port() const { return server_ ? server_->port() : 0; }

private:
    void feed(std::stop_token stop);
    void publish_all();
    std::vector<dashboard::ConnectionState> broker_connections() const;
    dashboard::GuardsView guards() const;
    nlohmann::json meta() const;

    ShellView& host_;
    platform::Console& console_;
    dashboard::ServerTraffic traffic_;
    DashboardPortSetting setting_;
    std::shared_ptr<spdlog::logger> log_;
    std::shared_ptr<dashboard::LogRingSink> ring_;
    dashboard::ReadModel model_;
    std::unique_ptr<dashboard::DashboardServer> server_;
    dashboard::JournalSignals journal_;
    std::atomic<const Shell*> shell_{nullptr};
    std::string started_at_;
    // The broker's own reads, at most every kBrokerReadInterval while a page is open.
    std::optional<nlohmann::json> live_positions_;
    std::optional<platform::WallTime> live_positions_time_;
    nlohmann::json live_accounts_ = nlohmann::json::array();
    std::optional<platform::SteadyTime> last_broker_read_;
    // Wakes the feeder when the traffic told something new.
    std::mutex wake_mutex_;
    std::condition_variable_any wake_;
    bool poked_ = false;
    std::jthread feeder_;
};

}  // namespace tandrel::app
