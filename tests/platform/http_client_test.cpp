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
#include <spdlog/sinks/ringbuffer_sink.h>

#include "platform/log.h"
#include "server/sim_server.h"

#if defined(__SANITIZE_THREAD__)
// The test server's library is a prebuilt, uninstrumented build; ThreadSanitizer cannot see all
// of its worker threads' synchronisation. Reports from inside it are not about the client.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libcpp-httplib.so\ncalled_from_lib:libcpp-httplib.so\n";
}
#endif

namespace tandrel::platform {
namespace {

using namespace std::chrono_literals;

// The answer's body as JSON; discarded when it is not JSON.
nlohmann::json body_json(const HttpResponse& r) { return nlohmann::json::parse(r.body, nullptr, false); }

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
        std::string accept_encoding;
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
                         req.get_header_value("Content-Type"), req.remote_port,
                         req.get_header_value("Accept-Encoding")});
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
    EXPECT_EQ(body_json(r), nlohmann::json({{"ok", true}, {"n", 3}}));
    ASSERT_EQ(server.seen().size(), 1u);
    EXPECT_EQ(server.seen()[0].authorization, "");  // no bearer unless asked

    const HttpResponse missing = client->get(server.url("/status/404"), {});
    EXPECT_TRUE(missing.answered());  // an error status is still an answer
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "not here");
    EXPECT_TRUE(body_json(missing).is_discarded());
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
    EXPECT_EQ(body_json(r), nlohmann::json::parse(body.dump()));
}

TEST(HttpClient, RedirectIsFollowed) {
    TestServer server;
    auto client = make_http_client();
    const HttpResponse r = client->get(server.url("/redirect"), {});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(body_json(r)["n"], 3);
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

// Compression is asked for only in the forms set; answers read the same whatever was asked.
TEST(HttpClient, AsksForTheCompressionItIsSetTo) {
    struct Case {
        HttpCompression compression;
        std::string expected;  // empty: no Accept-Encoding header at all
    };
    const std::vector<Case> cases = {
        {HttpCompression::none, ""},
        {HttpCompression::gzip_deflate, "gzip, deflate"},
    };
    for (const auto& c : cases) {
        TestServer server;
        auto client = make_http_client({c.compression});
        const HttpResponse r = client->get(server.url("/hello"), {});
        EXPECT_EQ(body_json(r), nlohmann::json({{"ok", true}, {"n", 3}}));
        ASSERT_EQ(server.seen().size(), 1u);
        EXPECT_EQ(server.seen()[0].accept_encoding, c.expected);
    }
    TestServer server;
    auto any = make_http_client({HttpCompression::any});
    EXPECT_EQ(any->get(server.url("/hello"), {}).status, 200);
    ASSERT_EQ(server.seen().size(), 1u);
    EXPECT_NE(server.seen()[0].accept_encoding.find("gzip"), std::string::npos);

    EXPECT_EQ(parse_http_compression("gzip"), HttpCompression::gzip_deflate);
    EXPECT_EQ(parse_http_compression("none"), HttpCompression::none);
    EXPECT_EQ(parse_http_compression("any"), HttpCompression::any);
    EXPECT_EQ(parse_http_compression("br"), std::nullopt);
    EXPECT_EQ(parse_http_compression(""), std::nullopt);
}

TEST(HttpClient, CountsTheConnectionsItOpens) {
    TestServer server;
    auto client = make_http_client();
    EXPECT_EQ(client->connections_opened(), 0u);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(client->get(server.url("/hello"), {}).status, 200);
    EXPECT_EQ(client->connections_opened(), server.connections());
    EXPECT_EQ(client->connections_opened(), 1u);
    auto other = make_http_client();
    ASSERT_EQ(other->get(server.url("/hello"), {}).status, 200);
    EXPECT_EQ(other->connections_opened(), 1u);
    EXPECT_EQ(server.connections(), 2u);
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
                    if (r.status == 201 && body_json(r) == nlohmann::json::parse(body.dump())) ++ok;
                }
            });
        }
    }
    EXPECT_EQ(ok.load(), kThreads * kCalls);
    // Each thread at a time holds one connection; they are kept and reused, not one per call.
    EXPECT_LE(server.connections(), static_cast<std::size_t>(kThreads));
}

// --- Faults of a real server and network, from the signal-server simulator (in-process) ---

using sim::Json;

