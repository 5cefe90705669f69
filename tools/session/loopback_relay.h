#pragma once
// A TCP relay from <loopback address>:<port> to 127.0.0.1:<target port>.
//
// The client always reaches the signal server at BASE_SERVER_IP + ":" + the market's port
// (5000 for NASDAQ), while the simulator listens on a free port. The relay listens on port 5000
// of an address of the loopback network 127.0.0.0/8 that is free, so several sessions can run at
// once, each with a server address of its own.
#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace tandrel::tools {

class LoopbackRelay {
public:
    // Listens on the first free address: `preferred` when given and free, else a random
    // 127.x.y.z. Throws std::runtime_error when none can be bound.
    LoopbackRelay(int listen_port, int target_port, const std::string& preferred = "");
    ~LoopbackRelay();
    LoopbackRelay(const LoopbackRelay&) = delete;
    LoopbackRelay& operator=(const LoopbackRelay&) = delete;

    const std::string& host() const { return host_; }
    int port() const { return listen_port_; }
    // "http://<host>" (what BASE_SERVER_IP takes) and "http://<host>:<port>".
    std::string base_url() const { return "http://" + host_; }
    std::string url() const { return base_url() + ":" + std::to_string(listen_port_); }

private:
    void accept_loop();
    void shuttle(int downstream);
    void join_finished_workers();

    std::string host_;
    int listen_port_;
    int target_port_;
    int listen_fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    std::list<Worker> workers_;
    std::list<int> open_fds_;
    std::thread acceptor_;
};

}  // namespace tandrel::tools
