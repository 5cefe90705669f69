#pragma once
// Runs the tandrel-sim-tws program for integration tests: free ports, no ticking, its ports
// read from its first output lines, stopped (SIGTERM, then SIGKILL) when the object goes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tandrel::tws::testing {

inline std::string sim_tws_path() {
    const char* dir = std::getenv("TANDREL_BIN_DIR");
    std::string base = dir != nullptr ? dir : TANDREL_DEFAULT_BIN_DIR;
    return base + "/tandrel-sim-tws";
}

inline bool sim_tws_available() { return ::access(sim_tws_path().c_str(), X_OK) == 0; }

class SimTws {
public:
    explicit SimTws(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {sim_tws_path(), "--port", "0", "--control-port", "0",
                                         "--tick-ms", "0", "--seed", "7"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Its output goes to a file, so a chatty simulator never blocks on a full pipe.
        char name[] = "/tmp/tandrel-sim-tws-out-XXXXXX";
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

private:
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

    pid_t pid_ = 0;
    int out_fd_ = -1;
    int port_ = 0;
    int control_port_ = 0;
};

}  // namespace tandrel::tws::testing
