// Ctrl+C at the three places a user presses it: during the start-up, during the poller's run on
// the main thread, and at the start menu. Each time the exact lines and exit status 0.
#include <signal.h>

#include "e2e_support.h"

namespace tandrel::e2e {
namespace {

tools::Scenario quiet_session() { return scenario_with(Json::array()); }

TEST(CtrlC, DuringTheStartUpTheClientSaysInterruptedAndEndsWithoutConnecting) {
    tools::TradingSession session(options_for(quiet_session(), "ctrl-c-start"));
    KeepOnFailure keep(session);
    ASSERT_NO_THROW(session.start_simulators());
    // The registration takes a while, so Ctrl+C lands in the middle of the start-up.
    session.server().control().post_ok(
        "/faults", Json{{"endpoint", "/api/register_client"}, {"kind", "delay"}, {"delay_ms", 3000}});
    ASSERT_NO_THROW(session.start_client());
    tools::ChildProcess& client = session.client();
    const auto at = client.wait_for("[SIGNAL] Registering with server...\n", Millis(90000));
    ASSERT_TRUE(at.has_value()) << client.output();
    client.send_signal(SIGINT);
    const auto status = client.wait_exit(Millis(20000));
    ASSERT_TRUE(status.has_value()) << "the client did not end after Ctrl+C";
    EXPECT_EQ(*status, 0);
    const std::string after = client.output().substr(*at);
    EXPECT_NE(after.find("\n\n[WARN] Interrupted by user\n"), std::string::npos) << after;
    EXPECT_EQ(nonempty_lines(after), std::vector<std::string>{"[WARN] Interrupted by user"}) << after;
    // Nothing was connected and no session was started.
    EXPECT_TRUE(session.tws().control().get_ok("/connections").empty());
    EXPECT_TRUE(session.server().control().get_ok("/records/sessions").value("records", Json::array()).empty());
}

TEST(CtrlC, DuringTheSynchronousPollerRunTheClientShutsDownInOrder) {
    tools::TradingSession session(options_for(quiet_session(), "ctrl-c-poller"));
    KeepOnFailure keep(session);
    ASSERT_NO_THROW(start_and_wait_for_poller(session));
    const std::string console = session.client().output();
    EXPECT_NE(console.find("[SIGNAL] Signal Poller ACTIVE (SYNC MODE) - v2.50\n"), std::string::npos) << console;
    EXPECT_NE(console.find("   (Press Ctrl+C to stop)\n"), std::string::npos);
    expect_orderly_shutdown(session);
}

TEST(CtrlC, AtTheStartMenuTheClientLeavesWithStatusZero) {
    tools::TradingSession session(options_for(quiet_session(), "ctrl-c-menu"));
    KeepOnFailure keep(session);
    ASSERT_NO_THROW(session.start_simulators());
    tools::ChildProcess& client = session.launch_client();
    const auto at = client.wait_for("Opcion (1-4): ", Millis(90000));
    ASSERT_TRUE(at.has_value()) << client.output();
    // The menu shows the configuration the client loaded.
    const std::string console = client.output();
    EXPECT_NE(console.find("[STATS] Configuracion actual:\n   Mercado: NASDAQ\n   Broker:  ibkr\n"), std::string::npos)
        << console;
    client.send_signal(SIGINT);
    const auto status = client.wait_exit(Millis(20000));
    ASSERT_TRUE(status.has_value()) << "the client did not end after Ctrl+C";
    EXPECT_EQ(*status, 0);
    const std::string after = client.output().substr(*at);
    EXPECT_EQ(after.rfind("\n\n[WARN] Saliendo...\n", 0), 0u) << "[" << after << "]";
    EXPECT_EQ(nonempty_lines(after), std::vector<std::string>{"[WARN] Saliendo..."}) << after;
    EXPECT_TRUE(session.tws().control().get_ok("/connections").empty()) << "the client reached TWS from the menu";
}

}  // namespace
}  // namespace tandrel::e2e
