// A limit order that does not fill at once stays working at TWS. The client waits for it, then
// reports what it knows; it must not place the same limit order again at the next polls.
#include <thread>

#include "e2e_support.h"

namespace tandrel::e2e {
namespace {

TEST(TwsOrders, ALimitOrderThatRestsAtTwsIsPlacedOnce) {
    const Json timeline = Json::parse(R"([
      {"at": 0, "label": "a buy limit below the market",
       "signal": {"id": 601, "action": "LIMIT_BUY", "symbol": "SPY", "limit_price": 500.00, "side": "BUY",
                  "quantity": 3, "current_price": 520.00},
       "expect": {"orders": [{"action": "BUY", "type": "LMT", "quantity": 3, "limit_price": 500.00,
                              "status": "Submitted"}]}}
    ])");
    tools::TradingSession session(options_for(scenario_with(timeline), "resting-limit"));
    KeepOnFailure keep(session);
    ASSERT_NO_THROW(start_and_wait_for_poller(session));
    tools::ScenarioPlayer player(session.scenario(), session.server().control(), session.tws().control());
    player.start(session.token());

    // The client waits for the fill for a while; then the next poll goes by.
    const auto reported_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < reported_by) {
        const auto r = tools::read_server_calls(session.server().control());
        bool reported = false;
        for (const auto& c : r) reported = reported || c.endpoint.rfind("/api/report_execution", 0) == 0;
        if (reported) break;
        std::this_thread::sleep_for(Millis(500));
    }
    std::this_thread::sleep_for(Millis(8000));

    const tools::SessionReadback r = session.read_back();
    std::cout << tools::render_summary(session.scenario(), r);
    ASSERT_TRUE(r.signals.count(601));
    EXPECT_GE(r.signals.at(601).reports.size(), 1u) << "the limit order was never reported";
    const auto orders = r.orders_for("SPY");
    ASSERT_GE(orders.size(), 1u);
    EXPECT_EQ(orders.size(), 1u) << "the resting limit order was placed again";
    EXPECT_EQ(orders.front().status, "Submitted");
    expect_orderly_shutdown(session);
}

}  // namespace
}  // namespace tandrel::e2e
