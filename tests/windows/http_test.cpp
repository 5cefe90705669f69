/*
 * Runs the WinHTTP client, the downloader and the URL helpers, the first two against a loopback
 * server whose answers come from route(). A test starts a TestServer, sends requests to its url()
 * and checks the result; where the request itself matters, it reads what reached the server
 * through seen(). A status such as 404 still counts as an answer, while a get that fails comes
 * back with an HttpErrorKind and status 0.
 */
#include "platform/http_client.h"

#include <winsock2.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http_download.h"
#include "platform/url_parts.h"
#include "windows/loopback_http_server.h"

namespace tandrel::platform {
namespace {

using testing::HttpAnswer;
using testing::HttpRequestSeen;

// Runs on the server's thread, and needs no lock because it works from the request alone. It
// matches the path without the query, and an unknown path gets 500, so a wrong target shows up as
// an unexpected status.
HttpAnswer route(const HttpRequestSeen& req) {
    const std::string path = req.target.substr(0, req.target.find('?'));
    if (path == "/hello") return {200, R"({"ok": true, "n": 3})", {"Content-Type: application/json"}};
    if (path == "/missing") return {404, "not here", {}};
    if (path == "/redirect") return {302, "", {"Location: /hello"}};
    // One byte over the limit, the smallest body that the client has to refuse.
    if (path == "/big") return {200, std::string(kMaxAnswerBytes + 1, 'x'), {}};
    if (path == "/echo") return {201, req.body, {"Content-Type: application/json"}};
    if (path == "/bytes") {
        // The + 2 steps over "n=", so "/bytes?n=8193" yields 8193. A target for this path must
        // carry "n=" and a number.
        const std::size_t n = std::stoul(req.target.substr(req.target.find("n=") + 2));
        std::string body(n, '\0');
        for (std::size_t i = 0; i < n; ++i) body[i] = static_cast<char>('a' + i % 26);
        return {200, body, {}};
    }
    return {500, "", {}};
}

// A loopback server that answers by route().
class TestServer : public testing::LoopbackHttpServer {
public:
    TestServer() : LoopbackHttpServer(&route) {}
};

// Ask for names in lower case, as the server stores them. A missing header and an empty one both
// give an empty string.
std::string header(const HttpRequestSeen& r, const std::string& name) {
    const auto it = r.headers.find(name);
    return it == r.headers.end() ? "" : it->second;
}

TEST(WinHttpClient, GetsAndPostsJsonWithTheBearer) {
    TestServer server;
    auto client = make_http_client();
    HttpRequest request;
    request.bearer = "tok-123";
    const auto got = client->get(server.url("/hello"), request);
    ASSERT_TRUE(got.answered()) << got.error_message;
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.json()["n"], 3);
    const nlohmann::ordered_json body = {{"user_id", "u1"}, {"qty", 5}, {"name", "ñandú"}};
    const auto posted = client->post_json(server.url("/echo"), body, request);
    ASSERT_TRUE(posted.answered()) << posted.error_message;
    EXPECT_EQ(posted.status, 201);
    // /echo returns the body just as it came, so equality shows that the JSON and its non-ASCII
    // name survived both directions. The conversion to nlohmann::json takes the order of the keys
    // out of the comparison.
    EXPECT_EQ(posted.json(), nlohmann::json(body));
    // This is a copy, so it stays at two requests when the get below adds a third. That one is
    // read through a new call of seen().
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& r : seen) EXPECT_EQ(header(r, "authorization"), "Bearer tok-123");
    EXPECT_EQ(header(seen[1], "content-type"), "application/json");
    EXPECT_EQ(seen[1].method, "POST");
    // Without a bearer no Authorization header goes out.
    ASSERT_TRUE(client->get(server.url("/hello"), {}).answered());
    EXPECT_EQ(header(server.seen().back(), "authorization"), "");
}

TEST(WinHttpClient, StatusesRedirectsAndFailures) {
    TestServer server;
    auto client = make_http_client();
    const auto missing = client->get(server.url("/missing"), {});
    EXPECT_TRUE(missing.answered());
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "not here");
    // Text that is not JSON gives a discarded value instead of an exception.
    EXPECT_TRUE(missing.json().is_discarded());
    // The client follows the 302 by itself, so status and body are those of /hello.
    const auto redirected = client->get(server.url("/redirect"), {});
    EXPECT_EQ(redirected.status, 200);
    EXPECT_EQ(redirected.json()["ok"], true);
    const auto big = client->get(server.url("/big"), {});
    // An answer over the limit is dropped whole: neither its status 200 nor the part already read
    // is handed out.
    EXPECT_EQ(big.error, HttpErrorKind::other);
    EXPECT_EQ(big.status, 0);
    EXPECT_TRUE(big.body.empty());
}

