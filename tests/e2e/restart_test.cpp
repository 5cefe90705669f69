// A restart in the middle of a session. The server refuses every mark, so the opening signals
// are executed but stay pending on the server; after the restart the start-up recovery finds
// their positions at the broker, marks them and executes nothing a second time.
#include "e2e_support.h"

namespace tandrel::e2e {
namespace {

Json restart_timeline() {
    return Json::parse(R"([
      {"at": 0, "label": "BUY with a capital fraction",
       "signal": {"id": 201, "action": "BUY", "symbol": "AAPL", "capital_pct": 0.05, "current_price": 190.00},
       "expect": {"orders": [{"action": "BUY", "type": "MKT", "quantity": 26}],
                  "report": {"success": true, "action": "BUY", "quantity": 26}, "marked": true}},
      {"at": 0, "label": "SHORT with a capital fraction",
       "signal": {"id": 202, "action": "SHORT", "symbol": "TSLA", "capital_pct": 0.041, "current_price": 250.00},
       "expect": {"orders": [{"action": "SELL", "type": "MKT", "quantity": 16}],
                  "report": {"success": true, "action": "SHORT", "quantity": 16}, "marked": true}}
    ])");
}

std::size_t accepted_marks(const tools::SessionReadback& r, long long id) {
    std::size_t n = 0;
    if (!r.signals.count(id)) return 0;
    for (const auto& m : r.signals.at(id).marks) n += m.status && *m.status < 300 ? 1 : 0;
    return n;
}

TEST(Restart, SignalsExecutedButNotMarkedAreRecognisedAndNotExecutedTwice) {
    tools::Scenario scenario = scenario_with(restart_timeline(), Json{{"positions", {{"AAPL", 26}, {"TSLA", -16}}}});
    tools::TradingSession session(options_for(scenario, "restart"));
    KeepOnFailure keep(session);
    ASSERT_NO_THROW(session.start_simulators());
    // Every mark fails until the restart.
    session.server().control().post_ok(
        "/faults", Json{{"endpoint", "/api/mark_signal_processed"}, {"kind", "status"}, {"status", 503}});
    ASSERT_NO_THROW(session.start_client());
    ASSERT_NO_THROW(session.wait_for_token(Millis(90000)));
    ASSERT_NO_THROW(session.wait_for_first_poll(Millis(120000)));
    tools::ScenarioPlayer player(session.scenario(), session.server().control(), session.tws().control());
    player.start(session.token());

    // Both signals executed (one report each), their marks refused.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto calls = tools::read_server_calls(session.server().control());
        std::size_t reports = 0, refused_marks = 0;
        for (const auto& c : calls) {
            if (c.endpoint.rfind("/api/report_execution", 0) == 0) ++reports;
            if (c.endpoint.rfind("/api/mark_signal_processed", 0) == 0 && c.status && *c.status == 503) ++refused_marks;
        }
        if (reports >= 2 && refused_marks >= 2) break;
        std::this_thread::sleep_for(Millis(500));
    }
    // One more poll: the signals are still pending on the server, and the client's own cache
    // keeps it from executing them again in this run.
    std::this_thread::sleep_for(Millis(6000));
    {
        const tools::SessionReadback r = session.read_back();
        ASSERT_EQ(r.orders_for("AAPL").size(), 1u);
        ASSERT_EQ(r.orders_for("TSLA").size(), 1u);
        ASSERT_EQ(accepted_marks(r, 201), 0u);
        const Json pending = session.server().control().get_ok("/signals?token=" + session.token())["signals"];
        for (const Json& s : pending) EXPECT_TRUE(s["marked_by"].empty()) << s.dump();
    }

    // Stop, lift the fault, start again on the same data folder.
    session.stop_client();
    ASSERT_EQ(session.client().exit_status(), 0);
    session.server().control().del_ok("/faults");
    ASSERT_NO_THROW(session.start_client());
    ASSERT_NO_THROW(session.wait_for_first_poll(Millis(120000)));
    // Wait for the recovery's marks, then one more poll.
    const auto recovered_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < recovered_by) {
        const tools::SessionReadback r = session.read_back();
        if (accepted_marks(r, 201) >= 1 && accepted_marks(r, 202) >= 1) break;
        std::this_thread::sleep_for(Millis(500));
    }
    std::this_thread::sleep_for(Millis(6000));

    const tools::SessionReadback r = session.read_back();
    std::cout << tools::render_summary(session.scenario(), r);
    expect_session_as_planned(session.scenario(), r);
    EXPECT_EQ(r.orders_for("AAPL").size(), 1u) << "AAPL was bought again after the restart";
    EXPECT_EQ(r.orders_for("TSLA").size(), 1u) << "TSLA was sold short again after the restart";
    const std::string log = session.client().output(tools::Stream::err);
    EXPECT_NE(log.find("[RECOVERY] \xE2\x9C\x85 Se\xC3\xB1" "al #201 AAPL marcada procesada"), std::string::npos) << log;
    EXPECT_NE(log.find("[RECOVERY] \xE2\x9C\x85 Se\xC3\xB1" "al #202 TSLA marcada procesada"), std::string::npos);
    EXPECT_NE(log.find("[RECOVERY] Recuperaci\xC3\xB3n completada: 2/2"), std::string::npos);

    expect_orderly_shutdown(session);
}

}  // namespace
}  // namespace tandrel::e2e
