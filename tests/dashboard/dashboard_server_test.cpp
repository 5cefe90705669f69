// The dashboard server over real loopback sockets: who gets an answer, what the answers hold,
// and the event stream.
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <spdlog/logger.h>

#include "dashboard/dashboard_server.h"
#include "dashboard/log_ring_sink.h"
#include "dashboard/sections.h"

namespace tandrel::dashboard {
namespace {

// 48 characters ending in 7. The wrong-key case keeps the first 47 and puts a 0 at the end, so a
// comparison that skips the last character would be caught.
const std::string kKey = "00112233445566778899aabbccddeeff0011223344556677";

// `model_` is declared before `server_` because members are built in that order and destroyed in
// reverse: the server is gone before the model it was given. GoogleTest makes a new fixture for
// each test, so no port or published section carries over.
class DashboardServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system pick a free port, which has to be read back before a client can
        // connect. `start` returns an empty string on success and the problem as text otherwise.
        ASSERT_EQ(server_.start(0), "");
        port_ = server_.port();
        ASSERT_GT(port_, 0);
    }

    // The result tests false when no answer came at all, so callers assert it before reading the
    // status or body. The read timeout keeps a silent server from hanging the suite.
    httplib::Result get(const std::string& path, httplib::Headers headers = {}) {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(5, 0);
        return client.Get(path, headers);
    }
    std::string own_host() const { return "127.0.0.1:" + std::to_string(port_); }

    ReadModel model_;
    DashboardServer server_{model_, kKey};
    int port_ = 0;
};

// The table also fixes the order of the checks: a POST without the key gets 403, and only a caller
// with the key learns from 405 that the method is wrong.
TEST_F(DashboardServerTest, AnswersOnlyGetWithTheKeyAndTheOwnHost) {
    const struct {
        const char* label;
        const char* method;
        std::string path;
        std::string host;  // empty: the client's own
        int status;
    } cases[] = {
        {"no key", "GET", "/", "", 403},
        {"a wrong key", "GET", "/?k=" + kKey.substr(0, 47) + "0", "", 403},
        {"a wrong key on the stream", "GET", "/events?k=nope", "", 403},
        {"another Host", "GET", "/?k=" + kKey, "evil.example:" + std::to_string(port_), 403},
        {"POST with the key", "POST", "/?k=" + kKey, "", 405},
        {"PUT with the key", "PUT", "/state?k=" + kKey, "", 405},
        {"POST without the key", "POST", "/", "", 403},
        {"the page", "GET", "/?k=" + kKey, "", 200},
        {"localhost", "GET", "/?k=" + kKey, "localhost:" + std::to_string(port_), 200},
        {"the script", "GET", "/dashboard.js?k=" + kKey, "", 200},
        {"the state", "GET", "/state?k=" + kKey, "", 200},
        {"an unknown file", "GET", "/secret.txt?k=" + kKey, "", 404},
    };
    for (const auto& c : cases) {
        httplib::Client client("127.0.0.1", port_);
        httplib::Headers headers;
        if (!c.host.empty()) headers.emplace("Host", c.host);
        httplib::Result r = std::string(c.method) == "GET"    ? client.Get(c.path, headers)
                            : std::string(c.method) == "POST" ? client.Post(c.path, headers, "{}", "application/json")
                                                              : client.Put(c.path, headers, "{}", "application/json");
        ASSERT_TRUE(r) << c.label;
        EXPECT_EQ(r->status, c.status) << c.label;
        // Every refusal, whether 403, 404 or 405, must come without the page's HTML.
        if (c.status != 200) {
            EXPECT_EQ(r->body.find("<html"), std::string::npos) << c.label;
        }
    }
}

TEST_F(DashboardServerTest, ThePageLinksItsFilesWithTheKeyAndFetchesNothingElse) {
    const auto r = get("/?k=" + kKey);
    ASSERT_TRUE(r);
    EXPECT_NE(r->body.find("dashboard.js?k=" + kKey), std::string::npos);
    EXPECT_NE(r->body.find("dashboard.css?k=" + kKey), std::string::npos);
    // An absolute URL in the page would mean a fetch from elsewhere; the `default-src 'none'`
    // policy checked below makes the browser block whatever is not expressly allowed.
    EXPECT_EQ(r->body.find("http://"), std::string::npos);
    EXPECT_EQ(r->body.find("https://"), std::string::npos);
    EXPECT_NE(r->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
    // The key travels in the query string, so a Referer header could carry it to another site.
    EXPECT_EQ(r->get_header_value("Referrer-Policy"), "no-referrer");
}

// The listening socket is the loopback address's, never every interface's.
TEST_F(DashboardServerTest, ListensOnLoopbackOnly) {
    std::ifstream tcp("/proc/net/tcp");
    ASSERT_TRUE(tcp) << "no /proc/net/tcp";
    char port_hex[8];
    // The kernel's table prints ports as four upper-case hex digits; port 8765, for example, reads
    // 223D.
    std::snprintf(port_hex, sizeof port_hex, "%04X", port_);
    std::string line, found;
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // State 0A is LISTEN, which leaves out the connections of other tests on the same port.
        // The length check comes first because `size() - 4` would wrap round on a shorter field.
        if (state == "0A" && local.size() > 5 && local.substr(local.size() - 4) == port_hex) found = local;
    }
    EXPECT_EQ(found, std::string("0100007F:") + port_hex);
}

