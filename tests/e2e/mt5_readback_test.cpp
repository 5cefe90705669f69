// The session driver's MetaTrader 5 side without the client: what it reads back from a real
// tandrel-sim-mt5 after trade requests sent to the terminal's port the way the stand-in package
// sends them, and how a scenario becomes its MT5 form.
#include <fstream>

#include <fmt/format.h>

#include "e2e_support.h"
#include "session/mt5_readback.h"

namespace tandrel::e2e {
namespace {

constexpr int kDeal = 1, kPending = 5;
constexpr int kBuy = 0, kSell = 1, kBuyLimit = 2;
constexpr int kFillFok = 0;

class Mt5Terminal {
public:
    explicit Mt5Terminal(const Json& scenario) : folder_("tandrel-e2e-mt5-readback-", {}) {
        const auto file = folder_.base() / "mt5-scenario.json";
        std::ofstream(file) << scenario.dump();
        tools::SimMt5Options options;
        options.bin_dir = bin_dir();
        options.scenario = file;
        options.log_file = folder_.base() / "sim-mt5.log";
        sim_ = std::make_unique<tools::SimMt5>(options);
        terminal_ = std::make_unique<tools::JsonHttp>("127.0.0.1", sim_->port());
    }

    // order_send as the stand-in package calls it; the trade answer.
    Json send(Json request) const {
        request["magic"] = 234000;
        request["deviation"] = 20;
        request["type_time"] = 0;
        return terminal_->post_ok("/terminal/order_send", Json{{"args", {{"request", request}}}}).value("result", Json());
    }
    const tools::JsonHttp& control() const { return sim_->control(); }

private:
    tools::ClientFolder folder_;
    std::unique_ptr<tools::SimMt5> sim_;
    std::unique_ptr<tools::JsonHttp> terminal_;
};

Json deal(const std::string& symbol, int type, double volume, long long position = 0) {
    Json r{{"action", kDeal}, {"symbol", symbol}, {"type", type}, {"volume", volume}, {"type_filling", kFillFok},
           {"comment", "tdl-1-1"}};
    if (position) r["position"] = position;
    return r;
}

TEST(Mt5Readback, EveryTradeRequestInOrderWithItsDealAndTheTicketsGroupedAsTheAdapterGroupsThem) {
    Mt5Terminal mt5(Json::parse(R"({"settings": {"profile": "pepperstone", "tick_ms": 0},
        "account": {"balance": 100000.0, "margin_mode": "hedging"},
        "prices": [{"symbol": "AAPL.NAS", "bid": 189.99, "ask": 190.01},
                   {"symbol": "MSFT.NAS", "bid": 409.99, "ask": 410.01}]})"));

    struct Step {
        const char* what;
        Json request;
        std::optional<Json> price_before;  // a POST /prices form applied first
        std::string type, action, status, outcome;
        double filled = 0, fill_price = 0;
    };
    std::vector<Step> steps = {
        {"a buy opens a ticket at the ask", deal("AAPL.NAS", kBuy, 3), std::nullopt, "MKT", "BUY", "Filled", "", 3, 190.01},
        {"a second buy at a higher ask opens another ticket", deal("AAPL.NAS", kBuy, 2),
         Json{{"symbol", "AAPL.NAS"}, {"mid", 200.0}}, "MKT", "BUY", "Filled", "", 2, 200.01},
        {"a volume off the step is refused", deal("AAPL.NAS", kBuy, 0.5), std::nullopt, "MKT", "BUY", "",
         "refused, retcode 10014", 0, 0},
        {"a pending buy limit is placed, not filled",
         Json{{"action", kPending}, {"symbol", "MSFT.NAS"}, {"type", kBuyLimit}, {"volume", 1.0}, {"price", 300.0},
              {"type_filling", kFillFok}},
         std::nullopt, "LMT", "BUY", "Placed", "", 0, 0},
        {"a sell opens a short ticket at the bid", deal("MSFT.NAS", kSell, 2), std::nullopt, "MKT", "SELL", "Filled", "",
         2, 409.99},
        {"a buy of the same symbol on a hedging account opens a long beside it", deal("MSFT.NAS", kBuy, 1),
         std::nullopt, "MKT", "BUY", "Filled", "", 1, 410.01},
    };
    std::vector<Json> answers;
    for (const Step& s : steps) {
        if (s.price_before) mt5.control().post_ok("/prices", *s.price_before);
        answers.push_back(mt5.send(s.request));
    }
    // One lot of the first AAPL ticket closed: a sell naming that ticket, at the bid of 200.
    const long long first_ticket = answers[0].value("order", 0LL);
    ASSERT_NE(first_ticket, 0);
    answers.push_back(mt5.send(deal("AAPL.NAS", kSell, 1, first_ticket)));
    steps.push_back({"a sell naming a ticket closes part of it", deal("AAPL.NAS", kSell, 1, first_ticket), std::nullopt,
                     "MKT", "SELL", "Filled", "", 1, 199.99});

    const tools::BrokerReadback side = tools::read_mt5_side(mt5.control());
    ASSERT_EQ(side.orders.size(), steps.size());
    long long last_time = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].what);
        const tools::BrokerOrder& o = side.orders[i];
        EXPECT_TRUE(o.mt5);
        EXPECT_EQ(o.type, steps[i].type);
        EXPECT_EQ(o.action, steps[i].action);
        EXPECT_EQ(o.status, steps[i].status);
        EXPECT_EQ(o.outcome, steps[i].outcome);
        EXPECT_DOUBLE_EQ(o.quantity, steps[i].request["volume"].get<double>());
        EXPECT_NEAR(o.filled, steps[i].filled, 1e-9);
        EXPECT_NEAR(o.avg_fill_price, steps[i].fill_price, 1e-6);
        if (o.status == "Filled") {
            EXPECT_EQ(o.order_id, answers[i].value("order", -1LL)) << "the deal of another request";
        }
        EXPECT_GE(o.time_ms, last_time);
        last_time = o.time_ms;
    }
    EXPECT_EQ(side.orders[2].order_id, 0) << "a refused request made no deal";
    ASSERT_TRUE(side.orders[3].limit_price.has_value());
    EXPECT_DOUBLE_EQ(*side.orders[3].limit_price, 300.0);
    EXPECT_EQ(side.orders.back().position, first_ticket);
    EXPECT_EQ(side.orders.back().reference, "tdl-1-1");

    // AAPL: 2 left of the first ticket at 190.01 and 2 at 200.01; MSFT: a short and a long.
    ASSERT_EQ(side.positions.size(), 3u);
    EXPECT_EQ(side.positions[0].symbol, "AAPL.NAS");
    EXPECT_DOUBLE_EQ(side.positions[0].quantity, 4);
    EXPECT_NEAR(side.positions[0].price, 195.01, 1e-6);
    EXPECT_EQ(side.positions[1].symbol, "MSFT.NAS");
    EXPECT_DOUBLE_EQ(side.positions[1].quantity, -2);
    EXPECT_NEAR(side.positions[1].price, 409.99, 1e-6);
    EXPECT_EQ(side.positions[2].symbol, "MSFT.NAS");
    EXPECT_DOUBLE_EQ(side.positions[2].quantity, 1);

    // The closed lot lost its spread and the move: bought at 190.01, sold at 199.99.
    EXPECT_EQ(side.venue, "MT5");
    EXPECT_EQ(side.account, "5001234");
    EXPECT_NEAR(side.cash, 100000.0 + 9.98, 1e-6);
    const Json account = mt5.control().get_ok("/state")["account"];
    EXPECT_DOUBLE_EQ(side.net_liquidation, account["equity"].get<double>());
    EXPECT_NE(side.net_liquidation, side.cash) << "the open tickets' floating profit is in the equity";
}

