// Positions opened by hand on the simulated account, which the server knows nothing of: the real
// client finds them at start as orphans and reports them; one is wound down in three profit
// steps as the simulator's price climbs (each close seen at TWS with the orphan's own reference,
// and at the server), the other is handed back to the server when the master's signal for its
// symbol arrives, and the copy engine closes it. The session's clocks run ten times faster, so
// the monitor's minute passes in six seconds.
#include <chrono>
#include <thread>

#include "e2e_support.h"

namespace tandrel::e2e {
namespace {

struct Close {
    std::string symbol;
    std::string action;
    double quantity = 0;
    std::string ref;
};

// The orders TWS received that carry an orphan reference.
std::vector<Close> orphan_closes(tools::TradingSession& session) {
    std::vector<Close> closes;
    for (const Json& e : session.tws().control().get_ok("/orders")) {
        const Json& o = e.value("order", Json::object());
        const std::string ref = o.value("orderRef", "");
        if (ref.rfind("tdl-orph-", 0) != 0) continue;
        closes.push_back({o.value("symbol", ""), o.value("action", ""), o.value("totalQuantity", 0.0), ref});
    }
    return closes;
}

Json orphan_records(tools::TradingSession& session, const std::string& event) {
    Json out = Json::array();
    const Json all = session.server().control().get_ok("/records/orphans");
    for (const Json& r : all.value("records", Json::array())) {
        if (r.value("event", "") == event) out.push_back(r);
    }
    return out;
}

double held(tools::TradingSession& session, const std::string& symbol) {
    const Json accounts = session.tws().control().get_ok("/accounts");
    for (const Json& p : accounts.at(0).value("positions", Json::array())) {
        if (p.value("symbol", "") == symbol) return p.value("quantity", 0.0);
    }
    return 0.0;
}

template <class F>
bool within(std::chrono::seconds limit, F done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(Millis(250));
    }
    return done();
}

TEST(Orphans, AHandOpenedPositionIsReportedAndWoundDownInStepsAnotherIsHandedBackOnASignal) {
    const Json timeline = Json::parse(R"([
      {"at": 3, "prices": [{"symbol": "AAPL", "last": 191.00}]},
      {"at": 15, "prices": [{"symbol": "AAPL", "last": 192.00}]},
      {"at": 27, "prices": [{"symbol": "AAPL", "last": 193.00}]},
      {"at": 30, "label": "the master closes MSFT: the orphan goes back to the server first",
       "signal": {"id": 901, "action": "SELL", "symbol": "MSFT", "current_price": 410.00},
       "expect": {"orders": [{"action": "SELL", "type": "MKT", "quantity": 10}],
                  "report": {"success": true, "action": "SELL", "quantity": 10}, "marked": true}}
    ])");
    tools::Scenario scenario = scenario_with(timeline);
    scenario.clock.speed = 10;
    scenario.tws["positions"] = Json::parse(R"([
      {"account": "DU1234567", "symbol": "AAPL", "quantity": 30, "avg_cost": 190.0},
      {"account": "DU1234567", "symbol": "MSFT", "quantity": 10, "avg_cost": 410.0}])");
    // Portfolio lines (the client's price) follow each move at once.
    scenario.tws["account_update_interval_ms"] = 0;

    tools::TradingSession session(options_for(std::move(scenario), "orphans"));
    KeepOnFailure keep(session);
    session.start_simulators();
    // No bars for the pattern check: the seeded history would close an orphan at random.
    for (const char* symbol : {"AAPL", "MSFT"})
        session.tws().control().post_ok("/faults/history-no-data", Json{{"symbol", symbol}, {"enabled", true}});
    session.start_client();
    session.wait_for_token(Millis(90000));
    session.wait_for_first_poll(Millis(120000));

    const Json detected = orphan_records(session, "detected");
    ASSERT_EQ(detected.size(), 2u) << detected.dump(2);
    for (const Json& d : detected) {
        EXPECT_EQ(d["body"]["broker"], "IBKR");
        EXPECT_EQ(d["body"]["direction"], "LONG");
    }
    EXPECT_NE(session.client().output().find("[ORPHAN] Orphan position monitoring ACTIVE"), std::string::npos);

    tools::ScenarioPlayer player(session.scenario(), session.server().control(), session.tws().control());
    player.start(session.token());
    const bool wound_down = within(std::chrono::seconds(50), [&] {
        player.tick();
        return held(session, "AAPL") == 0 && orphan_records(session, "partial_close").size() >= 3 &&
               held(session, "MSFT") == 0;
    });
    EXPECT_TRUE(wound_down) << "AAPL " << held(session, "AAPL") << ", MSFT " << held(session, "MSFT");

    std::vector<double> aapl_steps;
    for (const Close& c : orphan_closes(session)) {
        EXPECT_EQ(c.symbol, "AAPL") << "the monitor closed what the master manages: " << c.ref;
        EXPECT_EQ(c.action, "SELL");
        aapl_steps.push_back(c.quantity);
    }
    EXPECT_EQ(aapl_steps, (std::vector<double>{10, 10, 10}));

    const Json reports = orphan_records(session, "partial_close");
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0]["body"]["close_reason"], "take_profit_0.5");
    EXPECT_EQ(reports[1]["body"]["close_reason"], "take_profit_1.0");
    EXPECT_EQ(reports[2]["body"]["close_reason"], "take_profit_1.5");
    EXPECT_EQ(reports[2]["closed"], true);

    const Json transfers = orphan_records(session, "transfer");
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0]["body"]["symbol"], "MSFT");
    EXPECT_EQ(transfers[0]["body"]["signal_id"], 901);

    const tools::SessionReadback r = session.read_back();
    const auto msft = r.orders_for("MSFT");
    ASSERT_EQ(msft.size(), 1u) << "one close of MSFT, by the copy engine";
    const Json errors = session.server().control().get_ok("/violations?severity=error");
    EXPECT_TRUE(errors.value("violations", Json::array()).empty()) << errors.dump(2);
    expect_orderly_shutdown(session);
}

}  // namespace
}  // namespace tandrel::e2e
