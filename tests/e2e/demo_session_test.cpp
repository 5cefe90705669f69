// The demo's master session, signal by signal, at a fifth of its length: every order TWS
// received, every report, mark and notice the server received, and both sides' final state.
#include "e2e_support.h"

namespace tandrel::e2e {
namespace {

TEST(DemoSession, EverySignalReachesTheBrokerAndTheServerAsTheScenarioSays) {
    tools::SessionOptions options = options_for(demo_scenario(), "demo");
    options.time_scale = 0.15;
    tools::TradingSession session(std::move(options));
    KeepOnFailure keep(session);
    ASSERT_NO_THROW(start_and_wait_for_poller(session));
    EXPECT_TRUE(session.play()) << "not every signal came to its expected end";

    const tools::SessionReadback readback = session.read_back();
    std::cout << tools::render_summary(session.scenario(), readback);
    expect_session_as_planned(session.scenario(), readback);

    // The duplicate never reached the broker: one report and one order for signal 110, and the
    // client says why it skipped the second copy.
    ASSERT_TRUE(readback.signals.count(110));
    EXPECT_EQ(readback.signals.at(110).reports.size(), 1u);
    EXPECT_EQ(readback.orders_for("SPY").size(), 1u);
    EXPECT_NE(session.client().output(tools::Stream::err).find("[SKIP] Senal 110 ya procesada (cache local)"),
              std::string::npos);
    // The refused signal was reported once and then left to the client's cache, not marked.
    ASSERT_TRUE(readback.signals.count(109));
    EXPECT_TRUE(readback.signals.at(109).marks.empty());

    expect_orderly_shutdown(session);
}

}  // namespace
}  // namespace tandrel::e2e