TEST(Mt5Readback, TheSummaryNamesTheTerminalAndItsTickets) {
    Mt5Terminal mt5(Json::parse(R"({"settings": {"profile": "pepperstone", "tick_ms": 0}})"));
    const Json opened = mt5.send(deal("AAPL.NAS", kBuy, 2));
    mt5.send(deal("AAPL.NAS", kSell, 2, opened.value("order", 0LL)));
    tools::Scenario scenario = scenario_with(Json::array());
    tools::SessionReadback readback;
    const tools::BrokerReadback side = tools::read_mt5_side(mt5.control());
    readback.orders = readback.unattributed_orders = side.orders;
    readback.venue = side.venue;
    readback.account = side.account;
    readback.net_liquidation_name = side.net_liquidation_name;
    readback.cash_name = side.cash_name;
    const std::string summary = tools::render_summary(scenario, readback);
    EXPECT_NE(summary.find("broker (MT5 5001234)"), std::string::npos) << summary;
    EXPECT_NE(summary.find(fmt::format("SELL 2 AAPL.NAS MKT -> Filled 2 @ 189.99   (order {}, closes ticket {})",
                                       side.orders[1].order_id, opened.value("order", 0LL))),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("equity $"), std::string::npos) << summary;
    EXPECT_NE(summary.find("2 order(s) at MT5"), std::string::npos) << summary;
    // An order no report follows is a difference the check names.
    const auto problems = tools::check_session(scenario, readback);
    EXPECT_EQ(problems.size(), 2u);
}

