#pragma once
// The TWS simulator as a child process of a bench, and the smallest client that can talk to
// it: a blocking socket and a frame decoder. Shared by the benches and the stream recorder.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tws/requests.h"
#include "tws/wire.h"

extern char** environ;

namespace tandrel::bench {

using Clock = std::chrono::steady_clock;
using namespace tandrel::tws;

inline std::string sim_path() {
    const char* dir = std::getenv("TANDREL_BIN_DIR");
    return std::string(dir != nullptr ? dir : TANDREL_DEFAULT_BIN_DIR) + "/tandrel-sim-tws";
}

class Simulator {
public:
    explicit Simulator(const std::string& tick_ms = "0") {
        std::vector<std::string> args = {sim_path(), "--port", "0", "--control-port", "0", "--tick-ms", tick_ms,
                                         "--fill-delay-ms", "0"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        char name[] = "/tmp/tandrel-bench-sim-XXXXXX";
        fd_ = ::mkstemp(name);
        ::unlink(name);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fd_, STDOUT_FILENO);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("cannot start " + args[0]);
        }
        posix_spawn_file_actions_destroy(&actions);
        std::string text;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (port_ == 0 && Clock::now() < deadline) {
            char buf[256];
            const auto n = ::pread(fd_, buf, sizeof buf, static_cast<off_t>(text.size()));
            if (n > 0) {
                text.append(buf, static_cast<std::size_t>(n));
                const auto at = text.find("LISTENING ");
                if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
                    port_ = std::stoi(text.substr(at + 10));
                }
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (port_ == 0) throw std::runtime_error("simulator did not start");
    }
    ~Simulator() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    pid_t pid_ = 0;
    int fd_ = -1;
    int port_ = 0;
};

// The smallest client that can place an order: a blocking socket and a frame decoder.
class BareClient {
public:
    // Connects, starts the API and subscribes to positions and account updates.
    BareClient(int port, int client_id) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            throw std::runtime_error("bare client cannot connect");
        }
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        write(request::handshake());
        read_until([](std::string_view) { return true; });  // server version
        write(encode_frame(request::start_api(client_id)));
        std::string account;
        read_until([&](std::string_view p) {
            FieldReader r(p);
            const auto id = r.next_string();
            if (id == "15") {
                r.skip();
                account = std::string(r.next_string());
                account = account.substr(0, account.find(','));
            }
            if (id == "9") {
                r.skip();
                next_id_ = r.next_long();
            }
            return next_id_ > 0 && !account.empty();
        });
        account_ = account;
        write(encode_frame(request::req_positions()));
        write(encode_frame(request::req_account_updates(true, account)));
    }
    const std::string& account() const { return account_; }
    ~BareClient() { ::close(fd_); }

    std::int64_t take_id() { return next_id_++; }

    void write(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("bare client send failed");
            sent += static_cast<std::size_t>(n);
        }
    }

    template <typename Done>
    void read_until(Done done) {
        char buf[65536];
        while (true) {
            std::string_view payload;
            while (decoder_.next(payload) == FrameDecoder::Status::frame) {
                if (done(payload)) return;
            }
            const auto n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) throw std::runtime_error("bare client connection lost");
            decoder_.feed(buf, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
    std::int64_t next_id_ = 0;
    std::string account_;
    FrameDecoder decoder_;
};

}  // namespace tandrel::bench
