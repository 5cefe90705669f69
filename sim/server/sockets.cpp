#include "server/sockets.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace tandrel::sim {

namespace {

struct Endpoint {
    std::string addr;
    int port = -1;
};

bool endpoint_of(const sockaddr_storage& ss, Endpoint& out) {
    char text[INET6_ADDRSTRLEN] = {0};
    if (ss.ss_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        out.port = ntohs(in->sin_port);
    } else if (ss.ss_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        out.port = ntohs(in6->sin6_port);
    } else {
        return false;
    }
    out.addr = text;
    return true;
}

// Calls f(fd, local, peer) for every connected TCP socket of the process until f returns true.
void for_each_connection(const std::function<bool(int, const Endpoint&, const Endpoint&)>& f) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd == dirfd(dir)) continue;
        struct stat st {};
        if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        sockaddr_storage local{}, peer{};
        socklen_t len = sizeof local;
        if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &len) != 0) continue;
        len = sizeof peer;
        if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
        Endpoint l, p;
        if (!endpoint_of(local, l) || !endpoint_of(peer, p)) continue;
        if (f(static_cast<int>(fd), l, p)) break;
    }
    closedir(dir);
}

bool same_connection(const httplib::Request& req, const Endpoint& local, const Endpoint& peer) {
    if (req.local_port >= 0 && (local.port != req.local_port || local.addr != req.local_addr)) return false;
    return peer.port == req.remote_port && peer.addr == req.remote_addr;
}

void send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace

bool drop_connection(const httplib::Request& req, const std::string& first_bytes) {
    bool dropped = false;
    for_each_connection([&](int fd, const Endpoint& local, const Endpoint& peer) {
        if (!same_connection(req, local, peer)) return false;
        send_all(fd, first_bytes);
        ::shutdown(fd, SHUT_RDWR);
        dropped = true;
        return true;
    });
    return dropped;
}

int close_connections(int local_port, const httplib::Request& own) {
    int closed = 0;
    if (local_port <= 0) return closed;
    for_each_connection([&](int fd, const Endpoint& local, const Endpoint& peer) {
        if (local.port != local_port || same_connection(own, local, peer)) return false;
        ::shutdown(fd, SHUT_RDWR);
        ++closed;
        return false;
    });
    return closed;
}

void shutdown_connections(int local_port) {
    if (local_port <= 0) return;
    for_each_connection([&](int fd, const Endpoint& local, const Endpoint&) {
        if (local.port == local_port) ::shutdown(fd, SHUT_RDWR);
        return false;
    });
}

}  // namespace tandrel::sim
