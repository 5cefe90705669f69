#pragma once
// The TWS simulator as a child process for the adapter's integration tests: free ports, no
// price timer, its ports read from its first output lines, its control API at hand, stopped
// (SIGTERM, then SIGKILL) when the object goes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http_client.h"

extern char** environ;

namespace tandrel::brokers::ibkr::testing {

inline std::string bin_dir() {
    const char* dir = std::getenv("TANDREL_BIN_DIR");
    return dir != nullptr ? dir : TANDREL_DEFAULT_BIN_DIR;
}

inline std::string sim_tws_path() { return bin_dir() + "/tandrel-sim-tws"; }
inline bool sim_tws_available() { return ::access(sim_tws_path().c_str(), X_OK) == 0; }

// A local port nobody listens on (bound once to learn it, then released).
inline int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

class SimTws {
public:
    explicit SimTws(std::vector<std::string> extra = {}) : http_(platform::make_http_client()) {
        std::vector<std::string> args = {sim_tws_path(), "--port", "0", "--control-port", "0",
                                         "--tick-ms", "0", "--seed", "7"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        char name[] = "/tmp/tandrel-ibkr-sim-out-XXXXXX";
        const int out = ::mkstemp(name);
        if (out < 0) throw std::runtime_error("mkstemp");
        ::unlink(name);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
        const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            ::close(out);
            throw std::runtime_error("cannot start " + args[0]);
        }
        out_fd_ = out;
        read_ports();
    }

    ~SimTws() {
        http_.reset();  // no kept-alive control connection holds up the simulator's exit
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            for (int i = 0; i < 300; ++i) {
                if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                    pid_ = 0;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (pid_ > 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        if (out_fd_ >= 0) ::close(out_fd_);
    }

    SimTws(const SimTws&) = delete;
    SimTws& operator=(const SimTws&) = delete;

    int port() const { return port_; }
    int control_port() const { return control_port_; }
    int pid() const { return pid_; }

    nlohmann::json get(const std::string& path) const {
        const auto r = http_->get(url(path), request());
        if (!r.answered() || r.status != 200) throw std::runtime_error("GET " + path + ": " + r.body + r.error_message);
        return nlohmann::json::parse(r.body);
    }
    nlohmann::json post(const std::string& path, const nlohmann::ordered_json& body = nlohmann::ordered_json::object()) const {
        const auto r = http_->post_json(url(path), body, request());
        if (!r.answered() || r.status != 200) throw std::runtime_error("POST " + path + ": " + r.body + r.error_message);
        return nlohmann::json::parse(r.body);
    }

    // Every placeOrder received, optionally of one client id.
    nlohmann::json orders(int client_id = -1) const {
        return get(client_id < 0 ? "/orders" : "/orders?client_id=" + std::to_string(client_id));
    }
    nlohmann::json connections() const { return get("/connections"); }
    // Client ids of the connections in the given state ("connected").
    std::vector<int> client_ids(const std::string& state = "connected") const {
        std::vector<int> ids;
        for (const auto& c : connections()) {
            if (c.value("state", "") == state) ids.push_back(c.value("client_id", -1));
        }
        return ids;
    }
    // The holding of a symbol in the first account (0 when none).
    double position(const std::string& symbol) const {
        for (const auto& a : get("/accounts")) {
            for (const auto& p : a["positions"]) {
                if (p.value("symbol", "") == symbol) return p.value("quantity", 0.0);
            }
            break;
        }
        return 0.0;
    }
    void set_position(const std::string& symbol, double quantity, double avg_cost) const {
        post("/positions", {{"symbol", symbol}, {"quantity", quantity}, {"avg_cost", avg_cost}});
    }
    // Names of the messages one client's connection sent to the simulator.
    std::vector<std::string> messages_in(int client_id) const {
        std::vector<std::string> names;
        for (const auto& c : connections()) {
            if (c.value("client_id", -1) != client_id) continue;
            const auto m = get("/connections/" + std::to_string(c.value("id", 0)) + "/messages");
            for (const auto& e : m["messages"]) {
                if (e.value("direction", "") == "in") names.push_back(e.value("name", ""));
            }
        }
        return names;
    }

private:
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(control_port_) + path;
    }
    static platform::HttpRequest request() {
        platform::HttpRequest r;
        r.timeout = std::chrono::milliseconds(10000);
        return r;
    }

    void read_ports() {
        std::string text;
        off_t offset = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (port_ == 0 || control_port_ == 0) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("simulator did not start");
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = 0;
                throw std::runtime_error("simulator ended: " + text);
            }
            char buf[256];
            const auto n = ::pread(out_fd_, buf, sizeof buf, offset);
            if (n <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            offset += n;
            text.append(buf, static_cast<std::size_t>(n));
            std::size_t nl;
            while ((nl = text.find('\n')) != std::string::npos) {
                const std::string line = text.substr(0, nl);
                text.erase(0, nl + 1);
                if (line.rfind("LISTENING ", 0) == 0) port_ = std::stoi(line.substr(10));
                if (line.rfind("CONTROL ", 0) == 0) control_port_ = std::stoi(line.substr(8));
            }
        }
    }

    std::unique_ptr<platform::HttpClient> http_;
    pid_t pid_ = 0;
    int out_fd_ = -1;
    int port_ = 0;
    int control_port_ = 0;
};

}  // namespace tandrel::brokers::ibkr::testing
