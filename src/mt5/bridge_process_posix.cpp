// The bridge child on POSIX systems: one socket pair carries its standard input and output (a
// socket lets a write to a dead child fail with EPIPE instead of a SIGPIPE), a pipe its standard
// error. The child runs in a process group of its own, so a Ctrl+C at the client's console
// reaches the client only and the client decides when the bridge ends.
#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "mt5/bridge_process.h"
#include "platform/clock.h"

extern char** environ;

namespace tandrel::mt5 {

namespace {

class PosixBridgeProcess final : public BridgeProcess {
public:
    ~PosixBridgeProcess() override { stop(std::chrono::milliseconds(0)); }

    std::string start(const BridgeCommand& command) override {
        stop(std::chrono::milliseconds(0));
        int io[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, io) != 0) return std::string("socketpair: ") + std::strerror(errno);
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0) {
            close(io[0]);
            close(io[1]);
            return std::string("pipe: ") + std::strerror(errno);
        }
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, io[1], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&files, io[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&files, err[1], STDERR_FILENO);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t no_signals, defaults;
        sigemptyset(&no_signals);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        posix_spawnattr_setsigmask(&attr, &no_signals);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

        std::vector<std::string> args{command.program};
        args.insert(args.end(), command.arguments.begin(), command.arguments.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; e && *e; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('='));
            if (!command.environment.count(name)) env.push_back(entry);
        }
        for (const auto& [name, value] : command.environment) env.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, command.program.c_str(), &files, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attr);
        close(io[1]);
        close(err[1]);
        if (rc != 0) {
            close(io[0]);
            close(err[0]);
            return command.program + ": " + std::strerror(rc);
        }
        pid_ = pid;
        io_ = io[0];
        err_ = err[0];
        out_buffer_.clear();
        err_buffer_.clear();
        return "";
    }

    bool write_line(const std::string& line) override {
        if (io_ < 0) return false;
        std::string data = line + "\n";
        std::size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = send(io_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    LineRead read_line(std::chrono::milliseconds timeout, std::size_t max_length) override {
        platform::Clock& clock = platform::clock();
        const auto deadline = clock.now_steady() + timeout;
        while (true) {
            if (auto line = take_line(out_buffer_)) {
                if (line->size() > max_length) return LineRead{LineRead::Kind::too_long, {}};
                return LineRead{LineRead::Kind::line, std::move(*line)};
            }
            if (out_buffer_.size() > max_length) return LineRead{LineRead::Kind::too_long, {}};
            if (io_ < 0) return LineRead{LineRead::Kind::closed, {}};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now_steady());
            if (left.count() <= 0) return LineRead{LineRead::Kind::timed_out, {}};
            // Slices of at most 100 ms, so the deadline follows the injected clock.
            pollfd fds[2] = {{io_, POLLIN, 0}, {err_, POLLIN, 0}};
            const int n = poll(fds, err_ >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left.count(), 100)));
            if (n < 0 && errno != EINTR) return LineRead{LineRead::Kind::closed, {}};
            if (n <= 0) continue;
            if (err_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) drain_errors();
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                char chunk[65536];
                const ssize_t got = recv(io_, chunk, sizeof chunk, 0);
                if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (got <= 0) {
                    close(io_);
                    io_ = -1;
                    drain_errors();
                    continue;
                }
                out_buffer_.append(chunk, static_cast<std::size_t>(got));
            }
        }
    }

    void stop(std::chrono::milliseconds grace) override {
        if (io_ >= 0) shutdown(io_, SHUT_WR);
        if (pid_ > 0) {
            const auto deadline = std::chrono::steady_clock::now() + grace;
            int status = 0;
            while (waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            pid_ = -1;
        }
        if (io_ >= 0) close(io_);
        if (err_ >= 0) {
            drain_errors();
            close(err_);
        }
        io_ = err_ = -1;
    }

    bool running() override {
        if (pid_ <= 0) return false;
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == 0) return io_ >= 0;
        pid_ = -1;
        return false;
    }

    int pid() const override { return pid_; }

private:
    static std::optional<std::string> take_line(std::string& buffer) {
        const auto end = buffer.find('\n');
        if (end == std::string::npos) return std::nullopt;
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }

    void drain_errors() {
        if (err_ < 0) return;
        while (true) {
            pollfd p{err_, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP))) break;
            char chunk[4096];
            const ssize_t got = read(err_, chunk, sizeof chunk);
            if (got <= 0) {
                close(err_);
                err_ = -1;
                break;
            }
            err_buffer_.append(chunk, static_cast<std::size_t>(got));
            while (auto line = take_line(err_buffer_)) {
                if (on_error_line) on_error_line(*line);
            }
            if (err_buffer_.size() > 65536) err_buffer_.clear();
        }
    }

    pid_t pid_ = -1;
    int io_ = -1;
    int err_ = -1;
    std::string out_buffer_;
    std::string err_buffer_;
};

}  // namespace

std::unique_ptr<BridgeProcess> make_bridge_process() { return std::make_unique<PosixBridgeProcess>(); }

}  // namespace tandrel::mt5

#endif  // _WIN32