// The simulator with one client and one queued signal; reads its request log and marks.
class SimulatedServer {
public:
    SimulatedServer() : server_(options()) {
        port_ = server_.start();
        server_.with_state([&](sim::State& st) {
            st.add_client("M1");
            st.add_signal("M1", Json{{"id", 7}, {"action", "BUY"}, {"symbol", "AAPL"}}, server_.clock().now(), false);
        });
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::string pending_url() const { return url("/api/get_pending_signals/M1"); }
    std::string mark_url() const { return url("/api/mark_signal_processed/M1"); }

    void fault(Json form) {
        auto parsed = sim::parse_fault(form);
        ASSERT_TRUE(std::holds_alternative<sim::Fault>(parsed)) << std::get<std::string>(parsed);
        server_.with_state([&](sim::State& st) { st.add_fault(std::get<sim::Fault>(parsed)); });
    }
    std::size_t requests_to(const std::string& endpoint) {
        return server_.with_state([&](sim::State& st) {
            return st.requests.since(0, [&](const Json& e) { return e.value("endpoint", Json()) == endpoint; }).size();
        });
    }
    bool marked() {
        return server_.with_state([](sim::State& st) { return st.marks.count("M1") && st.marks["M1"].count(7); });
    }
    template <class F>
    auto with_state(F&& f) { return server_.with_state(std::forward<F>(f)); }
    sim::SimClock& clock() { return server_.clock(); }

private:
    static sim::ServerOptions options() {
        sim::ServerOptions o;
        o.port = 0;
        return o;
    }
    sim::SimServer server_;
    int port_ = 0;
};

struct LostAnswerCase {
    const char* name;
    bool post;
    bool reused_connection;  // a call went before on the same connection
    HttpErrorKind expected;
    std::size_t arrivals;  // times the request reached the server
};

class HttpClientLostAnswer : public ::testing::TestWithParam<LostAnswerCase> {};

// The server does the work and the connection closes before the answer. libcurl on its own
// would send the request again on a fresh connection when the connection was a reused one.
TEST_P(HttpClientLostAnswer, APostIsNeverSentAgainByTheHttpLayer) {
    const LostAnswerCase& c = GetParam();
    SimulatedServer server;
    auto client = make_http_client();
    HttpRequest req;
    req.timeout = 5s;
    if (c.reused_connection) {
        ASSERT_EQ(client->get(server.pending_url(), req).status, 200);
    }
    const std::string endpoint = c.post ? "/api/mark_signal_processed" : "/api/get_pending_signals";
    const std::size_t before = server.requests_to(endpoint);
    server.fault(Json{{"endpoint", endpoint}, {"kind", "drop"}, {"process", true}, {"times", 1}});

    const HttpResponse r = c.post ? client->post_json(server.mark_url(), {{"signal_id", 7}}, req)
                                  : client->get(server.pending_url(), req);
    EXPECT_EQ(r.error, c.expected) << r.error_message;
    EXPECT_EQ(server.requests_to(endpoint) - before, c.arrivals);
    if (c.post) {
        EXPECT_TRUE(server.marked()) << "the server did the work of the lost answer";
    }
    if (c.expected == HttpErrorKind::none) {
        EXPECT_EQ(body_json(r)["signals"][0]["id"], 7);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryMethod, HttpClientLostAnswer,
    ::testing::Values(
        LostAnswerCase{"post_on_reused_connection", true, true, HttpErrorKind::connection, 1},
        LostAnswerCase{"post_on_new_connection", true, false, HttpErrorKind::connection, 1},
        // A GET only reads: libcurl's one resend on a fresh connection is kept.
        LostAnswerCase{"get_on_reused_connection", false, true, HttpErrorKind::none, 2},
        LostAnswerCase{"get_on_new_connection", false, false, HttpErrorKind::connection, 1}),
    [](const ::testing::TestParamInfo<LostAnswerCase>& info) { return info.param.name; });

TEST(HttpClientServerFaults, AnAnswerCutShortIsAConnectionFailure) {
    SimulatedServer server;
    auto client = make_http_client();
    server.fault(Json{{"endpoint", "/api/get_pending_signals"}, {"kind", "truncated"}, {"times", 1}});
    const HttpResponse r = client->get(server.pending_url(), {});
    EXPECT_EQ(r.error, HttpErrorKind::connection) << r.error_message;
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(client->get(server.pending_url(), {}).status, 200);  // the next call is whole
}

TEST(HttpClientServerFaults, AnAnswerAfterTheTimeOutIsATimeoutAndTheWorkIsDone) {
    SimulatedServer server;
    auto client = make_http_client();
    server.fault(Json{{"endpoint", "/api/mark_signal_processed"}, {"kind", "delay"}, {"delay_ms", 2000}, {"times", 1}});
    HttpRequest req;
    req.timeout = 200ms;
    const HttpResponse r = client->post_json(server.mark_url(), {{"signal_id", 7}}, req);
    EXPECT_EQ(r.error, HttpErrorKind::timeout) << r.error_message;
    EXPECT_TRUE(server.marked());
    EXPECT_EQ(server.requests_to("/api/mark_signal_processed"), 1u);
}

// --- The size of an answer ---

// Captures the log lines of every logger.
class LogLines {
public:
    LogLines() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)), previous_(log_sinks()) {
        sink_->set_pattern("%l|%v");
        set_log_sinks({sink_});
    }
    ~LogLines() { set_log_sinks(previous_); }
    std::vector<std::string> lines() const { return sink_->last_formatted(); }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    std::vector<spdlog::sink_ptr> previous_;
};