TEST(Mt5Scenario, TheDemoAgainstMt5KeepsTheMasterSessionAndTakesTheTerminalsExpectations) {
    const tools::Scenario ibkr = demo_scenario();
    const tools::Scenario mt5 = ibkr.for_mt5();
    ASSERT_EQ(mt5.signals.size(), ibkr.signals.size());
    for (std::size_t i = 0; i < ibkr.signals.size(); ++i) {
        SCOPED_TRACE(ibkr.signals[i].label);
        EXPECT_EQ(mt5.signals[i].signal, ibkr.signals[i].signal) << "the master sends the same signals";
        EXPECT_EQ(mt5.signals[i].at, ibkr.signals[i].at);
    }
    // The limit order is a market deal on the terminal; its report is unchanged.
    const Json& limit = mt5.original(107)->expect;
    EXPECT_EQ(limit["orders"][0]["type"], "MKT");
    EXPECT_FALSE(limit["orders"][0].contains("limit_price"));
    EXPECT_EQ(limit["report"], ibkr.original(107)->expect["report"]);
    EXPECT_EQ(mt5.original(101)->expect, ibkr.original(101)->expect);
    // SPY is the US500 index CFD at ten times SPY's price: sized at the CFD's own price, 3 % of
    // the capital buys less than one lot, so the signal buys nothing.
    EXPECT_EQ(mt5.original(110)->expect["orders"], Json::array());
    EXPECT_EQ(mt5.final["positions"], Json::parse(R"({"MSFT.NAS": 20, "NVDA.NAS": 10})"));
    Json server_without_spy = ibkr.final["server_positions"];
    server_without_spy.erase("SPY");
    EXPECT_EQ(mt5.final["server_positions"], server_without_spy) << "the server sees the master's tickers";
    // The master's prices land on the broker's symbols as mids.
    ASSERT_FALSE(mt5.prices.empty());
    EXPECT_EQ(mt5.prices[0].prices, Json::parse(R"([{"symbol": "AAPL.NAS", "mid": 194.0}])"));
    EXPECT_EQ(mt5.mt5_simulator()["settings"]["profile"], "pepperstone");
}

TEST(Mt5Scenario, WhatTheTerminalsSessionCannotPlayIsRefusedBeforeAnythingStarts) {
    const Json base = Json::parse(R"({"timeline": [
        {"at": 1, "signal": {"id": 1, "action": "BUY", "symbol": "AAPL"}, "expect": {"orders": []}},
        {"at": 2, "prices": [{"symbol": "AAPL", "last": 191.0}]}],
      "mt5": {"symbols": {"AAPL": "#AAPL"}}})");
    struct Case {
        const char* what;
        Json patch;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no mt5 section", Json::parse(R"({"mt5": null})"), "no \"mt5\" section"},
        {"a patch of a signal the timeline lacks", Json::parse(R"({"mt5": {"expect": {"2": {"orders": []}}}})"),
         "patches an unknown signal: 2"},
        {"a patch keyed by no id", Json::parse(R"({"mt5": {"expect": {"one": {"orders": []}}}})"),
         "patches an unknown signal: one"},
        {"a session into the close", Json::parse(R"({"market_close": {"waves": 2}})"), "runs against TWS only"},
        {"a clock faster than real time", Json::parse(R"({"clock": {"speed": 10}})"), "clock speed must be 1"},
        {"a price move without a last price",
         Json::parse(R"({"timeline": [{"at": 2, "prices": [{"symbol": "AAPL", "close": 1}]}]})"), "\"symbol\" and \"last\""},
        {"final holdings that are not an object", Json::parse(R"({"mt5": {"final": [1]}})"), "\"final\" is an object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json doc = base;
        doc.merge_patch(c.patch);
        try {
            tools::Scenario::parse(doc).for_mt5();
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    // The same scenario without a fault plays: its price move goes to the broker's symbol.
    const tools::Scenario ok = tools::Scenario::parse(base).for_mt5();
    EXPECT_EQ(ok.prices[0].prices, Json::parse(R"([{"symbol": "#AAPL", "mid": 191.0}])"));
}

}  // namespace
}  // namespace tandrel::e2e
