// The facts the dashboard takes from the client's traffic with the signal server, over the
// signal-server simulator: what is kept, and that no token is.
#include <gtest/gtest.h>

#include "dashboard/sections.h"
#include "dashboard/server_traffic.h"
#include "platform/http_client.h"
#include "server/sim_server.h"

namespace tandrel::dashboard {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

class ServerTrafficTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::ServerOptions options;
        options.port = 0;
        sim_ = std::make_unique<sim::SimServer>(options);
        base_ = "http://127.0.0.1:" + std::to_string(sim_->start());
    }
    platform::HttpResponse post(const std::string& path, const ordered_json& body) {
        return traffic_.post_json(base_ + path, body, {});
    }

    std::unique_ptr<sim::SimServer> sim_;
    std::string base_;
    std::unique_ptr<platform::HttpClient> http_ = platform::make_http_client();
    std::vector<std::string> secrets_;
    ServerTraffic traffic_{*http_, [this](const std::string& s) { secrets_.push_back(s); }};
};

const std::string kToken = "conn_4c1e7a0b9d2f63e85a17";

TEST_F(ServerTrafficTest, KeepsTheNamedFactsAndNoToken) {
    post("/api/heartbeat", {{"token", kToken}, {"broker", "ibkr"},
                            {"positions", {{{"symbol", "AAPL"}, {"quantity", 26}, {"entry_price", 190.0}, {"password", "x"}}}}});
    post("/api/update_balance", {{"token", kToken}, {"current_balance", 100000.0}, {"daily_realized_pnl", 12.5}});
    post("/api/update_balance", {{"token", kToken}, {"current_balance", 100000.0}});
    post("/api/update_balance", {{"token", kToken}, {"current_balance", 100250.0}});
    post("/api/report_execution", {{"token", kToken}, {"signal_id", 401}, {"success", true}, {"symbol", "AAPL"}});
    post("/api/notify_client", {{"token", kToken}, {"message", "Compra AAPL"}, {"notification_type", "trade"}});
    post("/api/notify_client", {{"token", kToken}, {"message", "Mercado lateral"}, {"notification_type", "info"}});
    post("/api/report_execution", {{"token", kToken}, {"signal_id", 402}, {"success", true}, {"symbol", "NVDA"}});
    post("/api/notify_client", {{"token", kToken}, {"message", "Mercado lateral"}, {"notification_type", "info"}});
    traffic_.get(base_ + "/api/get_pending_signals/" + kToken, {});

    const ServerTraffic::Facts f = traffic_.facts();
    ASSERT_EQ(f.positions.size(), 1u);
    EXPECT_EQ(f.positions[0]["symbol"], "AAPL");
    EXPECT_EQ(f.positions[0]["broker"], "ibkr");
    EXPECT_FALSE(f.positions[0].contains("password"));
    ASSERT_TRUE(f.balance);
    EXPECT_EQ(*f.balance, 100250.0);
    ASSERT_EQ(f.equity.size(), 2u) << "a repeated balance is one point";
    EXPECT_EQ(f.equity[1].value, 100250.0);
    ASSERT_EQ(f.reports.count(401), 1u);
    EXPECT_TRUE(f.reports.at(401).success);
    ASSERT_EQ(f.notices.size(), 3u);
    EXPECT_EQ(f.notices[0].signal_id.value_or(0), 401) << "the notice right after the report is the signal's";
    EXPECT_FALSE(f.notices[1].signal_id) << "a later notice is not";
    EXPECT_FALSE(f.notices[2].signal_id) << "a notice that does not name the report's symbol is not the signal's";
    EXPECT_EQ(f.polls.calls, 1);
    EXPECT_EQ(f.heartbeats.calls, 1);

    // The token was announced for masking, and no section holds it.
    EXPECT_NE(std::find(secrets_.begin(), secrets_.end(), kToken), secrets_.end());
    const json sections = {signals_section(json::array({{{"signal_id", 401}, {"orders", json::array()}}}), f),
                           positions_section(f), accounts_section(f), equity_section(f), connections_section({}, f),
                           guards_section({}, f)};
    EXPECT_EQ(sections.dump().find(kToken), std::string::npos) << sections.dump();
}

TEST_F(ServerTrafficTest, AFailingServerShowsAsDownWithItsFailures) {
    sim_->stop();
    traffic_.get(base_ + "/api/get_pending_signals/" + kToken, {.timeout = std::chrono::milliseconds(500)});
    traffic_.get(base_ + "/api/get_pending_signals/" + kToken, {.timeout = std::chrono::milliseconds(500)});
    const ServerTraffic::Facts f = traffic_.facts();
    EXPECT_FALSE(f.polls.last_ok);
    EXPECT_EQ(f.polls.consecutive_failures, 2);
    const json c = connections_section({}, f);
    bool poll_down = false;
    for (const json& e : c["list"]) poll_down = poll_down || (e["name"] == "poll" && e["state"] == "down");
    EXPECT_TRUE(poll_down) << c.dump();
}

TEST(ApiPath, IsThePathWithoutQueryOrHost) {
    const struct {
        const char* url;
        const char* path;
    } cases[] = {{"http://h:1/api/heartbeat", "/api/heartbeat"},
                 {"https://h/api/get_slave_positions?token=abc", "/api/get_slave_positions"},
                 {"http://h/other", ""}};
    for (const auto& c : cases) EXPECT_EQ(api_path_of(c.url), c.path) << c.url;
}

}  // namespace
}  // namespace tandrel::dashboard
