#pragma once
// A scripted TWS on a loopback socket for tests of the connection's handling of bad input and
// faults. It takes one client, answers the handshake and startApi as told, ends the initial
// sync requests, and hands every later client frame to a handler that may answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "frames.h"
#include "tws/wire.h"

namespace tandrel::tws::testing {

struct FakeTwsScript {
    using Fields = std::vector<std::string>;
    bool answer_handshake = true;
    int server_version = 193;
    bool answer_start_api = true;
    bool answer_sync = true;
    std::string accounts = "DU111111";
    long long next_valid_id = 1000;
    // Frames sent during the sync: positions (61) before positionEnd, account values (6)
    // and portfolio lines (7) before accountDownloadEnd.
    std::vector<Fields> sync_frames;
    // Frames sent instead of the usual answer to startApi when set.
    std::vector<Fields> start_api_answer;
    bool close_after_start_api_answer = false;
};


class FakeTws {
public:
    using Fields = std::vector<std::string>;
    using Handler = std::function<void(FakeTws&, const Fields&)>;

    using Script = FakeTwsScript;

    explicit FakeTws(Script script = {}, Handler handler = {})
        : script_(std::move(script)), handler_(std::move(handler)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (listen_fd_ < 0) throw std::runtime_error("socket");
        int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_fd_, 4) != 0) {
            throw std::runtime_error("bind/listen");
        }
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }

    ~FakeTws() {
        thread_.request_stop();
        if (thread_.joinable()) thread_.join();
        if (client_fd_ >= 0) ::close(client_fd_);
        ::close(listen_fd_);
    }

    int port() const { return port_; }

    void send_frame(const Fields& fields) { send_raw(encode_frame(payload(fields))); }

    void send_raw(const std::string& bytes) {
        std::lock_guard lock(write_mutex_);
        if (client_fd_ < 0 || client_closed_) return;
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const auto n = ::send(client_fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

    // Ends the connection; the server thread, which may be reading it, closes the descriptor.
    void close_client() {
        std::lock_guard lock(write_mutex_);
        if (client_fd_ >= 0 && !client_closed_) {
            ::shutdown(client_fd_, SHUT_RDWR);
            client_closed_ = true;
        }
    }

    // Frames received after startApi, in order.
    std::vector<Fields> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::size_t received_count() const {
        std::lock_guard lock(mutex_);
        return received_.size();
    }
    // Waits (real time, bounded) until at least n frames arrived.
    bool wait_received(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return received_.size() >= n; });
    }

private:
    void run(std::stop_token stop) {
        pollfd p{listen_fd_, POLLIN, 0};
        while (!stop.stop_requested()) {
            if (::poll(&p, 1, 20) > 0) break;
        }
        if (stop.stop_requested()) return;
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) return;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        {
            std::lock_guard lock(write_mutex_);
            client_fd_ = fd;
        }
        std::string buffer;
        bool handshake_done = false;
        bool started = false;
        char chunk[4096];
        while (!stop.stop_requested()) {
            pollfd c{fd, POLLIN, 0};
            if (::poll(&c, 1, 20) <= 0) continue;
            const auto n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            buffer.append(chunk, static_cast<std::size_t>(n));
            if (!handshake_done) {
                if (buffer.size() < 8) continue;
                const auto len = (std::uint32_t(static_cast<unsigned char>(buffer[4])) << 24) |
                                 (std::uint32_t(static_cast<unsigned char>(buffer[5])) << 16) |
                                 (std::uint32_t(static_cast<unsigned char>(buffer[6])) << 8) |
                                 std::uint32_t(static_cast<unsigned char>(buffer[7]));
                if (buffer.size() < 8 + len) continue;
                buffer.erase(0, 8 + len);
                handshake_done = true;
                if (script_.answer_handshake) {
                    send_frame({std::to_string(script_.server_version), "20261218 10:00:00 UTC"});
                }
            }
            decoder_.feed(buffer);
            buffer.clear();
            std::string_view frame;
            while (decoder_.next(frame) == FrameDecoder::Status::frame) {
                const Fields fields = fields_of(frame);
                if (fields.empty()) continue;
                if (!started && fields[0] == "71") {
                    started = true;
                    answer_start_api();
                    continue;
                }
                answer_sync(fields);
                {
                    std::lock_guard lock(mutex_);
                    received_.push_back(fields);
                }
                cv_.notify_all();
                if (handler_) handler_(*this, fields);
            }
        }
    }

    void answer_start_api() {
        if (!script_.start_api_answer.empty()) {
            for (const auto& f : script_.start_api_answer) send_frame(f);
            if (script_.close_after_start_api_answer) close_client();
            return;
        }
        if (!script_.answer_start_api) return;
        send_frame({"15", "1", script_.accounts});
        send_frame({"9", "1", std::to_string(script_.next_valid_id)});
        send_frame({"4", "2", "-1", "2104", "Market data farm connection is OK:usfarm", ""});
    }

    void answer_sync(const Fields& f) {
        if (!script_.answer_sync) return;
        if (f[0] == "61") {
            for (const auto& extra : script_.sync_frames) {
                if (extra[0] == "61") send_frame(extra);
            }
            send_frame({"62", "1"});
        } else if (f[0] == "5") {
            send_frame({"53", "1"});
        } else if (f[0] == "6" && f.size() > 3 && f[2] == "1") {
            for (const auto& extra : script_.sync_frames) {
                if (extra[0] == "6" || extra[0] == "7") send_frame(extra);
            }
            send_frame({"54", "1", f[3]});
        } else if (f[0] == "7" && f.size() > 2) {
            send_frame({"55", "1", f[2]});
        }
    }

    Script script_;
    Handler handler_;
    int listen_fd_ = -1;
    int client_fd_ = -1;
    bool client_closed_ = false;
    int port_ = 0;
    FrameDecoder decoder_;
    mutable std::mutex mutex_;
    std::mutex write_mutex_;
    std::condition_variable cv_;
    std::vector<Fields> received_;
    std::jthread thread_;
};

}  // namespace tandrel::tws::testing
