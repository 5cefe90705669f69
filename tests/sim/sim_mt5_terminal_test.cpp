// The simulated terminal outside trading: attachment states, the catalogue and its group
// filter, ticks that move, bars, scripted faults and the log of calls.
#include "group_pattern.h"
#include "sim_mt5_support.h"

namespace tandrel::sim::mt5::testing {
namespace {

struct StateRow {
    const char* what;
    Json terminal;
    const char* call;
    bool ok;
    int code;
};

TEST(SimMt5Terminal, TheTerminalsStateDecidesWhatAnswers) {
    const StateRow rows[] = {
        {"attached and logged in", Json::object(), "account_info", true, 1},
        {"not running: no attachment", Json{{"running", false}}, "initialize", false, -10003},
        {"not running: no answers", Json{{"running", false}}, "positions_get", false, -10004},
        {"logged out: no account", Json{{"logged_in", false}}, "account_info", false, -6},
        {"logged out: no tickets", Json{{"logged_in", false}}, "positions_get", false, -6},
        {"logged out: the catalogue still answers", Json{{"logged_in", false}}, "symbols_total", true, 1},
        {"logged out: attaching works", Json{{"logged_in", false}}, "initialize", true, 1},
    };
    for (const StateRow& row : rows) {
        SCOPED_TRACE(row.what);
        Terminal t(quiet(), Json{{"terminal", row.terminal}});
        const CallAnswer a = t.call(row.call, Json::object());
        EXPECT_EQ(row.ok, a.ok);
        EXPECT_EQ(row.code, a.last_error.first);
    }
}

TEST(SimMt5Terminal, AWrongLoginIsRefused) {
    Terminal t(quiet(), Json{{"account", {{"login", 42}}}});
    EXPECT_EQ(-6, t.call("initialize", Json{{"login", 43}}).last_error.first);
    EXPECT_TRUE(t.call("initialize", Json{{"login", 42}}).ok);
}

TEST(SimMt5Terminal, ALoginAfterADelayHappensByItself) {
    Terminal t(quiet(), Json{{"terminal", {{"login_after_ms", 1}}}});
    EXPECT_FALSE(t.call("account_info", Json::object()).ok);
    t.call("initialize", Json::object());
    t.advance_clock(1);
    EXPECT_TRUE(t.call("account_info", Json::object()).ok);
}

struct GroupRow {
    const char* group;
    const char* name;
    bool match;
};

TEST(SimMt5Terminal, GroupFilters) {
    const GroupRow rows[] = {
        {"*", "EURUSD", true},          {"EUR*", "EURUSD", true},   {"*USD*,!EUR*", "EURUSD", false},
        {"*USD*,!EUR*", "GBPUSD", true}, {"#*", "#AAPL", true},      {"*.NAS", "AAPL.NYSE", false},
        {"!*JPY*", "EURJPY", false},    {"!*JPY*", "EURUSD", true}, {"eur*", "EURUSD", true},
        {"A*L", "AAPL", true},          {"A*L", "AAPLX", false},
    };
    for (const GroupRow& row : rows) {
        EXPECT_EQ(row.match, group_matches(row.group, row.name)) << row.group << " " << row.name;
    }
    Terminal t(quiet("pepperstone"));
    EXPECT_EQ(12u, t.call("symbols_get", Json{{"group", "*.NAS"}}).result.size());
}

TEST(SimMt5Terminal, TicksMoveWithTheMarketAndAgeWhenTheyDoNot) {
    Terminal t(quiet("generic"));
    const Json before = t.call("symbol_info_tick", Json{{"symbol", "NAS100"}}).result;
    t.advance_market(5);
    const Json after = t.call("symbol_info_tick", Json{{"symbol", "NAS100"}}).result;
    EXPECT_NE(before["bid"], after["bid"]);
    EXPECT_NEAR(after["ask"].get<double>() - after["bid"].get<double>(), 1.0, 1e-9);
    const Json still = t.call("symbol_info_tick", Json{{"symbol", "TWTR"}}).result;  // a feed that does not tick
    t.set_price(Json{{"symbol", "AAPL"}, {"bid", 10.0}, {"ask", 10.02}, {"age_seconds", 600}});
    const Json stale = t.call("symbol_info_tick", Json{{"symbol", "AAPL"}}).result;
    EXPECT_NEAR(static_cast<double>(t.now_ms() / 1000 - stale["time"].get<long long>()), 600.0, 2.0);
    EXPECT_EQ(10.0, stale["bid"]);
    EXPECT_TRUE(still.is_object());
}

TEST(SimMt5Terminal, TheSameSeedGivesTheSamePrices) {
    auto path = [](std::uint64_t seed) {
        Settings s = quiet("generic");
        s.seed = seed;
        Terminal t(s);
        t.advance_market(20);
        return t.call("symbol_info_tick", Json{{"symbol", "US500"}}).result["bid"].get<double>();
    };
    EXPECT_EQ(path(7), path(7));
    EXPECT_NE(path(7), path(8));
}

TEST(SimMt5Terminal, BarsEndAtTheCurrentPriceAndReadTheSameTwice) {
    Terminal t(quiet("generic"));
    const Json args{{"symbol", "US30"}, {"timeframe", 16385}, {"start_pos", 0}, {"count", 24}};
    const Json bars = t.call("copy_rates_from_pos", args).result;
    ASSERT_EQ(24u, bars.size());
    for (std::size_t i = 1; i < bars.size(); ++i) {
        EXPECT_EQ(3600, bars[i]["time"].get<long long>() - bars[i - 1]["time"].get<long long>());
        EXPECT_EQ(bars[i - 1]["close"], bars[i]["open"]);
        EXPECT_GE(bars[i]["high"].get<double>(), bars[i]["low"].get<double>());
    }
    EXPECT_NEAR(39000.0, bars.back()["close"].get<double>(), 1.0);
    EXPECT_EQ(bars, t.call("copy_rates_from_pos", args).result);
    const Json older = t.call("copy_rates_from_pos", with(args, {{"start_pos", 4}, {"count", 2}})).result;
    EXPECT_EQ(bars[18], older[0]);
    EXPECT_FALSE(t.call("copy_rates_from_pos", Json{{"symbol", "US30"}, {"timeframe", 3}, {"start_pos", 0}, {"count", 2}}).ok);
}

TEST(SimMt5Terminal, FaultsAnswerForTheirCallsAndRunOut) {
    Terminal t(quiet(), Json{{"faults", {{{"call", "account_info"}, {"fail", {-10005, "IPC timeout"}}, {"count", 2}},
                                         {{"call", "symbol_info"}, {"symbol", "EURUSD"}, {"result", {{"name", 5}}}},
                                         {{"call", "order_send"}, {"exit", true}, {"delay_ms", 10}}}}});
    EXPECT_EQ(-10005, t.call("account_info", Json::object()).last_error.first);
    EXPECT_EQ(-10005, t.call("account_info", Json::object()).last_error.first);
    EXPECT_TRUE(t.call("account_info", Json::object()).ok);
    EXPECT_EQ("XAUUSD", t.call("symbol_info", Json{{"symbol", "XAUUSD"}}).result["name"]);
    EXPECT_EQ(5, t.call("symbol_info", Json{{"symbol", "EURUSD"}}).result["name"]);
    const CallAnswer killed = t.call("order_send", Json{{"request", deal("XAUUSD", mql::kBuy, 0.01)}});
    EXPECT_TRUE(killed.exit);
    EXPECT_EQ(10, killed.delay_ms);
    EXPECT_EQ(10009, killed.result["retcode"]);  // executed before the caller died
    const Json log = t.requests_json(0)["requests"];
    ASSERT_EQ(6u, log.size());
    EXPECT_EQ("order_send", log[5]["call"]);
    EXPECT_EQ(true, log[5]["caller_killed"]);
    EXPECT_EQ(10009, log[5]["retcode"]);
}

TEST(SimMt5Terminal, ScenarioProblemsAreReported) {
    Terminal t(quiet());
    EXPECT_NE("", t.load_scenario(Json{{"bogus", 1}}));
    EXPECT_NE("", t.load_scenario(Json{{"positions", {{{"symbol", "NOPE"}}}}}));
    EXPECT_NE("", t.load_scenario(Json{{"faults", {{{"retcode", 1}}}}}));
    EXPECT_EQ("", t.load_scenario(Json{{"profile", "xm"}, {"account", {{"currency", "EUR"}, {"margin_mode", "netting"}}}}));
    const Json account = t.call("account_info", Json::object()).result;
    EXPECT_EQ("XMGlobal-MT5", account["server"]);
    EXPECT_EQ("EUR", account["currency"]);
    EXPECT_EQ(0, account["margin_mode"]);
}

}  // namespace
}  // namespace tandrel::sim::mt5::testing
