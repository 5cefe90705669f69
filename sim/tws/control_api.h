#pragma once
// The HTTP control API: script the simulator (prices, positions, account values, server
// version, faults) and read back what it received. Paths and bodies: sim/tws/README.md.
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace tandrel::sim::tws {

class Simulator;

class ControlApi {
public:
    explicit ControlApi(Simulator& sim);
    ~ControlApi();

    // Binds host:port (0: a free port) and serves on a thread of its own; returns the port.
    int start(const std::string& host, int port);
    void stop();

private:
    void routes();
    // The clock and the realism switches (control_api_clock.cpp).
    void clock_routes();

    Simulator& sim_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
};

}  // namespace tandrel::sim::tws
