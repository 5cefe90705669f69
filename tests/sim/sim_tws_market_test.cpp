// The simulator's market side: streaming ticks on a seeded path, live and delayed data, a feed
// that never ticks, contract details, historical bars, current time.
#include "sim_tws_support.h"

namespace tandrel::sim::tws::testing {
namespace {

// reqMktData at 193: 1, 11, reqId, contract (12 fields), deltaNeutral, generic ticks, snapshot,
// regulatory snapshot, options.
Fields req_mkt_data(int req_id, const std::string& symbol, bool snapshot = false) {
    return {"1", "11", std::to_string(req_id), "0", symbol, "STK", "", "0", "", "", "SMART", "", "USD", "", "",
            "0", "", snapshot ? "1" : "0", "0", ""};
}

Fields req_contract_details(int req_id, const std::string& symbol) {
    return {"9", "8", std::to_string(req_id), "0", symbol, "STK", "", "0", "", "", "SMART", "", "USD", "", "",
            "0", "", "", ""};
}

Fields req_history(int req_id, const std::string& symbol, const std::string& duration, const std::string& bar,
                   const std::string& end = "") {
    return {"20", std::to_string(req_id), "0", symbol, "STK", "", "0", "", "", "SMART", "", "USD", "", "", "0",
            end, bar, duration, "1", "TRADES", "1", "0", ""};
}

TEST(SimTwsMarket, LiveSubscriptionStreamsTicksAsThePathMoves) {
    SimTws sim({"--seed", "11"});
    ApiClient c(sim.port(), 1);
    c.raw.send_fields(req_mkt_data(5, "AAPL"));
    auto type = c.raw.wait_msg(58, {{2, "5"}});
    ASSERT_TRUE(type);
    EXPECT_EQ((*type)[3], "1");
    ASSERT_TRUE(c.raw.wait_msg(81, {{1, "5"}}));  // tickReqParams
    auto bid = c.raw.wait_msg(1, {{2, "5"}, {3, "1"}});
    auto ask = c.raw.wait_msg(1, {{2, "5"}, {3, "2"}});
    auto last = c.raw.wait_msg(1, {{2, "5"}, {3, "4"}});
    auto close = c.raw.wait_msg(1, {{2, "5"}, {3, "9"}});
    ASSERT_TRUE(bid && ask && last && close);
    EXPECT_EQ((*last)[4], "190");
    EXPECT_EQ((*close)[4], "188.5");
    EXPECT_LT(num((*bid)[4]), num((*ask)[4]));
    const std::size_t before = c.raw.all(1).size();
    sim.post("/market/advance", {{"steps", 3}});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.raw.wait_msg(1, {{2, "5"}, {3, "4"}}));
    EXPECT_GE(c.raw.all(1).size(), before + 9);
    // After cancelMktData nothing more arrives for that request.
    c.raw.send_fields({"2", "1", "5"});
    c.raw.send_fields({"49", "1"});
    ASSERT_TRUE(c.raw.wait_msg(49));
    const std::size_t after_cancel = c.raw.all(1).size();
    sim.post("/market/advance", {{"steps", 2}});
    c.raw.send_fields({"49", "1"});
    ASSERT_TRUE(c.raw.wait_msg(49));
    EXPECT_EQ(c.raw.all(1).size(), after_cancel);
}

TEST(SimTwsMarket, TheSameSeedGivesTheSamePath) {
    auto path = [](const std::string& seed) {
        SimTws sim({"--seed", seed});
        sim.post("/market/advance", {{"steps", 25}});
        std::vector<double> lasts;
        for (const auto& q : sim.get("/market")) lasts.push_back(q["last"]);
        return lasts;
    };
    const auto a = path("3");
    EXPECT_EQ(a, path("3"));
    EXPECT_NE(a, path("4"));
}

TEST(SimTwsMarket, DelayedOnlySymbolNeedsMarketDataType3) {
    SimTws sim;
    ApiClient c(sim.port(), 1);
    c.raw.send_fields(req_mkt_data(1, "IWM"));
    auto refused = c.raw.wait_msg(4, {{2, "1"}, {3, "354"}});
    ASSERT_TRUE(refused);
    c.raw.send_fields({"59", "1", "3"});
    c.raw.send_fields(req_mkt_data(2, "IWM"));
    auto type = c.raw.wait_msg(58, {{2, "2"}});
    ASSERT_TRUE(type);
    EXPECT_EQ((*type)[3], "3");
    ASSERT_TRUE(c.raw.wait_msg(1, {{2, "2"}, {3, "68"}}));  // delayed last
    EXPECT_TRUE(c.raw.wait_msg(1, {{2, "2"}, {3, "75"}}));  // delayed close
    // A symbol with live data stays live when delayed data is asked for.
    c.raw.send_fields(req_mkt_data(3, "MSFT"));
    auto live = c.raw.wait_msg(58, {{2, "3"}});
    ASSERT_TRUE(live);
    EXPECT_EQ((*live)[3], "1");
    ASSERT_TRUE(c.raw.wait_msg(1, {{2, "3"}, {3, "4"}}));
}

TEST(SimTwsMarket, SymbolThatNeverTicksSendsNoTick) {
    SimTws sim;
    ApiClient c(sim.port(), 1);
    c.raw.send_fields(req_mkt_data(4, "ZVZZT"));
    ASSERT_TRUE(c.raw.wait_msg(58, {{2, "4"}}));
    sim.post("/market/advance", {{"steps", 5}});
    c.raw.send_fields({"49", "1"});
    ASSERT_TRUE(c.raw.wait_msg(49));
    EXPECT_TRUE(c.raw.all(1).empty());
    EXPECT_TRUE(c.raw.all(2).empty());
}

TEST(SimTwsMarket, SnapshotEndsWithTickSnapshotEnd) {
    SimTws sim;
    ApiClient c(sim.port(), 1);
    c.raw.send_fields(req_mkt_data(8, "SPY", true));
    ASSERT_TRUE(c.raw.wait_msg(1, {{2, "8"}, {3, "4"}}));
    ASSERT_TRUE(c.raw.wait_msg(57, {{2, "8"}}));
    const std::size_t n = c.raw.all(1).size();
    sim.post("/market/advance", {{"steps", 2}});
    c.raw.send_fields({"49", "1"});
    ASSERT_TRUE(c.raw.wait_msg(49));
    EXPECT_EQ(c.raw.all(1).size(), n);
}

TEST(SimTwsMarket, ContractDetailsForKnownAndUnknownSymbols) {
    SimTws sim;
    ApiClient c(sim.port(), 1);
    c.raw.send_fields(req_contract_details(21, "AAPL"));
    auto details = c.raw.wait_msg(10, {{1, "21"}});
    ASSERT_TRUE(details);
    EXPECT_EQ((*details)[2], "AAPL");
    EXPECT_EQ((*details)[13], "265598");  // conId after symbol..tradingClass at 193
    ASSERT_TRUE(c.raw.wait_msg(52, {{2, "21"}}));
    c.raw.send_fields(req_contract_details(22, "NOSUCH"));
    auto err = c.raw.wait_msg(4, {{2, "22"}, {3, "200"}});
    ASSERT_TRUE(err);
    EXPECT_EQ((*err)[4], "No security definition has been found for the request");
    EXPECT_TRUE(c.raw.all(52).size() == 1);
}

struct BarCase {
    std::string bar_size;
    std::string duration;
    std::size_t min_bars;
    std::size_t max_bars;
};
void PrintTo(const BarCase& c, std::ostream* os) { *os << c.bar_size << " / " << c.duration; }

class HistoricalBars : public ::testing::TestWithParam<BarCase> {};

TEST_P(HistoricalBars, BarSizesOfTheAdapterGiveBarsEndingAtTheCurrentPrice) {
    const BarCase& b = GetParam();
    SimTws sim;
    ApiClient c(sim.port(), 1);
    c.raw.send_fields(req_history(31, "AAPL", b.duration, b.bar_size));
    auto h = c.raw.wait_msg(17, {{1, "31"}});
    ASSERT_TRUE(h);
    const Fields& f = *h;
    const std::size_t count = std::stoul(f[4]);
    EXPECT_GE(count, b.min_bars);
    EXPECT_LE(count, b.max_bars);
    ASSERT_EQ(f.size(), 5 + count * 8);
    // The newest bar closes at the current last price; every bar is consistent.
    EXPECT_EQ(num(f[5 + (count - 1) * 8 + 4]), 190.0);
    for (std::size_t i = 0; i < count; ++i) {
        const double open = num(f[5 + i * 8 + 1]), high = num(f[5 + i * 8 + 2]), low = num(f[5 + i * 8 + 3]),
                     close = num(f[5 + i * 8 + 4]);
        EXPECT_LE(low, std::min(open, close));
        EXPECT_GE(high, std::max(open, close));
    }
    if (b.bar_size == "1 day") EXPECT_EQ(f[5].size(), 8u);  // "yyyymmdd"
    else EXPECT_NE(f[5].find(" US/Eastern"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Sizes, HistoricalBars,
                         ::testing::Values(BarCase{"1 min", "1 D", 1, 390}, BarCase{"5 mins", "2 D", 79, 156},
                                           BarCase{"15 mins", "5 D", 105, 130}, BarCase{"30 mins", "10 D", 118, 130},
                                           BarCase{"1 hour", "1 M", 141, 147}, BarCase{"4 hours", "1 M", 41, 42},
                                           BarCase{"1 day", "1 Y", 252, 252}));

TEST(SimTwsMarket, HistoryErrors) {
    SimTws sim;
    ApiClient c(sim.port(), 1);
    c.raw.send_fields(req_history(1, "NOSUCH", "1 D", "5 mins"));
    EXPECT_TRUE(c.raw.wait_msg(4, {{2, "1"}, {3, "200"}}));
    c.raw.send_fields(req_history(2, "AAPL", "1 D", "7 mins"));
    EXPECT_TRUE(c.raw.wait_msg(4, {{2, "2"}, {3, "321"}}));
    c.raw.send_fields(req_history(3, "AAPL", "forever", "5 mins"));
    EXPECT_TRUE(c.raw.wait_msg(4, {{2, "3"}, {3, "321"}}));
    c.raw.send_fields(req_history(4, "AAPL", "1 D", "5 mins", "not a date"));
    EXPECT_TRUE(c.raw.wait_msg(4, {{2, "4"}, {3, "321"}}));
    sim.post("/faults/history-no-data", {{"symbol", "AAPL"}});
    c.raw.send_fields(req_history(5, "AAPL", "1 D", "5 mins"));
    EXPECT_TRUE(c.raw.wait_msg(4, {{2, "5"}, {3, "162"}}));
    // An explicit end in the past gives bars ending before it.
    c.raw.send_fields(req_history(6, "MSFT", "2 D", "1 hour", "20240105 16:00:00 US/Eastern"));
    auto h = c.raw.wait_msg(17, {{1, "6"}});
    ASSERT_TRUE(h);
    EXPECT_EQ((*h)[4], "14");
    EXPECT_EQ((*h)[5], "20240104 09:30:00 US/Eastern");
}

TEST(SimTwsMarket, CurrentTimeIsNow) {
    // "Now" is the simulator's clock: the machine's time unless a start is given or, outside
    // regular hours, the next trading morning.
    SimTws sim({"--clock-start", "2026-12-21T10:00:00-05:00"});
    ApiClient c(sim.port(), 1);
    c.raw.send_fields({"49", "1"});
    auto t = c.raw.wait_msg(49);
    ASSERT_TRUE(t);
    EXPECT_NEAR(static_cast<double>(std::stoll((*t)[2])), 1797865200.0, 5.0);  // 2026-12-21T15:00:00Z
    const long long clock = sim.get("/clock")["unix"];
    EXPECT_NEAR(static_cast<double>(std::stoll((*t)[2])), static_cast<double>(clock), 5.0);
}

}  // namespace
}  // namespace tandrel::sim::tws::testing