TEST(HttpClientAnswerSize, APollAnswerOverTheCapIsRefusedOnceLogged) {
    SimulatedServer server;
    // Compressed it crosses the wire in a few hundred kB; decoded it is well over the cap.
    server.with_state([&](sim::State& st) {
        const std::string padding(4000, 'x');
        for (int i = 0; i < 1500; ++i)
            st.add_signal("M1", Json{{"id", 100 + i}, {"action", "BUY"}, {"note", padding}}, server.clock().now(), false);
    });
    LogLines logs;
    auto client = make_http_client();
    const HttpResponse r = client->get(server.pending_url() + "?secret=hidden", {});
    EXPECT_EQ(r.error, HttpErrorKind::other) << r.error_message;
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.body.empty());
    EXPECT_NE(r.error_message.find("4 MiB"), std::string::npos) << r.error_message;
    std::vector<std::string> refused;
    for (const auto& line : logs.lines())
        if (line.find("refused") != std::string::npos) refused.push_back(line);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].rfind("warning|", 0), 0u) << refused[0];
    EXPECT_EQ(refused[0].find("M1"), std::string::npos) << "no token in the log: " << refused[0];
    EXPECT_EQ(refused[0].find("hidden"), std::string::npos) << refused[0];
}

TEST(HttpClientAnswerSize, AnAnnouncedLengthOverTheCapIsRefusedAndOneUnderItRead) {
    SimulatedServer server;
    server.with_state([](sim::State& st) {
        st.files["big.bin"] = std::string(kMaxAnswerBytes + 1, 'a');
        st.files["fits.bin"] = std::string(kMaxAnswerBytes, 'b');
    });
    auto client = make_http_client();
    const HttpResponse big = client->get(server.url("/files/big.bin"), {});
    EXPECT_EQ(big.error, HttpErrorKind::other) << big.error_message;
    EXPECT_TRUE(big.body.empty());
    const HttpResponse fits = client->get(server.url("/files/fits.bin"), {});
    EXPECT_EQ(fits.status, 200) << fits.error_message;
    EXPECT_EQ(fits.body.size(), kMaxAnswerBytes);
}

// A loopback peer that answers every connection with headers and then a body without a length,
// written in small pieces: without end, or slowly. Counts what it managed to send.
class StreamingPeer {
public:
    StreamingPeer(std::size_t piece, std::chrono::milliseconds gap) : piece_(piece), gap_(gap) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    ~StreamingPeer() {
        thread_.request_stop();
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/stream"; }
    std::size_t sent() const { return sent_.load(); }

private:
    void serve(std::stop_token stop) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n[";
        bool ok = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
        const std::string piece(piece_, ' ');
        while (ok && !stop.stop_requested()) {
            const ssize_t n = ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
            ok = n > 0;
            if (ok) sent_ += static_cast<std::size_t>(n);
            if (ok && gap_.count() > 0) std::this_thread::sleep_for(gap_);  // a peer on a slow line
        }
        ::close(fd);
    }

    std::size_t piece_;
    std::chrono::milliseconds gap_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<std::size_t> sent_{0};
    std::jthread thread_;
};

TEST(HttpClientAnswerSize, AnEndlessAnswerIsStoppedAtTheCapNotBuffered) {
    StreamingPeer peer(64 * 1024, 0ms);
    auto client = make_http_client();
    HttpRequest req;
    req.timeout = 60s;  // the cap, not the time-out, ends the call
    const HttpResponse r = client->get(peer.url(), req);
    EXPECT_EQ(r.error, HttpErrorKind::other) << r.error_message;
    EXPECT_TRUE(r.body.empty());
    // What the peer got out is the cap plus what the socket buffers held, not an unbounded amount.
    EXPECT_GE(peer.sent(), kMaxAnswerBytes);
    EXPECT_LT(peer.sent(), 4 * kMaxAnswerBytes);
}

TEST(HttpClientAnswerSize, ASlowAnswerEndsAtTheTimeOut) {
    StreamingPeer peer(16, 20ms);
    auto client = make_http_client();
    HttpRequest req;
    req.timeout = 300ms;
    const HttpResponse r = client->get(peer.url(), req);
    EXPECT_EQ(r.error, HttpErrorKind::timeout) << r.error_message;
    EXPECT_TRUE(r.body.empty());
    EXPECT_GT(peer.sent(), 0u) << "the answer had started";
}

}  // namespace
}  // namespace tandrel::platform
