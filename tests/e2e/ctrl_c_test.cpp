// Ctrl+C at the places a user presses it: during the start-up, during a connect that TWS never
// answers (there also the console's input closing), during the poller's run on the main thread,
// and at the start menu. Each time the exact lines and exit status 0.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "e2e_support.h"

namespace tandrel::e2e {
namespace {

tools::Scenario quiet_session() { return scenario_with(Json::array()); }

TEST(CtrlC, DuringTheStartUpTheClientSaysInterruptedAndEndsWithoutConnecting) {
    tools::TradingSession session(options_for(quiet_session(), "ctrl-c-start"));
    KeepOnFailure keep(session);
    ASSERT_NO_THROW(session.start_simulators());
    // The registration's answer takes 8 s (its time-out is 10 s), so Ctrl+C lands in the middle
    // of the call: the call ends at once instead of waiting for the answer.
    session.server().control().post_ok(
        "/faults", Json{{"endpoint", "/api/register_client"}, {"kind", "delay"}, {"delay_ms", 8000}});
    ASSERT_NO_THROW(session.start_client());
    tools::ChildProcess& client = session.client();
    const auto at = client.wait_for("[SIGNAL] Registering with server...\n", Millis(90000));
    ASSERT_TRUE(at.has_value()) << client.output();
    ::usleep(300000);  // the call is on its way (another process)
    const auto interrupted = std::chrono::steady_clock::now();
    client.send_signal(SIGINT);
    const auto status = client.wait_exit(Millis(20000));
    const auto took = std::chrono::steady_clock::now() - interrupted;
    ASSERT_TRUE(status.has_value()) << "the client did not end after Ctrl+C";
    EXPECT_EQ(*status, 0);
    EXPECT_LT(took, std::chrono::seconds(3))
        << "honoured only after " << std::chrono::duration_cast<Millis>(took).count() << " ms";
    const std::string after = client.output().substr(*at);
    EXPECT_NE(after.find("\n\n[WARN] Interrupted by user\n"), std::string::npos) << after;
    EXPECT_EQ(nonempty_lines(after), std::vector<std::string>{"[WARN] Interrupted by user"}) << after;
    // Nothing was connected and no session was started.
    EXPECT_TRUE(session.tws().control().get_ok("/connections").empty());
    EXPECT_TRUE(session.server().control().get_ok("/records/sessions").value("records", Json::array()).empty());
}

// TWS accepts the connection and never answers the API handshake: Ctrl+C, or the console's
// input closing, ends the connect at once (not after its 30 s time-out) and the client leaves
// as during any start-up.
TEST(CtrlC, DuringAConnectThatTwsNeverAnswersTheClientEndsAtOnce) {
    const struct {
        const char* name;
        std::function<void(tools::ChildProcess&)> interrupt;
    } ways[] = {
        {"ctrl-c-stalled-connect", [](tools::ChildProcess& client) { client.send_signal(SIGINT); }},
        {"eof-stalled-connect", [](tools::ChildProcess& client) { client.close_input(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        tools::TradingSession session(options_for(quiet_session(), way.name));
        KeepOnFailure keep(session);
        ASSERT_NO_THROW(session.start_simulators());
        session.tws().control().post_ok("/faults/stall", Json{{"enabled", true}});
        ASSERT_NO_THROW(session.start_client());
        tools::ChildProcess& client = session.client();
        const auto at = client.wait_for("[CONNECT] Connecting to broker...\n", Millis(90000));
        ASSERT_TRUE(at.has_value()) << client.output();
        bool in_handshake = false;
        for (int attempt = 0; attempt < 300 && !in_handshake; ++attempt) {
            for (const Json& c : session.tws().control().get_ok("/connections")) {
                in_handshake = in_handshake || c.value("state", "") == "handshake";
            }
            if (!in_handshake) ::usleep(50000);  // waiting on another process
        }
        ASSERT_TRUE(in_handshake) << "the client never opened its TWS connection";

        const auto interrupted = std::chrono::steady_clock::now();
        way.interrupt(client);
        const auto status = client.wait_exit(Millis(20000));
        const auto took = std::chrono::steady_clock::now() - interrupted;
        ASSERT_TRUE(status.has_value()) << "the client did not end";
        EXPECT_EQ(*status, 0);
        EXPECT_LT(took, std::chrono::seconds(3))
            << "honoured only after " << std::chrono::duration_cast<Millis>(took).count() << " ms";
        const std::string after = client.output().substr(*at);
        EXPECT_NE(after.find("\n\n[WARN] Interrupted by user\n"), std::string::npos) << after;
        EXPECT_EQ(after.find("[ERROR]"), std::string::npos) << after;
        EXPECT_TRUE(
            session.server().control().get_ok("/records/sessions").value("records", Json::array()).empty());
    }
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
