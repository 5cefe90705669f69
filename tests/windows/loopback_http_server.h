/*
 * Gives client tests a real peer on the loopback interface. The constructor opens the listener and
 * starts a thread that accepts a connection, reads and records the request, calls the handler and
 * sends its answer. Meanwhile the test's thread reaches the server through url() and reads the
 * record through seen(), with mutex_ guarding the list between them. The destructor wakes the
 * thread by closing the listener and then waits for it.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the WinHTTP suites: one connection at a time, one
// request per connection (answered with "Connection: close"), the handler's answer as it is.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tandrel::testing {

struct HttpRequestSeen {
    std::string method;
    std::string target;                         // path and query
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

struct HttpAnswer {
    int status = 200;
    std::string body;
    std::vector<std::string> headers;  // extra "Name: value" lines
};

class LoopbackHttpServer {
public:
    using Handler = std::function<HttpAnswer(const HttpRequestSeen&)>;

    // The order matters: WSAStartup comes before any socket call, bind before getsockname, and
    // listen before the constructor returns. From then on clients can connect, even if the thread
    // has not reached accept yet, because the system queues them.
    explicit LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // The port stays 0 in the zeroed address, so the system picks a free one, and getsockname
        // reads back which.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::listen(listener_, 16);
        // Started in the body and not in the initialiser list, because mutex_ and seen_ are
        // declared after thread_ and must exist before serve() uses them.
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackHttpServer() {
        // Set before the close, so that a thread busy with a request leaves its loop afterwards
        // instead of accepting again.
        stopping_ = true;
        ::closesocket(listener_);  // ends the accept
        thread_.join();
    }
    int port() const { return port_; }
    std::string url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(port_) + target; }
    // Hands out a copy made under the lock, since the server's thread may be adding to the list.
    std::vector<HttpRequestSeen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void serve() {
        while (!stopping_) {
            const SOCKET s = ::accept(listener_, nullptr, nullptr);
            if (s == INVALID_SOCKET) return;
            handle(s);
            ::shutdown(s, SD_SEND);
            ::closesocket(s);
        }
    }

    static std::string lower(std::string s) {
        // tolower is undefined for negative values other than EOF, hence the cast for bytes above
        // 127.
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

    // Serves one request. If the peer closes or fails before the request is complete, it returns
    // without recording or answering, and serve() still closes the socket.
    void handle(SOCKET s) {
        std::string data;
        char chunk[8192];
        std::size_t head_end;
        // One recv may bring half a head or a head with some of the body, so the search runs over
        // all data so far, and what follows the blank line becomes the start of the body.
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
            const int n = ::recv(s, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            data.append(chunk, n);
        }
        HttpRequestSeen request;
        const std::string head = data.substr(0, head_end);
        std::size_t line_end = head.find("\r\n");
        const std::string first = head.substr(0, line_end);
        request.method = first.substr(0, first.find(' '));
        // For "GET /hello?x=1 HTTP/1.1" the spaces are at 3 and 14, so this takes 14 - 3 - 1 = 10
        // characters from index 4: "/hello?x=1".
        request.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
        while (line_end != std::string::npos && line_end < head.size()) {
            const std::size_t start = line_end + 2;
            line_end = head.find("\r\n", start);
            const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            // If only spaces follow the colon, find_first_not_of gives npos and the value becomes
            // empty.
            value.erase(0, value.find_first_not_of(' '));
            request.headers[lower(line.substr(0, colon))] = value;
        }
        request.body = data.substr(head_end + 4);
        const std::size_t length =
            request.headers.count("content-length") ? std::stoul(request.headers["content-length"]) : 0;
        while (request.body.size() < length) {
            const int n = ::recv(s, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            request.body.append(chunk, n);
        }
        {
            // Recorded before the reply goes out, so a client that has its answer finds its
            // request in seen(). The lock is released before the handler runs.
            std::lock_guard lock(mutex_);
            seen_.push_back(request);
        }
        const HttpAnswer answer = handler_(request);
        std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " X\r\nConnection: close\r\nContent-Length: " +
                            std::to_string(answer.body.size()) + "\r\n";
        for (const auto& h : answer.headers) reply += h + "\r\n";
        reply += "\r\n" + answer.body;
        std::size_t sent = 0;
        // send may take fewer bytes than offered, so the loop goes on from where it stopped.
        while (sent < reply.size()) {
            const int n = ::send(s, reply.data() + sent, static_cast<int>(reply.size() - sent), 0);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

    Handler handler_;
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<HttpRequestSeen> seen_;
};

}  // namespace tandrel::testing
