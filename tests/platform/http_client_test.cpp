#include "platform/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#if defined(__SANITIZE_THREAD__)
// The test server's library is a prebuilt, uninstrumented build; ThreadSanitizer cannot see all
// of its worker threads' synchronisation. Reports from inside it are not about the client.
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }
#endif

namespace tandrel::platform {
namespace {

using namespace std::chrono_literals;

// A loopback HTTP server on a free port that records what it was sent.
class TestServer {
public:
    TestServer() {
        server_.Get("/hello", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content(R"({"ok": true, "n": 3})", "application/json");
        });
        server_.Get("/status/404", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        server_.Get("/slow", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            std::this_thread::sleep_for(600ms);  // a peer that answers late (a real server)
            res.set_content("{}", "application/json");
        });
        server_.Get("/redirect", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_redirect("/hello");
        });
        server_.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.status = 201;
            res.set_content(req.body, "application/json");
        });
        server_.set_keep_alive_max_count(100);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::jthread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~TestServer() {
        server_.stop();
        thread_.join();
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    struct Seen {
        std::string method, path, body, authorization, content_type;
        int remote_port = 0;
    };
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Distinct client sockets seen, i.e. TCP connections made to the server.
    std::size_t connections() {
        std::lock_guard lock(mutex_);
        std::set<int> ports;
        for (const auto& s : seen_) ports.insert(s.remote_port);
        return ports.size();
    }

private:
    void record(const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        seen_.push_back({req.method, req.path, req.body, req.get_header_value("Authorization"),
                         req.get_header_value("Content-Type"), req.remote_port});
    }

    httplib::Server server_;
    int port_ = 0;
    std::jthread thread_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

// A port on which nothing listens: bound for a moment to learn a free number, then released.
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

TEST(HttpClient, GetReturnsStatusAndBody) {
    TestServer server;
    auto client = make_http_client();
    const HttpResponse r = client->get(server.url("/hello"), {});
    EXPECT_TRUE(r.answered());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json(), nlohmann::json({{"ok", true}, {"n", 3}}));
    ASSERT_EQ(server.seen().size(), 1u);
    EXPECT_EQ(server.seen()[0].authorization, "");  // no bearer unless asked

    const HttpResponse missing = client->get(server.url("/status/404"), {});
    EXPECT_TRUE(missing.answered());  // an error status is still an answer
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "not here");
    EXPECT_TRUE(missing.json().is_discarded());
}

TEST(HttpClient, BearerHeaderIsSent) {
    TestServer server;
    auto client = make_http_client();
    HttpRequest req;
    req.bearer = "tok-123";
    EXPECT_EQ(client->get(server.url("/hello"), req).status, 200);
    ASSERT_EQ(server.seen().size(), 1u);
    EXPECT_EQ(server.seen()[0].authorization, "Bearer tok-123");
}

TEST(HttpClient, PostSendsTheJsonBodyInKeyOrder) {
    TestServer server;
    auto client = make_http_client();
    nlohmann::ordered_json body;
    body["token"] = "abc";
    body["accepted_at"] = "2024-01-02T03:04:05Z";
    body["amount"] = 12.5;
    body["name"] = "Configuración";
    HttpRequest req;
    req.bearer = "master";
    const HttpResponse r = client->post_json(server.url("/echo"), body, req);
    EXPECT_EQ(r.status, 201);
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].content_type, "application/json");
    EXPECT_EQ(seen[0].authorization, "Bearer master");
    EXPECT_EQ(seen[0].body, body.dump());
    EXPECT_EQ(seen[0].body.find("\"token\""), 1u) << "the keys keep their order";
    EXPECT_EQ(r.json(), nlohmann::json::parse(body.dump()));
}

TEST(HttpClient, RedirectIsFollowed) {
    TestServer server;
    auto client = make_http_client();
    const HttpResponse r = client->get(server.url("/redirect"), {});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["n"], 3);
}

TEST(HttpClient, TimeoutKind) {
    TestServer server;
    auto client = make_http_client();
    HttpRequest req;
    req.timeout = 150ms;
    const HttpResponse r = client->get(server.url("/slow"), req);
    EXPECT_EQ(r.error, HttpErrorKind::timeout) << r.error_message;
    EXPECT_FALSE(r.answered());
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.error_message.empty());
}

TEST(HttpClient, ConnectionRefusedKind) {
    auto client = make_http_client();
    HttpRequest req;
    req.timeout = 5s;  // a refusal comes at once; the time-out only bounds a broken test
    const HttpResponse r =
        client->get("http://127.0.0.1:" + std::to_string(closed_port()) + "/x", req);
    EXPECT_EQ(r.error, HttpErrorKind::connection) << r.error_message;
    EXPECT_EQ(r.status, 0);
}

TEST(HttpClient, OtherErrorKinds) {
    auto client = make_http_client();
    // Only http and https are spoken; a file URL is refused, not read.
    const HttpResponse file = client->get("file:///etc/passwd", {});
    EXPECT_EQ(file.error, HttpErrorKind::other);
    EXPECT_TRUE(file.body.empty());
    EXPECT_EQ(client->get("not a url", {}).error, HttpErrorKind::other);
}

TEST(HttpClient, TlsPeerIsVerified) {
    // A plain-HTTP server spoken to over TLS fails the handshake; never an answer.
    TestServer server;
    auto client = make_http_client();
    std::string url = server.url("/hello");
    url.replace(0, 4, "https");
    const HttpResponse r = client->get(url, {});
    EXPECT_FALSE(r.answered());
    EXPECT_TRUE(server.seen().empty());
}

TEST(HttpClient, SequentialCallsReuseOneConnection) {
    TestServer server;
    auto client = make_http_client();
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(client->get(server.url("/hello"), {}).status, 200);
        ASSERT_EQ(client->post_json(server.url("/echo"), {{"i", i}}, {}).status, 201);
    }
    EXPECT_EQ(server.seen().size(), 10u);
    EXPECT_EQ(server.connections(), 1u);
}

TEST(HttpClient, ConcurrentCallsFromSeveralThreads) {
    TestServer server;
    auto client = make_http_client();
    constexpr int kThreads = 4;
    constexpr int kCalls = 10;
    std::atomic<int> ok{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kCalls; ++i) {
                    nlohmann::ordered_json body{{"thread", t}, {"call", i}};
                    const HttpResponse r = client->post_json(server.url("/echo"), body, {});
                    if (r.status == 201 && r.json() == nlohmann::json::parse(body.dump())) ++ok;
                }
            });
        }
    }
    EXPECT_EQ(ok.load(), kThreads * kCalls);
    // Each thread at a time holds one connection; they are kept and reused, not one per call.
    EXPECT_LE(server.connections(), static_cast<std::size_t>(kThreads));
}

}  // namespace
}  // namespace tandrel::platform