TEST(WinHttpClient, NobodyListeningIsAConnectionFailure) {
    int port = 0;
    {
        // The end of this block closes the listener and joins the server's thread, so nothing
        // listens on the port when the client tries it.
        TestServer gone;  // a port that was just free
        port = gone.port();
    }
    auto client = make_http_client();
    HttpRequest request;
    request.timeout = std::chrono::milliseconds(3000);
    const auto r = client->get("http://127.0.0.1:" + std::to_string(port) + "/hello", request);
    EXPECT_EQ(r.error, HttpErrorKind::connection) << r.error_message;
    EXPECT_EQ(r.status, 0);
    const auto unreadable = client->get("not a url", request);
    EXPECT_NE(unreadable.error, HttpErrorKind::none);
}

TEST(WinHttpDownload, HandsOutChunksOfTheSetSize) {
    TestServer server;
    // The sizes lie on both sides of the 8192-byte chunk: 8193 arrives as 8192 and 1, and 100000
    // as twelve full chunks and one of 1696.
    for (const std::size_t n : {0u, 1u, 8191u, 8192u, 8193u, 100000u}) {
        DownloadRequest request;
        std::vector<std::size_t> sizes;
        std::string all;
        const auto result = http_download(server.url("/bytes?n=" + std::to_string(n)), request,
                                          [&](const DownloadStart& start, std::string_view chunk) {
                                              EXPECT_EQ(start.content_length, n);
                                              sizes.push_back(chunk.size());
                                              all.append(chunk);
                                              return true;
                                          });
        EXPECT_TRUE(result.complete()) << n << ": " << result.error_message;
        EXPECT_EQ(result.received, n);
        EXPECT_EQ(all.size(), n);
        // The last chunk may be shorter and is left out. Writing i + 1 < size() also holds for an
        // empty list, where size() - 1 would wrap round.
        for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 8192u) << n;
    }
}

TEST(WinHttpDownload, AnotherStatusNeverReachesTheSinkAndHttpsOnlyRefusesHttp) {
    TestServer server;
    bool called = false;
    // Sets the flag and returns true in one expression, so any call leaves a trace and the sink
    // never stops the download by itself.
    const auto sink = [&](const DownloadStart&, std::string_view) { return called = true; };
    const auto missing = http_download(server.url("/missing"), {}, sink);
    EXPECT_EQ(missing.status, 404);
    EXPECT_FALSE(missing.complete());
    DownloadRequest https_only;
    https_only.https_only = true;
    // The server would answer this target with 200, so the refusal can only come from the http
    // scheme.
    const auto refused = http_download(server.url("/bytes?n=10"), https_only, sink);
    EXPECT_NE(refused.error, HttpErrorKind::none);
    EXPECT_FALSE(called);
    DownloadRequest small;
    small.max_bytes = 1000;
    const auto too_big = http_download(server.url("/bytes?n=5000"), small, [](const DownloadStart&, std::string_view) { return true; });
    EXPECT_EQ(too_big.error, HttpErrorKind::other);
    // Returning false ends the download, and the chunk that was turned down does not count, so
    // received stays 0.
    const auto stopped = http_download(server.url("/bytes?n=50000"), {}, [](const DownloadStart&, std::string_view) { return false; });
    EXPECT_TRUE(stopped.stopped_by_sink);
    EXPECT_EQ(stopped.received, 0u);
}

TEST(WinHttpUrlParts, SchemeAndHostAsWinHttpReadsThem) {
    struct Case {
        const char* url;
        std::optional<UrlParts> expected;
    };
    // Scheme and host are expected in lower case, without port or path, and an IPv6 host without
    // its brackets.
    const Case cases[] = {
        {"https://Signals.Example.com/api/v1", UrlParts{"https", "signals.example.com"}},
        {"http://127.0.0.1:8080/x", UrlParts{"http", "127.0.0.1"}},
        {"http://[::1]:9000/", UrlParts{"http", "::1"}},
        {"HTTPS://host", UrlParts{"https", "host"}},
        {"not a url", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parts = parse_url(c.url);
        // Has to be fatal, because the lines below read c.expected whenever parts holds a value.
        ASSERT_EQ(parts.has_value(), c.expected.has_value()) << c.url;
        if (parts) {
            EXPECT_EQ(parts->scheme, c.expected->scheme) << c.url;
            EXPECT_EQ(parts->host, c.expected->host) << c.url;
        }
    }
    for (const char* host : {"localhost", "127.0.0.1", "127.4.5.6", "::1"}) EXPECT_TRUE(is_loopback_host(host)) << host;
    for (const char* host : {"128.0.0.1", "example.com", "::2"}) EXPECT_FALSE(is_loopback_host(host)) << host;
}

}  // namespace
}  // namespace tandrel::platform
