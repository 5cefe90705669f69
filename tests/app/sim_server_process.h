#pragma once
// tandrel-sim-server as a child process for the shell's tests: started on a free port
// ("--port 0", it prints "LISTENING <port>"), scripted and read back through its control API,
// stopped (SIGTERM) when the object goes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace tandrel::app::testing {

inline std::string bin_dir() {
    const char* dir = std::getenv("TANDREL_BIN_DIR");
    return dir && *dir ? dir : "bin";
}

class SimServerProcess {
public:
    explicit SimServerProcess(std::vector<std::string> extra_args = {}) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe failed");
        const std::string program = bin_dir() + "/tandrel-sim-server";
        std::vector<std::string> args = {program, "--port", "0"};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            const int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, 0);
                dup2(null, 2);
            }
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        out_fd_ = out[0];
        port_ = wait_for_port();
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        client_->set_read_timeout(10, 0);
    }

    ~SimServerProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (out_fd_ >= 0) close(out_fd_);
    }

    SimServerProcess(const SimServerProcess&) = delete;
    SimServerProcess& operator=(const SimServerProcess&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    nlohmann::json get(const std::string& control_path) {
        auto res = client_->Get("/_control" + control_path);
        return answer(res, control_path);
    }
    nlohmann::json post(const std::string& control_path, const nlohmann::json& body) {
        auto res = client_->Post("/_control" + control_path, body.dump(), "application/json");
        return answer(res, control_path);
    }
    nlohmann::json del(const std::string& control_path) {
        auto res = client_->Delete("/_control" + control_path);
        return answer(res, control_path);
    }

    // Client requests received on one endpoint (its route, e.g. "/api/heartbeat"), oldest first.
    std::vector<nlohmann::json> requests(const std::string& endpoint = "") {
        const auto all = get(endpoint.empty() ? "/requests" : "/requests?endpoint=" + endpoint);
        std::vector<nlohmann::json> out;
        for (const auto& r : all.value("requests", nlohmann::json::array())) out.push_back(r);
        return out;
    }
    // The JSON body of each request on an endpoint, keys in the order sent.
    std::vector<nlohmann::ordered_json> bodies(const std::string& endpoint) {
        std::vector<nlohmann::ordered_json> out;
        for (const auto& r : requests(endpoint)) {
            out.push_back(nlohmann::ordered_json::parse(r.value("body", std::string()), nullptr, false));
        }
        return out;
    }

    void fault(const nlohmann::json& form) { post("/faults", form); }
    void clear_faults() { del("/faults"); }

private:
    static nlohmann::json answer(const httplib::Result& res, const std::string& path) {
        if (!res) throw std::runtime_error("control call failed: " + path);
        auto j = nlohmann::json::parse(res->body, nullptr, false);
        if (res->status >= 400) throw std::runtime_error("control call " + path + ": " + res->body);
        return j;
    }

    int wait_for_port() {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_fd_, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char buf[256];
            const ssize_t n = read(out_fd_, buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
            const auto at = text.find("LISTENING ");
            if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
                return std::stoi(text.substr(at + 10));
            }
        }
        throw std::runtime_error("tandrel-sim-server did not start: " + text);
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int port_ = 0;
    std::unique_ptr<httplib::Client> client_;
};

}  // namespace tandrel::app::testing
