// The multi-broker demo: the real client configured for "multi" through its first-run wizard,
// trading one master session on a TWS paper account (100,000 USD) and a MetaTrader 5 demo account
// (5,000 USD, fractional mode) at once. Each broker receives exactly one order per signal, sized
// on its own capital and carrying the signal's reference; the server receives one report per
// signal with the fills of both; each side ends as the scenario says.
//
// The wizard's IBKR settings auto-detect the paper gateway on its standard port 4002, so the test
// runs in a network namespace of its own (as root, as CI runs; elsewhere it is skipped).
#include "e2e_support.h"

namespace tandrel::e2e {
namespace {

TEST(DemoSessionMulti, EverySignalReachesBothBrokersOnceAndTheServerAsTheScenarioSays) {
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
    options.time_scale = 0.3;
    tools::TradingSession session(std::move(options));
    KeepOnFailure keep(session);
    ASSERT_NO_THROW(session.start_simulators());
    ASSERT_NO_THROW(session.start_client());
    ASSERT_NO_THROW(session.wait_for_token(Millis(90000)));
    ASSERT_NO_THROW(session.wait_for_first_poll(Millis(150000)));
    const Json config = session.folder().read_config();
    ASSERT_TRUE(config.is_object());
    EXPECT_EQ(config.value("broker", ""), "multi");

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

    expect_orderly_shutdown(session);
}

}  // namespace
}  // namespace tandrel::e2e
