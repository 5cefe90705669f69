#pragma once
// Test support for the signal-server simulator: starts the real tandrel-sim-server program on a
// free port and talks to it over HTTP.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "server/json_util.h"
#include "sim_program.h"

namespace tandrel::sim::testing {

using tandrel::sim::Json;

inline std::string sim_server_binary() { return sim_binary("tandrel-sim-server"); }

struct Http {
    int status = 0;  // 0: no answer (see error)
    std::string body;
    httplib::Error error = httplib::Error::Success;
    Json json() const { return parse_json(body).value_or(Json(nullptr)); }
};

// The program, started with --port 0; stopped with SIGTERM when the object goes.
class SimServerProcess {
public:
    explicit SimServerProcess(std::vector<std::string> args = {})
        : program_("tandrel-sim-server", with_port_zero(std::move(args)), {"LISTENING "}, std::chrono::seconds(20)),
          port_(program_.port("LISTENING ")) {}

    int port() const { return port_; }

    // Sends SIGTERM and returns the exit status (or -1 when it did not exit normally).
    int stop() { return program_.stop(); }

    httplib::Client client(std::chrono::milliseconds read_timeout = std::chrono::seconds(10)) const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(read_timeout);
        c.set_connection_timeout(std::chrono::seconds(5));
        return c;
    }

    Http get(const std::string& path, std::optional<std::string> bearer = std::nullopt) const {
        auto c = client();
        auto res = c.Get(path, headers(bearer));
        return to_http(res);
    }
    Http post(const std::string& path, const Json& body, std::optional<std::string> bearer = std::nullopt) const {
        return post_raw(path, dump(body), bearer);
    }
    Http post_raw(const std::string& path, const std::string& body,
                  std::optional<std::string> bearer = std::nullopt) const {
        auto c = client();
        auto res = c.Post(path, headers(bearer), body, "application/json");
        return to_http(res);
    }

    // Control API: a failing call fails the test.
    Json control(const std::string& method, const std::string& path, const Json& body = Json::object()) const {
        auto c = client();
        httplib::Result res = method == "GET"      ? c.Get("/_control" + path)
                              : method == "DELETE" ? c.Delete("/_control" + path)
                              : method == "PUT"    ? c.Put("/_control" + path, dump(body), "application/json")
                                                   : c.Post("/_control" + path, dump(body), "application/json");
        if (!res) {
            ADD_FAILURE() << "control " << method << " " << path << ": no answer";
            return Json(nullptr);
        }
        if (res->status != 200) ADD_FAILURE() << "control " << method << " " << path << ": " << res->status << " " << res->body;
        return parse_json(res->body).value_or(Json(nullptr));
    }
    Json violations(const std::string& query = "") const { return control("GET", "/violations" + query)["violations"]; }

private:
    static httplib::Headers headers(const std::optional<std::string>& bearer) {
        httplib::Headers h;
        if (bearer) h.emplace("Authorization", "Bearer " + *bearer);
        return h;
    }
    static Http to_http(httplib::Result& res) {
        Http h;
        h.error = res.error();
        if (res) {
            h.status = res->status;
            h.body = res->body;
        }
        return h;
    }

    static std::vector<std::string> with_port_zero(std::vector<std::string> args) {
        args.insert(args.begin(), {"--port", "0"});
        return args;
    }

    SimProgram program_;
    int port_ = 0;
};

// One TCP connection to the simulator spoken to byte by byte: sees exactly what the server sent
// and when it closed.
class RawConnection {
public:
    explicit RawConnection(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("cannot connect to the simulator");
    }
    ~RawConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    void send_text(const std::string& text) { (void)::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
    void send_get(const std::string& path, const std::string& extra_headers = "") {
        send_text("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n");
    }
    void send_post(const std::string& path, const Json& body) {
        const std::string text = dump(body);
        send_text("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(text.size()) + "\r\n\r\n" + text);
    }
    // Reads until the server closes the connection (returns true) or `limit` passes (false).
    bool read_until_closed(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return true;
            received_.append(buf, static_cast<std::size_t>(n));
        }
    }
    // Reads until `text` has arrived or `limit` passes.
    bool read_until(const std::string& text, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (received_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return false;
            received_.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }
    // Reads until `text` has arrived `times` times in all, the server closes, or `limit` passes.
    bool read_until_count(const std::string& text, std::size_t times, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (count(text) < times) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return false;
            received_.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }
    std::size_t count(const std::string& text) const {
        std::size_t n = 0;
        for (auto at = received_.find(text); at != std::string::npos; at = received_.find(text, at + text.size())) ++n;
        return n;
    }
    const std::string& received() const { return received_; }
    // The value of a header in what was received, or empty.
    std::string header(const std::string& name) const {
        const std::string head = received_.substr(0, received_.find("\r\n\r\n"));
        const std::string key = "\r\n" + name + ": ";
        const auto at = head.find(key);
        if (at == std::string::npos) return "";
        const auto start = at + key.size();
        return head.substr(start, head.find("\r\n", start) - start);
    }
    std::string body() const {
        const auto at = received_.find("\r\n\r\n");
        return at == std::string::npos ? "" : received_.substr(at + 4);
    }

private:
    int fd_ = -1;
    std::string received_;
};

// Polls `done` every 10 ms for up to `limit`.
template <class F>
bool poll_until(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        ::poll(nullptr, 0, 10);
    }
    return done();
}

// Bodies as the client sends them.
inline Json full_registration(const std::string& token, const std::string& broker, const std::string& account_id,
                              const std::string& account_mode) {
    return Json{{"token", token},
                {"hostname", "test-host"},
                {"platform", "Linux"},
                {"broker", broker},
                {"broker_type", to_upper(broker)},
                {"broker_account_id", account_id},
                {"version", "1.0.0"},
                {"timestamp", "2026-12-18T09:44:05.123456+00:00"},
                {"account_mode", account_mode},
                {"ibkr_id", account_id}};
}

inline Json position(const std::string& symbol, double quantity, double entry = 100.0) {
    return Json{{"symbol", symbol},
                {"quantity", quantity},
                {"entry_price", entry},
                {"current_price", entry},
                {"unrealized_pnl", 0.0}};
}

// Registers the master token with a full registration and returns its connection token.
inline std::string register_full(const SimServerProcess& sim, const std::string& token,
                                 const std::string& account_id = "DU1234567") {
    Http r = sim.post("/api/register_client", full_registration(token, "ibkr", account_id, "paper"), token);
    EXPECT_TRUE(r.status == 200 || r.status == 201) << r.status << " " << r.body;
    return r.json().value("connection_token", std::string());
}

inline Json errors_only(const Json& violations) {
    Json out = Json::array();
    for (const Json& v : violations) {
        if (v.value("severity", "") == "error") out.push_back(v);
    }
    return out;
}

}  // namespace tandrel::sim::testing
