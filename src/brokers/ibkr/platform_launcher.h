#pragma once
// Finding, checking and starting TWS or IB Gateway on this machine: platform detection over the
// process list, the TCP port check, the executable search and the start of the platform as a
// child process. The process list, the search folders and the window step are injectable so
// tests can run them against a folder tree and a process list of their own.
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/processes.h"

namespace tandrel::brokers::ibkr {

// Keywords and display name of platform detection for a port: 4001/4002 "ibgateway" and
// "IB Gateway"; 7496/7497 "tws" and "TWS"; any other port "ibgateway", "tws", "jts" and
// "IB Gateway/TWS".
struct PlatformKeywords {
    std::vector<std::string> keywords;
    std::string name;
};
PlatformKeywords platform_keywords(int port);

// The first running process that looks like the platform of that port, or none. A process
// whose name contains "java" matches only through its executable path or command line.
std::optional<platform::ProcessInfo> find_platform_process(const std::vector<platform::ProcessInfo>& processes,
                                                           int port);

// Where the platform is looked for: the Windows folders first, then the usual Linux install
// folders of IB Gateway and TWS (under the home folder and /opt).
std::vector<std::filesystem::path> default_search_paths();
// File names looked for, in this order.
const std::vector<std::string>& executable_names();

// The executable search over the given folders (see find_gateway_executable of the adapter).
// Errors while listing a folder are logged "Error buscando en {path}: {error}" and the next
// folder is tried.
std::optional<std::filesystem::path> search_executable(const std::vector<std::filesystem::path>& folders);

class PlatformLauncher {
public:
    using ProcessSource = std::function<std::vector<platform::ProcessInfo>()>;
    // Brings the platform's window to the front; none while window activation is unavailable.
    using WindowActivation = std::function<bool()>;

    PlatformLauncher(std::string host, int port, int startup_timeout_s);

    void set_process_source(ProcessSource source) { processes_ = std::move(source); }
    void set_search_paths(std::vector<std::filesystem::path> paths) { search_paths_ = std::move(paths); }
    void set_window_activation(WindowActivation activation) { window_ = std::move(activation); }
    void set_port(int port) { port_ = port; }
    void set_host(std::string host) { host_ = std::move(host); }
    // The shutdown request: the start-up waits end early when it is requested (the start then
    // reports false).
    void set_stop_token(std::stop_token stop) { stop_ = std::move(stop); }

    // Platform detection for the configured port.
    bool is_broker_running() const;
    // A TCP connection to host:port within 2 seconds.
    bool is_port_available() const;
    std::optional<std::filesystem::path> find_gateway_executable() const;
    // Starts the platform when it is not running and waits for it (see the class comment of
    // the adapter); true when it runs (and, without skip_port_check, its port answers).
    bool start_broker_platform(bool skip_port_check = false);

    // The platform process this launcher started, if any (it is never stopped by us).
    std::optional<int> started_pid() const { return started_pid_; }

private:
    std::string host_;
    int port_;
    int startup_timeout_s_;
    ProcessSource processes_;
    std::vector<std::filesystem::path> search_paths_;
    WindowActivation window_;
    std::optional<int> started_pid_;
    std::stop_token stop_;
};

}  // namespace tandrel::brokers::ibkr
