// The demo's master session against MetaTrader 5, at a fifth of its length: the real client with
// broker "mt5", its bridge and the stand-in package, tandrel-sim-mt5 (a Pepperstone demo account,
// hedging). Every trade request the terminal received, every report, mark and notice the server
// received, and both sides' final state, as the scenario's "mt5" section expects them.
#include <string>

#include "e2e_support.h"

namespace tandrel::e2e {
namespace {

const tools::BrokerOrder& only_order(const tools::SessionReadback& readback, long long signal) {
    static const tools::BrokerOrder kNone;
    const auto it = readback.signals.find(signal);
    if (it == readback.signals.end() || it->second.orders.size() != 1) {
        ADD_FAILURE() << "signal " << signal << " has no single order";
        return kNone;
    }
    return it->second.orders.front();
}

TEST(DemoSessionMt5, EverySignalReachesTheTerminalAndTheServerAsTheScenarioSays) {
    tools::SessionOptions options = options_for(demo_scenario().for_mt5(), "demo-mt5");
    options.broker = tools::SessionBroker::mt5;
    options.mt5_package = source_dir() / "tests" / "mt5" / "stand_in";
    options.time_scale = 0.15;
    tools::TradingSession session(std::move(options));
    KeepOnFailure keep(session);
    ASSERT_NO_THROW(start_and_wait_for_poller(session));
    EXPECT_TRUE(session.play()) << "not every signal came to its expected end";

    const tools::SessionReadback readback = session.read_back();
    std::cout << tools::render_summary(session.scenario(), readback);
    expect_session_as_planned(session.scenario(), readback);

    // Closes name the ticket they close instead of opening a hedge: the partial and the full sell
    // of AAPL the ticket of signal 101, the cover the ticket of the short of signal 105.
    const long long aapl = only_order(readback, 101).order_id;
    EXPECT_EQ(only_order(readback, 101).position, 0);
    EXPECT_EQ(only_order(readback, 103).position, aapl);
    EXPECT_EQ(only_order(readback, 104).position, aapl);
    EXPECT_EQ(only_order(readback, 106).position, only_order(readback, 105).order_id);
    EXPECT_EQ(only_order(readback, 112).position, 0) << "a buy beside a long opens a ticket of its own";
    // Every deal carries the reference of the signal it executes, so the terminal itself answers
    // what became of the order for a signal.
    for (const auto& [id, trace] : readback.signals) {
        for (const auto& o : trace.orders) {
            EXPECT_EQ(o.comment.rfind("tdl-" + std::to_string(id) + "-", 0), 0u)
                << "signal " << id << ": comment \"" << o.comment << "\"";
        }
    }
    // The broker's names: SPY went to the index CFD once, despite the duplicate.
    EXPECT_EQ(readback.orders_for("US500").size(), 1u);
    EXPECT_TRUE(readback.orders_for("SPY").empty());
    ASSERT_TRUE(readback.signals.count(109));
    EXPECT_TRUE(readback.signals.at(109).marks.empty());

    expect_orderly_shutdown(session);
}

}  // namespace
}  // namespace tandrel::e2e
