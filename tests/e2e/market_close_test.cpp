// A session into the market's close: the real client against both simulators with their clocks
// at 15:55 New York (running six times faster), three positions opened by signals, then the
// end-of-day liquidation at TWS in two waves (TWS fills only half of every first-wave order, so
// the second wave has to send exactly what the first left, symbol by symbol), the account flat,
// and the daily summary asked for at the server after the close.
#include "e2e_support.h"
#include "session/market_close_check.h"

namespace tandrel::e2e {
namespace {

TEST(MarketClose, TheAccountIsLiquidatedInTwoWavesAndTheDaysSummaryIsAskedFor) {
    tools::SessionOptions options =
        options_for(tools::Scenario::load(source_dir() / "scenarios" / "close.json"), "market-close");
    tools::TradingSession session(std::move(options));
    KeepOnFailure keep(session);
    ASSERT_NO_THROW(start_and_wait_for_poller(session));
    EXPECT_TRUE(session.play(Millis(60000), Millis(1000))) << "not every signal came to its expected end";
    EXPECT_TRUE(tools::play_market_close(session, Millis(120000))) << "the daily summary did not reach the server";

    const tools::SessionReadback readback = session.read_back();
    const tools::MarketCloseReadback close = tools::read_market_close(
        session.scenario(), session.server().control(), session.tws().control(), session.token());
    std::cout << tools::render_summary(session.scenario(), readback) << tools::render_market_close(close);
    expect_session_as_planned(session.scenario(), readback);
    for (const auto& problem :
         tools::check_market_close(session.scenario(), close, readback, session.client().output()))
        ADD_FAILURE() << problem;

    // Orders per symbol: the position's whole quantity in the first wave, the half TWS left in
    // the second.
    const auto count = [&](const std::vector<tools::CloseOrder>& wave, const std::string& symbol) {
        std::vector<double> quantities;
        for (const auto& o : wave)
            if (o.symbol == symbol) quantities.push_back(o.quantity);
        return quantities;
    };
    EXPECT_EQ(count(close.first_wave, "AAPL"), std::vector<double>{26});
    EXPECT_EQ(count(close.second_wave, "AAPL"), std::vector<double>{13});
    EXPECT_EQ(count(close.first_wave, "MSFT"), std::vector<double>{18});
    EXPECT_EQ(count(close.second_wave, "MSFT"), std::vector<double>{9});
    EXPECT_EQ(count(close.first_wave, "TSLA"), std::vector<double>{16});
    EXPECT_EQ(count(close.second_wave, "TSLA"), std::vector<double>{8});
    ASSERT_EQ(close.daily_summaries.size(), 1u);
    EXPECT_EQ(close.daily_summaries[0].value("answer", Json::object()).value("status", ""), "sent");

    expect_orderly_shutdown(session);
}

}  // namespace
}  // namespace tandrel::e2e
