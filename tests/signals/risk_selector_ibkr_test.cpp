// The risk selector over a real IBKRAdapter against the TWS simulator, with its events at the
// signal-server simulator: a shadow BUY and a shadow SHORT opened at the broker, their stops and
// trailing stops managed with scripted prices, closed at the broker, every event recorded.
#include <gtest/gtest.h>

#include <cmath>

#include "adapter_sim_fixture.h"
#include "poller_sim_fixture.h"
#include "signals/risk_selector.h"

namespace tandrel::signals::test {
namespace {

using brokers::ibkr::IBKRAdapter;
namespace ibkr_testing = brokers::ibkr::testing;

class RiskSelectorIbkrTest : public ibkr_testing::AdapterSimTest {
protected:
    SimServerProcess& server = SimServerEnvironment::server();
    std::unique_ptr<IBKRAdapter> adapter;

    void SetUp() override {
        AdapterSimTest::SetUp();
        if (IsSkipped()) return;
        server.control("POST", "/reset");
        server.control("POST", "/clients", Json{{"token", kMasterToken}, {"linked", true}});
        server.control("POST", "/connection_tokens",
                       Json{{"token", kMasterToken}, {"broker_type", "IBKR"}, {"broker_account_id", "DU1234567"},
                            {"account_mode", "PAPER"}, {"connection_token", kConnectionToken}});
        // Portfolio lines (the positions' current prices) go out at once after a price move.
        sim_->post("/settings", {{"account_update_interval_ms", 0}});
        sim_->post("/prices", {{"symbol", "AAPL"}, {"last", 100.0}});
        sim_->post("/prices", {{"symbol", "MSFT"}, {"last", 50.0}});
        adapter = connected();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(server.port()); }
    Json rs_events() {
        Json out = Json::array();
        const Json answer = server.control("GET", "/records/rs_events");
        for (const Json& r : answer["records"]) out.push_back(r["body"]);
        return out;
    }
    // Moves the price and waits until the adapter's positions show it.
    void price(const std::string& symbol, double last) {
        sim_->post("/prices", {{"symbol", symbol}, {"last", last}});
        ASSERT_TRUE(ibkr_testing::eventually([&] {
            const auto held = adapter->get_positions();
            if (!held) return false;
            for (const model::Position& p : *held) {
                if (p.symbol == symbol && std::fabs(p.current_price - last) < 0.02) return true;
            }
            return false;
        })) << symbol << " " << last;
    }
};

TEST_F(RiskSelectorIbkrTest, ShadowBuyAndShortOpenTrailAndCloseAtTheBroker) {
    RiskSelectorManager long_side(*adapter, url(), kConnectionToken, 1);
    long_side.process_shadow_signal(Json{{"id", 71}, {"symbol", "AAPL"}, {"action", "SHADOW_BUY"},
                                         {"extra_data", {{"ml_confidence", 0.6}, {"entry_price", 100.0},
                                                         {"capital_pct", 0.001}}}});
    long_side.wait_for_openings();
    const auto bought = long_side.position("AAPL");
    ASSERT_TRUE(bought);
    EXPECT_GT(bought->quantity, 0.0);
    EXPECT_DOUBLE_EQ(sim_->position("AAPL"), bought->quantity);
    EXPECT_NEAR(bought->stop_loss, 98.50, 1e-9);
    const Json placed = sim_->orders().back()["order"];
    EXPECT_EQ(placed["orderRef"], "tdl-71-rs1");
    EXPECT_EQ(placed["action"], "BUY");

    RiskSelectorManager short_side(*adapter, url(), kConnectionToken, 4);
    short_side.process_shadow_signal(Json{{"id", 72}, {"symbol", "MSFT"}, {"action", "SHADOW_SHORT"},
                                          {"kelly_fraction", 0.001},
                                          {"extra_data", {{"ml_confidence", 0.5}, {"entry_price", 50.0}}}});
    short_side.wait_for_openings();
    const auto sold = short_side.position("MSFT");
    ASSERT_TRUE(sold);
    EXPECT_DOUBLE_EQ(sim_->position("MSFT"), -sold->quantity);
    EXPECT_NEAR(sold->stop_loss, 51.50, 1e-9);
    EXPECT_EQ(sim_->orders().back()["order"]["orderRef"], "tdl-72-rs1");

    // The long trails up to 105 (stop 102.90), then falls to the stop.
    price("AAPL", 105.0);
    long_side.check_positions();
    EXPECT_NEAR(long_side.position("AAPL")->stop_loss, 102.90, 1e-9);
    EXPECT_FALSE(long_side.position("AAPL")->closed);
    price("AAPL", 102.80);
    long_side.check_positions();
    ASSERT_TRUE(long_side.position("AAPL")->closed);
    EXPECT_DOUBLE_EQ(sim_->position("AAPL"), 0.0);
    EXPECT_EQ(sim_->orders().back()["order"]["orderRef"], "tdl-71-rs2");

    // The short trails down to 48 (stop 48.48), then rises to it.
    price("MSFT", 48.0);
    short_side.check_positions();
    EXPECT_NEAR(short_side.position("MSFT")->stop_loss, 48.48, 1e-9);
    price("MSFT", 48.60);
    short_side.check_positions();
    ASSERT_TRUE(short_side.position("MSFT")->closed);
    EXPECT_DOUBLE_EQ(sim_->position("MSFT"), 0.0);
    EXPECT_EQ(sim_->orders().back()["order"]["orderRef"], "tdl-72-rs2");

    const Json events = rs_events();
    ASSERT_EQ(events.size(), 4u);
    std::vector<std::string> seen;
    for (const Json& e : events) seen.push_back(e["event"].get<std::string>() + " " + e["symbol"].get<std::string>());
    EXPECT_EQ(seen, (std::vector<std::string>{"rs_position_open AAPL", "rs_position_open MSFT",
                                              "rs_position_close AAPL", "rs_position_close MSFT"}));
    EXPECT_EQ(events[2]["close_reason"], "TRAILING_STOP");
    EXPECT_NEAR(events[2]["close_price"].get<double>(), 102.80, 0.02);
    EXPECT_GT(events[2]["pnl"].get<double>(), 0.0);  // bought near 100, closed near 102.80
    EXPECT_EQ(events[3]["rs_level"], 4);
    EXPECT_GT(events[3]["pnl"].get<double>(), 0.0);  // sold near 50, covered near 48.60
    EXPECT_TRUE(server.violations().empty()) << server.violations().dump();
}

}  // namespace
}  // namespace tandrel::signals::test
