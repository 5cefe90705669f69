// The multi-broker manager called from several threads at once, as the signal poller and the
// risk selector call it: each execution's vetoes and fills stay with its own result.
#include <thread>

#include "multi_sim_fixture.h"

namespace tandrel::brokers::multi::testing {
namespace {

std::vector<std::string> brokers_of(const std::vector<model::BrokerVeto>& vetoes) {
    std::vector<std::string> names;
    for (const auto& v : vetoes) names.push_back(v.broker);
    return names;
}

TEST_F(MultiSimTest, ThePollersVetoNeverReachesTheRiskSelectorsExecution) {
    set_capitals(100'000, 100'000, 100'000);
    tws_->post("/prices", {{"symbol", "AAPL"}, {"last", 190.60}});  // 0.32 % above the master's price
    mt5_->post("/prices", Json{{"symbol", "AAPL"}, {"mid", 190.00}});
    auto& m = connected();
    constexpr int kRounds = 2;
    std::vector<model::OrderResult> poller(kRounds), selector(kRounds);
    {
        std::jthread poller_thread([&] {
            for (int i = 0; i < kRounds; ++i) {
                poller[i] = m.place_order_ref("AAPL", "BUY", 0, "MARKET", std::nullopt, {0.01, 190.0, 190.0},
                                              "tdl-" + std::to_string(100 + i) + "-1");
            }
        });
        std::jthread selector_thread([&] {
            for (int i = 0; i < kRounds; ++i) {
                selector[i] = m.place_order_ref("AAPL", "BUY", 0, "MARKET", std::nullopt, {0.01, 190.0, std::nullopt},
                                                "tdl-" + std::to_string(200 + i) + "-rs1");
            }
        });
    }
    for (int i = 0; i < kRounds; ++i) {
        EXPECT_EQ(brokers_of(poller[i].vetoed_brokers.value_or({})), std::vector<std::string>{"ibkr"}) << i;
        EXPECT_EQ(poller[i].brokers_executed.value_or({}), std::vector<std::string>{"mt5"}) << i;
        EXPECT_TRUE(selector[i].vetoed_brokers.value_or({}).empty()) << i;
        EXPECT_EQ(selector[i].fills_by_broker.value_or({}).size(), 2u) << i;
    }
    // One order per broker per execution: the poller's on mt5 only, the selector's on both.
    EXPECT_EQ(ibkr_orders().size(), static_cast<std::size_t>(kRounds));
    EXPECT_EQ(mt5_orders().size(), static_cast<std::size_t>(2 * kRounds));
}

}  // namespace
}  // namespace tandrel::brokers::multi::testing
