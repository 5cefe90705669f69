// TWS drops the connection in the middle of an order: the buy is at TWS, not yet filled, when the
// connection that placed it goes. The order fills at TWS all the same (as a real TWS keeps the
// orders of a lost connection). The client reports what it knows, runs on, executes the next
// signal normally, and never sends the dropped buy a second time.
#include <thread>

#include "e2e_support.h"

namespace tandrel::e2e {
namespace {

TEST(TwsDrop, AConnectionLostMidOrderNeverLeadsToASecondOrder) {
    const Json timeline = Json::parse(R"([
      {"at": 0, "label": "the buy whose connection drops",
       "signal": {"id": 401, "action": "BUY", "symbol": "AAPL", "capital_pct": 0.05, "current_price": 190.00},
       "expect": {"orders": [{"action": "BUY", "type": "MKT", "quantity": 26}]}},
      {"at": 12, "label": "the next signal, after the drop",
       "signal": {"id": 402, "action": "BUY", "symbol": "MSFT", "capital_pct": 0.02, "current_price": 410.00},
       "expect": {"orders": [{"action": "BUY", "type": "MKT", "quantity": 4}],
                  "report": {"success": true, "action": "BUY", "quantity": 4}, "marked": true}}
    ])");
    tools::TradingSession session(options_for(scenario_with(timeline), "tws-drop"));
    KeepOnFailure keep(session);
    ASSERT_NO_THROW(start_and_wait_for_poller(session));
    const tools::JsonHttp& tws = session.tws().control();
    tws.post_ok("/faults/fill-delay", Json{{"ms", 4000}});

    tools::ScenarioPlayer player(session.scenario(), session.server().control(), tws);
    player.start(session.token());
    // The buy arrives at TWS and waits for its fill; then its connection goes.
    int client_id = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (client_id < 0 && std::chrono::steady_clock::now() < deadline) {
        for (const Json& o : tws.get_ok("/orders")) {
            if (o["order"].value("symbol", "") == "AAPL") client_id = o.value("client_id", -1);
        }
        if (client_id < 0) std::this_thread::sleep_for(Millis(100));
    }
    ASSERT_GE(client_id, 0) << "the buy never reached TWS";
    const Json dropped = tws.post_ok("/faults/drop", Json{{"client_id", client_id}});
    EXPECT_GE(dropped.value("dropped", 0), 1);
    tws.post_ok("/faults/fill-delay", Json{{"ms", 0}});

    // Let the session run past the second signal and a few more polls.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    while (std::chrono::steady_clock::now() < until) {
        player.tick();
        const auto calls = tools::read_server_calls(session.server().control());
        bool second_done = false;
        for (const auto& c : calls)
            second_done = second_done || (c.endpoint.rfind("/api/mark_signal_processed", 0) == 0 &&
                                          c.body.is_object() && c.body.value("signal_id", 0) == 402);
        if (second_done) break;
        ASSERT_TRUE(session.client().running()) << "the client ended after the drop";
        std::this_thread::sleep_for(Millis(500));
    }
    std::this_thread::sleep_for(Millis(11000));  // two more polls: a retry would show now

    const tools::SessionReadback r = session.read_back();
    std::cout << tools::render_summary(session.scenario(), r);
    EXPECT_EQ(r.orders_for("AAPL").size(), 1u) << "the dropped buy was sent again";
    EXPECT_EQ(r.orders_for("MSFT").size(), 1u);
    ASSERT_TRUE(r.signals.count(401));
    EXPECT_GE(r.signals.at(401).reports.size(), 1u) << "the client did not report the dropped buy";
    // The order filled at TWS, and the account holds it once.
    EXPECT_EQ(r.broker_quantity("AAPL").value_or(0), 26);
    ASSERT_TRUE(r.signals.count(402));
    const auto* last = r.signals.at(402).last_report();
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(last->body.value("success", false)) << last->body.dump();
    ASSERT_TRUE(session.client().running());
    expect_orderly_shutdown(session);
}

}  // namespace
}  // namespace tandrel::e2e
