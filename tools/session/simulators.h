#pragma once
// The simulators as child processes: the signal server (tandrel-sim-server), TWS / IB Gateway
// (tandrel-sim-tws) and the MetaTrader 5 terminal (tandrel-sim-mt5), started on free ports unless
// told otherwise, with their control APIs.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "session/child_process.h"
#include "session/json_http.h"

namespace tandrel::tools {

// Whether nothing listens on 127.0.0.1:port (a connection attempt is refused).
bool loopback_port_free(int port);

// Parses the number after `label` ("LISTENING 41234") in a program's output.
std::optional<int> port_after(const std::string& output, const std::string& label);

// One simulator as a child process: started, its ports read from what it prints, its control
// API, stopped (SIGTERM, then SIGKILL when it does not end) when it goes.
class SimulatorProcess {
public:
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    int port() const { return port_; }
    const JsonHttp& control() const { return control_; }
    ChildProcess& process() { return *process_; }
    // SIGTERM and wait for the exit (SIGKILL when it does not end); the exit status.
    std::optional<int> stop();

protected:
    // control_prefix: the control API on the program's own port under this path; empty: on the
    // port it prints after "CONTROL".
    SimulatorProcess(ChildOptions child, const std::string& control_prefix);
    int control_port_ = 0;

private:
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
    JsonHttp control_;
};

struct SimServerOptions {
    std::filesystem::path bin_dir;
    std::optional<std::filesystem::path> scenario;  // preloaded at start
    int port = 0;
    std::filesystem::path log_file;
    std::map<std::string, std::optional<std::string>> env;  // over the driver's own
};

class SimServer : public SimulatorProcess {
public:
    explicit SimServer(const SimServerOptions& options);
};

struct SimTwsOptions {
    std::filesystem::path bin_dir;
    std::optional<std::filesystem::path> config;
    int port = 0;
    int tick_ms = 0;  // 0: prices move only through the control API
    std::optional<int> fill_delay_ms;
    std::filesystem::path log_file;
    std::map<std::string, std::optional<std::string>> env;  // over the driver's own
};

class SimTws : public SimulatorProcess {
public:
    explicit SimTws(const SimTwsOptions& options);
    int control_port() const { return control_port_; }
};

struct SimMt5Options {
    std::filesystem::path bin_dir;
    std::optional<std::filesystem::path> scenario;  // loaded at start
    int port = 0;
    int tick_ms = 0;  // 0: prices move only through the control API
    std::filesystem::path log_file;
};

class SimMt5 : public SimulatorProcess {
public:
    explicit SimMt5(const SimMt5Options& options);
    // port(): the terminal's port, what the stand-in package calls
    // (TANDREL_SIM_MT5=127.0.0.1:<port>).
    int control_port() const { return control_port_; }
};

}  // namespace tandrel::tools
