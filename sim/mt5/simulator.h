#pragma once
// tandrel-sim-mt5 as an object: the terminal, the HTTP port the stand-in package calls
// (POST /terminal/<call>), the control API's port and the market's clock thread.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "terminal.h"

namespace tandrel::sim::mt5 {

class Simulator {
public:
    Simulator(Settings settings, Json scenario);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Binds both ports (0 picks a free one) and starts serving; throws when a port cannot be bound.
    void start(int terminal_port, int control_port);
    void stop();

    int terminal_port() const { return terminal_port_; }
    int control_port() const { return control_port_; }
    Terminal& terminal() { return terminal_; }

private:
    void serve_terminal();
    void run_market(std::stop_token stop);

    Terminal terminal_;
    httplib::Server terminal_server_;
    httplib::Server control_server_;
    std::thread terminal_thread_;
    std::thread control_thread_;
    std::jthread market_thread_;
    std::mutex market_mutex_;
    std::condition_variable_any market_wake_;
    int terminal_port_ = 0;
    int control_port_ = 0;
};

// Routes of the control API (control_api.cpp).
void add_control_routes(httplib::Server& server, Terminal& terminal);

}  // namespace tandrel::sim::mt5