// The fixture's server already holds `port_`, so the second one must fail to bind, return the
// reason and stay stopped.
TEST_F(DashboardServerTest, APortInUseIsReportedAndNothingRuns) {
    ReadModel other_model;
    DashboardServer second(other_model, kKey);
    const std::string problem = second.start(port_);
    EXPECT_NE(problem.find("in use"), std::string::npos) << problem;
    EXPECT_FALSE(second.running());
}

// What an open page receives: the current sections at once, then each change, and only changes.
TEST_F(DashboardServerTest, TheStreamDeliversAnEventWhenTheReadModelChanges) {
    // Published before the reader connects, so its arrival shows that a new stream starts with the
    // current state rather than with the next change.
    model_.publish("guards", {{"next_wave", "first"}});
    std::mutex mutex;
    std::condition_variable arrived;
    std::string received;
    bool done = false;
    std::thread reader([&] {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(20, 0);
        // The callback runs on the reader thread for each piece of data, and returning false ends
        // the request. `received` and `done` are shared with the test's thread, hence the lock.
        client.Get("/events?k=" + kKey, [&](const char* data, std::size_t size) {
            std::lock_guard lock(mutex);
            received.append(data, size);
            arrived.notify_all();
            return !done;
        });
    });
    const auto wait_for = [&](const std::string& text) {
        std::unique_lock lock(mutex);
        // The predicate searches everything received so far, so text that arrived before the wait
        // began is found too, as is text split over two pieces.
        return arrived.wait_for(lock, std::chrono::seconds(10), [&] { return received.find(text) != std::string::npos; });
    };
    ASSERT_TRUE(wait_for("\"next_wave\":\"first\"")) << received;
    EXPECT_TRUE(model_.wait_for_viewer(std::chrono::seconds(5)));
    EXPECT_EQ(model_.viewers(), 1);

    // The same value again changes nothing; a new one is sent, without the unchanged section.
    EXPECT_FALSE(model_.publish("guards", {{"next_wave", "first"}}));
    EXPECT_TRUE(model_.publish("signals", nlohmann::json::array({{{"signal_id", 77}, {"outcome", "executed"}}})));
    ASSERT_TRUE(wait_for("\"signal_id\":77")) << received;
    {
        std::lock_guard lock(mutex);
        // The search resumes one character past the first event, so it finds the second. From
        // there on the guards section, unchanged since, must not appear.
        const std::size_t second = received.find("event: state", received.find("event: state") + 1);
        ASSERT_NE(second, std::string::npos) << received;
        EXPECT_EQ(received.find("next_wave", second), std::string::npos) << "an unchanged section was sent again";
        done = true;
    }
    // `done` is looked at only when data arrives, so one more change is published to make the
    // callback run and return false. Without it the join would have to wait for other data or a
    // timeout.
    model_.publish("logs", {{"lines", {"wake the reader"}}});
    reader.join();
}

TEST(DashboardSecrets, NoAnswerHoldsASecretThatReachedTheLog) {
    const std::string token = "tok_9f8e7d6c5b4a39281706";
    auto ring = std::make_shared<LogRingSink>();
    // The mask is registered before anything is logged, and both the legacy line and the Bearer
    // line carry the full token.
    ring->add_mask(token, "tok_9f8e...1706");
    spdlog::logger logger("secret-test", ring);
    logger.info("[SIGNAL] Using master_token: {} (legacy)", token);
    logger.info("[AUTH] Bearer {}", token);

    ReadModel model;
    model.publish("logs", logs_section(ring->last_lines(10).lines));
    DashboardServer server(model, kKey);
    ASSERT_EQ(server.start(0), "");
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(5, 0);
    const auto state = client.Get("/state?k=" + kKey);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    // Finding the masked form proves that the log lines reached the answer; otherwise the searches
    // for the token below could pass on an empty log.
    EXPECT_NE(state->body.find("tok_9f8e...1706"), std::string::npos) << state->body;
    for (const char* path : {"/state", "/", "/dashboard.js", "/dashboard.css"}) {
        const auto r = client.Get(std::string(path) + "?k=" + kKey);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->body.find(token), std::string::npos) << path;
    }
}

}  // namespace
}  // namespace tandrel::dashboard
