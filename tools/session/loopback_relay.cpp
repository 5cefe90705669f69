#include "session/loopback_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace tandrel::tools {

namespace {

int listen_on(const std::string& host, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool send_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

LoopbackRelay::LoopbackRelay(int listen_port, int target_port, const std::string& preferred)
    : listen_port_(listen_port), target_port_(target_port) {
    if (!preferred.empty()) {
        listen_fd_ = listen_on(preferred, listen_port);
        if (listen_fd_ >= 0) host_ = preferred;
    }
    std::mt19937 rng(static_cast<unsigned>(std::random_device{}()) ^ static_cast<unsigned>(::getpid()));
    std::uniform_int_distribution<int> octet(2, 254);
    for (int attempt = 0; listen_fd_ < 0 && attempt < 200; ++attempt) {
        const std::string candidate =
            "127." + std::to_string(octet(rng)) + "." + std::to_string(octet(rng)) + "." + std::to_string(octet(rng));
        listen_fd_ = listen_on(candidate, listen_port);
        if (listen_fd_ >= 0) host_ = candidate;
    }
    if (listen_fd_ < 0)
        throw std::runtime_error("no free loopback address for port " + std::to_string(listen_port));
    acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackRelay::~LoopbackRelay() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listen_fd_);
    {
        std::lock_guard lock(mutex_);
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& w : workers_) w.thread.join();
}

void LoopbackRelay::join_finished_workers() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void LoopbackRelay::accept_loop() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) return;
            continue;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        join_finished_workers();
        Worker& w = workers_.emplace_back();
        w.thread = std::thread([this, fd, &w] {
            shuttle(fd);
            w.done = true;
        });
    }
}

void LoopbackRelay::shuttle(int downstream) {
    const int upstream = connect_loopback(target_port_);
    {
        std::lock_guard lock(mutex_);
        open_fds_.push_back(downstream);
        if (upstream >= 0) open_fds_.push_back(upstream);
    }
    if (upstream >= 0) {
        // Each side's end of input is passed on as a half close, so an answer that the server
        // ends by closing arrives whole.
        bool down_open = true, up_open = true;
        std::vector<char> buffer(64 * 1024);
        while ((down_open || up_open) && !stopping_) {
            pollfd fds[2] = {{down_open ? downstream : -1, POLLIN, 0}, {up_open ? upstream : -1, POLLIN, 0}};
            const int ready = ::poll(fds, 2, 200);
            if (ready < 0 && errno != EINTR) break;
            if (ready <= 0) continue;
            bool failed = false;
            for (int i = 0; i < 2 && !failed; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const int from = i == 0 ? downstream : upstream;
                const int to = i == 0 ? upstream : downstream;
                const ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
                if (n > 0) {
                    failed = !send_all(to, buffer.data(), static_cast<std::size_t>(n));
                } else if (n == 0) {
                    ::shutdown(to, SHUT_WR);
                    (i == 0 ? down_open : up_open) = false;
                } else if (errno != EINTR) {
                    failed = true;
                }
            }
            if (failed) break;
            // A server that has closed its side is done with this connection.
            if (!up_open) break;
        }
    }
    std::lock_guard lock(mutex_);
    open_fds_.remove(downstream);
    ::close(downstream);
    if (upstream >= 0) {
        open_fds_.remove(upstream);
        ::close(upstream);
    }
}

}  // namespace tandrel::tools
