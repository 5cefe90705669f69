// The first run, as a person does it: terms, token, market and broker "ibkr" through the wizard,
// whose IBKR settings auto-detect the platform. The TWS simulator plays a paper IB Gateway on its
// standard port 4002; the client finds it, trades one signal and stops in order.
//
// The standard port is the point of the test, so the test runs in a network namespace of its
// own: its 4002 is free whatever listens on the machine's (a running IB Gateway, a second test
// run). Creating one needs root, as CI runs; elsewhere the test is skipped and says why.
#include "e2e_support.h"

namespace tandrel::e2e {
namespace {

TEST(FirstRun, TheWizardConfiguresIbkrAndTheClientFindsThePaperGateway) {
    const Json timeline = Json::parse(R"([
      {"at": 0, "label": "BUY with a capital fraction",
       "signal": {"id": 501, "action": "BUY", "symbol": "AAPL", "capital_pct": 0.05, "current_price": 190.00},
       "expect": {"orders": [{"action": "BUY", "type": "MKT", "quantity": 26}],
                  "report": {"success": true, "action": "BUY", "quantity": 26}, "marked": true,
                  "notice": "trade_open"}}
    ])");
    if (const auto why = enter_own_network_namespace()) {
        GTEST_SKIP() << "SKIPPED: this test needs a network namespace of its own (run it as root) so that its "
                        "TWS simulator can listen on the paper gateway's port 4002 without colliding with "
                        "anything on this machine: "
                     << *why;
    }
    tools::SessionOptions options = options_for(scenario_with(timeline, Json{{"positions", {{"AAPL", 26}}}}), "first-run");
    options.first_run_wizard = true;
    tools::TradingSession session(std::move(options));
    KeepOnFailure keep(session);
    ASSERT_NO_THROW(session.start_simulators());
    ASSERT_EQ(session.tws().port(), 4002);
    ASSERT_NO_THROW(session.start_client());
    ASSERT_NO_THROW(session.wait_for_token(Millis(90000)));
    ASSERT_NO_THROW(session.wait_for_first_poll(Millis(150000)));

    // The wizard wrote the configuration as a person's answers make it.
    const Json config = session.folder().read_config();
    ASSERT_TRUE(config.is_object());
    EXPECT_EQ(config.value("market", ""), "NASDAQ");
    EXPECT_EQ(config.value("broker", ""), "ibkr");
    EXPECT_EQ(config["broker_config"].value("auto_detect", false), true);
    EXPECT_EQ(config["broker_config"].value("auto_start", false), true);
    EXPECT_EQ(config.value("version", ""), "4.0.2");
    EXPECT_FALSE(config.contains("token"));
    const std::string console = session.client().output();
    EXPECT_NE(console.find("[ID] Your permanent token: " + session.token()), std::string::npos);
    EXPECT_NE(console.find("   2. Send your token: " + session.token()), std::string::npos);
    // The acceptance of the terms reached the server.
    EXPECT_FALSE(session.server().control().get_ok("/records/disclaimers").value("records", Json::array()).empty());
    // Auto-detection's probe (client id 9999) became the main connection.
    bool probe = false;
    for (const Json& c : session.tws().control().get_ok("/connections")) probe = probe || c.value("client_id", 0) == 9999;
    EXPECT_TRUE(probe) << "no connection with client id 9999";

    EXPECT_TRUE(session.play(Millis(60000)));
    const tools::SessionReadback r = session.read_back();
    std::cout << tools::render_summary(session.scenario(), r);
    expect_session_as_planned(session.scenario(), r);
    expect_orderly_shutdown(session);
}

}  // namespace
}  // namespace tandrel::e2e
