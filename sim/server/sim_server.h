#pragma once
// The simulated signal server: an HTTP server on loopback with the client-facing endpoints,
// fault injection in front of them, and the control API. Usable in-process (tests) and by
// the tandrel-sim-server program.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <httplib.h>

#include "server/json_util.h"
#include "server/sim_clock.h"
#include "server/state.h"

namespace tandrel::sim {

struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 5000;  // 0: any free port
    std::uint64_t seed = 1;
    std::optional<Json> scenario;
    bool verbose = false;  // one line per client request on stderr
    // A keep-alive connection serves this many requests and stays open this long without one,
    // as common web servers keep them (Apache's defaults: 100 requests, 5 s idle). The HTTP
    // library's own defaults (5 requests) would make a client reconnect every few calls.
    std::size_t keep_alive_requests = 100;
    int keep_alive_idle_seconds = 5;
};

class SimServer {
public:
    // Throws std::runtime_error when the scenario is invalid.
    explicit SimServer(ServerOptions options);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Binds and starts serving on a thread of its own; returns the port.
    // Throws std::runtime_error when the port cannot be bound.
    int start();
    void stop();
    int port() const { return port_; }
    SimClock& clock() { return clock_; }

    // Runs f(State&) under the state lock.
    template <class F>
    auto with_state(F&& f) {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(state_);
    }

private:
    void handle(const httplib::Request& req, httplib::Response& res);
    void handle_client_call(const httplib::Request& req, httplib::Response& res);
    void handle_restart(const httplib::Request& req, httplib::Response& res);
    // Waits up to ms; returns early when the server stops or restarts after `generation`.
    void pause(long long ms, long long generation);

    ServerOptions options_;
    SimClock clock_;
    std::mutex mutex_;
    State state_;
    httplib::Server http_;
    std::thread thread_;
    std::mutex stop_mutex_;
    std::condition_variable stop_cv_;
    bool stopping_ = false;
    std::atomic<long long> restarts_{0};  // a request that sees it change lost its connection
    int port_ = 0;
};

}  // namespace tandrel::sim
