#pragma once
// A simulator program started by a test: forked with its standard output on a pipe, the ports it
// prints ("LISTENING <port>", "CONTROL <port>") read back, stopped with SIGTERM when the object
// goes. The child dies with the test (PR_SET_PDEATHSIG), so a crashed test leaves nothing running.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tandrel::sim::testing {

// bin/<name>: from TANDREL_BIN_DIR under CTest, else beside the test's own folder.
inline std::string sim_binary(const std::string& name) {
    if (const char* dir = std::getenv("TANDREL_BIN_DIR")) return std::string(dir) + "/" + name;
    char self[4096] = {0};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? static_cast<std::size_t>(n) : 0);
    path = path.substr(0, path.find_last_of('/'));
    return path.substr(0, path.find_last_of('/')) + "/bin/" + name;
}

class SimProgram {
public:
    // Starts bin/<name> with `args`, then reads its output until every line prefix in
    // `port_lines` ("LISTENING ") has printed a port; throws when one does not within `wait`.
    SimProgram(const std::string& name, const std::vector<std::string>& args,
               const std::vector<std::string>& port_lines, std::chrono::seconds wait) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe failed");
        const std::string binary = sim_binary(name);
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            std::vector<std::string> all{binary};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(binary.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
        if (!read_ports(port_lines, wait)) {
            stop();
            throw std::runtime_error(name + " did not print its port (" + binary + ")");
        }
    }
    ~SimProgram() { stop(); }
    SimProgram(const SimProgram&) = delete;
    SimProgram& operator=(const SimProgram&) = delete;

    // The port printed after `line_prefix`.
    int port(const std::string& line_prefix) const { return ports_.at(line_prefix); }

    // Sends SIGTERM and returns the exit status (or -1 when it did not exit normally).
    int stop() {
        if (pid_ <= 0) return exit_status_;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        if (out_ >= 0) close(out_);
        out_ = -1;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return exit_status_;
    }

private:
    bool read_ports(const std::vector<std::string>& port_lines, std::chrono::seconds wait) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline && ports_.size() < port_lines.size()) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char c = 0;
            if (read(out_, &c, 1) != 1) break;
            if (c != '\n') {
                line += c;
                continue;
            }
            for (const std::string& prefix : port_lines) {
                if (line.rfind(prefix, 0) == 0) ports_[prefix] = std::stoi(line.substr(prefix.size()));
            }
            line.clear();
        }
        return ports_.size() == port_lines.size();
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::map<std::string, int> ports_;
    int exit_status_ = -1;
};

}  // namespace tandrel::sim::testing
