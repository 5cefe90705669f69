// The multi-broker demo: the real client configured for "multi" through its first-run wizard,
// trading one master session on a TWS paper account (100,000 USD) and a MetaTrader 5 demo account
// (5,000 USD, fractional mode) at once. Each broker receives exactly one order per signal, sized
// on its own capital and carrying the signal's reference; the server receives one report per
// signal with the fills of both; each side ends as the scenario says. Two faults on the way, each
// counted per broker: the terminal answers the first deal later than the client waits (the deal
// is done all the same), and after the session the client is killed (SIGKILL) while a signal's
// order is on its way to both brokers, then started again on the same data folder.
//
// The wizard's IBKR settings auto-detect the paper gateway on its standard port 4002, so the test
// runs in a network namespace of its own (as root, as CI runs; elsewhere it is skipped).
#include <thread>

#include "e2e_support.h"

namespace tandrel::e2e {
namespace {

// Later than the client's 5 s wait for a terminal call.
constexpr int kLateAnswerMs = 6000;

std::size_t orders_of(const tools::SessionReadback& side, long long signal) {
    const auto it = side.signals.find(signal);
    return it == side.signals.end() ? 0 : it->second.orders.size();
}

std::size_t calls_for(tools::TradingSession& session, const std::string& endpoint, long long signal) {
    std::size_t n = 0;
    for (const tools::ServerCall& c : tools::read_server_calls(session.server().control())) {
        if (c.endpoint.rfind(endpoint, 0) != 0 || !c.body.is_object() || !c.body.contains("signal_id")) continue;
        if (c.body["signal_id"].is_number_integer() && c.body["signal_id"].get<long long>() == signal) ++n;
    }
    return n;
}

// The client dies while the signal's order is on its way (TWS has it, the terminal is still
// answering), and is started again on the same data folder: each broker is asked what became of
// its order, and none is sent a second one.
void kill_mid_signal_and_restart(tools::TradingSession& session, const Json& signal) {
    const long long id = signal["id"].get<long long>();
    session.mt5().control().post_ok("/faults", Json{{"call", "order_send"}, {"delay_ms", kLateAnswerMs}});
    session.server().control().post_ok(
        "/signals", Json{{"items", Json::array({Json{{"token", session.token()}, {"signal", signal}}})}});
    const auto sent = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (orders_of(session.read_back(), id) == 0 && std::chrono::steady_clock::now() < sent)
        std::this_thread::sleep_for(Millis(100));
    ASSERT_EQ(orders_of(session.read_back(), id), 1u) << "TWS never received the order of signal " << id;
    session.client().kill_now();
    ASSERT_EQ(calls_for(session, "/api/report_execution", id), 0u) << "killed too late: the signal was reported";

    ASSERT_NO_THROW(session.start_client());
    const auto booked = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while ((calls_for(session, "/api/report_execution", id) == 0 ||
            calls_for(session, "/api/mark_signal_processed", id) == 0) &&
           std::chrono::steady_clock::now() < booked)
        std::this_thread::sleep_for(Millis(250));
    std::this_thread::sleep_for(Millis(5500));  // one more poll: nothing may arrive twice
}

TEST(DemoSessionMulti, EverySignalReachesBothBrokersOnceThroughALateTerminalAndAKilledClient) {
    if (const auto why = enter_own_network_namespace()) {
        GTEST_SKIP() << "SKIPPED: the multi-broker demo configures the client through the wizard, whose TWS "
                        "auto-detection needs the simulator on port 4002 in a network namespace of the test's own "
                        "(run it as root): "
                     << *why;
    }
    const tools::Scenario scenario = tools::Scenario::load(source_dir() / "scenarios" / "demo_multi.json");
    const tools::Scenario terminal_view = scenario.for_mt5();
    tools::SessionOptions options = options_for(scenario, "demo-multi");
    options.broker = tools::SessionBroker::multi;
    options.mt5_package = source_dir() / "tests" / "mt5" / "stand_in";
    options.first_run_wizard = true;
    options.time_scale = 0.15;
    tools::TradingSession session(std::move(options));
    KeepOnFailure keep(session);
    ASSERT_NO_THROW(session.start_simulators());
    ASSERT_NO_THROW(session.start_client());
    ASSERT_NO_THROW(session.wait_for_token(Millis(90000)));
    ASSERT_NO_THROW(session.wait_for_first_poll(Millis(150000)));
    const Json config = session.folder().read_config();
    ASSERT_TRUE(config.is_object());
    EXPECT_EQ(config.value("broker", ""), "multi");

    // The first deal's answer comes after the client's wait: the adapter finds the deal by its
    // comment, so nothing changes in what either side receives.
    session.mt5().control().post_ok("/faults", Json{{"call", "order_send"}, {"delay_ms", kLateAnswerMs}});
    EXPECT_TRUE(session.play(Millis(60000))) << "not every signal came to its expected end";
    const tools::SessionReadback tws = session.read_back();
    const tools::SessionReadback terminal = session.read_back_mt5();
    std::cout << tools::render_summary(scenario, tws) << tools::render_summary(terminal_view, terminal);
    expect_session_as_planned(scenario, tws);
    expect_session_as_planned(terminal_view, terminal);

    for (const long long id : scenario.signal_ids()) {
        for (const tools::SessionReadback* side : {&tws, &terminal}) {
            const auto it = side->signals.find(id);
            ASSERT_NE(it, side->signals.end()) << side->venue << ": signal " << id;
            ASSERT_EQ(it->second.orders.size(), 1u) << side->venue << ": signal " << id;
            EXPECT_EQ(it->second.orders.front().reference.rfind("tdl-" + std::to_string(id) + "-", 0), 0u)
                << side->venue << ": signal " << id << " reference \"" << it->second.orders.front().reference << "\"";
        }
        EXPECT_EQ(tws.signals.at(id).reports.size(), 1u) << "signal " << id;
    }
    EXPECT_TRUE(tws.unattributed_orders.empty());
    EXPECT_TRUE(terminal.unattributed_orders.empty());
    // Both brokers' accounts are reported: the last balance is the sum of the two.
    ASSERT_TRUE(tws.server_balance.has_value());
    EXPECT_NEAR(*tws.server_balance, tws.broker_net_liquidation + terminal.broker_net_liquidation, 50.0);

    const Json killed = Json{{"id", 302}, {"action", "BUY"}, {"symbol", "TSLA"}, {"capital_pct", 0.04},
                             {"current_price", 250.0}};
    kill_mid_signal_and_restart(session, killed);
    const tools::SessionReadback tws_after = session.read_back();
    const tools::SessionReadback terminal_after = session.read_back_mt5();
    for (const tools::SessionReadback* side : {&tws_after, &terminal_after}) {
        for (const long long id : {201LL, 202LL, 203LL, 302LL}) {
            EXPECT_EQ(orders_of(*side, id), 1u) << side->venue << ": signal " << id;
        }
        // Nothing goes out without a signal's reference: the killed signal's position, filled but
        // not reported when the client died, is the signal's at the restart, not an orphan for the
        // orphan monitor to close.
        for (const tools::BrokerOrder& o : side->unattributed_orders) {
            ADD_FAILURE() << side->venue << ": " << o.action << " " << o.symbol << " reference \"" << o.reference << "\"";
        }
    }
    EXPECT_EQ(calls_for(session, "/api/report_execution", 302), 1u);
    EXPECT_GE(calls_for(session, "/api/mark_signal_processed", 302), 1u);

    expect_orderly_shutdown(session);
}

}  // namespace
}  // namespace tandrel::e2e
