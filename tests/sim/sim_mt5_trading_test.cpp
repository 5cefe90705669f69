// The simulated trade server's answers: the return code of each failing check, hedging and
// netting tickets, deals and their profit, pending orders.
#include <cmath>

#include "sim_mt5_support.h"

namespace tandrel::sim::mt5::testing {
namespace {

struct CodeRow {
    const char* what;
    const char* profile;
    Json scenario;
    Json request;
    int retcode;
};

TEST(SimMt5Trading, EachCheckAnswersWithTheServersCode) {
    const Json buy_aapl = deal("AAPL.NAS", mql::kBuy, 1);
    const CodeRow rows[] = {
        {"a plain market deal", "pepperstone", {}, buy_aapl, 10009},
        {"an unknown symbol", "pepperstone", {}, deal("NOPE", mql::kBuy, 1), 10013},
        {"an unknown action", "pepperstone", {}, with(buy_aapl, {{"action", 42}}), 10013},
        {"an unknown order type", "pepperstone", {}, with(buy_aapl, {{"type", 9}}), 10035},
        {"volume off the step", "pepperstone", {}, deal("AAPL.NAS", mql::kBuy, 1.5), 10014},
        {"volume zero", "pepperstone", {}, deal("AAPL.NAS", mql::kBuy, 0), 10014},
        {"an unsupported filling mode", "pepperstone", {}, deal("AAPL.NAS", mql::kBuy, 1, mql::kFillIoc), 10030},
        {"BOC on a deal", "pepperstone", {}, deal("AAPL.NAS", mql::kBuy, 1, mql::kFillBoc), 10030},
        {"a stop loss above the bid of a buy", "pepperstone", {}, with(buy_aapl, {{"sl", 500.0}}), 10016},
        {"a take profit below the bid of a buy", "pepperstone", {}, with(buy_aapl, {{"tp", 1.0}}), 10016},
        {"sane stops", "pepperstone", {}, with(buy_aapl, {{"sl", 150.0}, {"tp", 250.0}}), 10009},
        {"a closed session", "pepperstone", Json{{"symbols", {{{"name", "AAPL.NAS"}, {"session_open", false}}}}}, buy_aapl, 10018},
        {"no quotes", "pepperstone", Json{{"symbols", {{{"name", "AAPL.NAS"}, {"bid", 0.0}, {"ask", 0.0}}}}}, buy_aapl, 10021},
        {"not enough money", "pepperstone", Json{{"account", {{"balance", 0.1}}}}, buy_aapl, 10019},
        {"trading disabled on the account", "pepperstone", Json{{"account", {{"trade_allowed", false}}}}, buy_aapl, 10017},
        {"algo trading off in the terminal", "pepperstone", Json{{"terminal", {{"algo_trading", false}}}}, buy_aapl, 10027},
        {"no account logged in", "pepperstone", Json{{"terminal", {{"logged_in", false}}}}, buy_aapl, 10031},
        {"opening on a close-only symbol", "pepperstone", {}, deal("GME.NAS", mql::kBuy, 1), 10044},
        {"a disabled symbol", "pepperstone", {}, deal("TWTR.NAS", mql::kBuy, 1), 10017},
        {"closing an unknown ticket", "pepperstone", {}, with(deal("AAPL.NAS", mql::kSell, 1), {{"position", 77}}), 10036},
        {"a scripted requote", "pepperstone", Json{{"faults", {{{"call", "order_send"}, {"retcode", 10004}}}}}, buy_aapl, 10004},
        {"a requote on instant execution", "metaquotes", {}, with(deal("EURUSD", mql::kBuy, 0.1), {{"price", 1.0}}), 10004},
        {"instant execution within the deviation", "metaquotes", {}, deal("EURUSD", mql::kBuy, 0.1), 10009},
        {"RETURN on exchange execution", "metaquotes", {}, deal("AAPL", mql::kBuy, 1, mql::kFillReturn), 10009},
    };
    for (const CodeRow& row : rows) {
        SCOPED_TRACE(row.what);
        Json scenario = row.scenario.is_object() ? row.scenario : Json::object();
        scenario["profile"] = row.profile;
        Terminal t(quiet(), scenario);
        EXPECT_EQ(row.retcode, send(t, row.request));
        EXPECT_EQ(row.retcode == 10009 ? 1u : 0u, positions(t).size());
    }
}

TEST(SimMt5Trading, TooManyRequestsWithinOneSecond) {
    Settings s = quiet("pepperstone");
    s.max_orders_per_second = 2;
    Terminal t(s);
    EXPECT_EQ(10009, send(t, deal("AAPL.NAS", mql::kBuy, 1)));
    EXPECT_EQ(10009, send(t, deal("AAPL.NAS", mql::kBuy, 1)));
    EXPECT_EQ(10024, send(t, deal("AAPL.NAS", mql::kBuy, 1)));
}

TEST(SimMt5Trading, CloseOnlySymbolsStillClose) {
    Terminal t(quiet("pepperstone"), Json{{"positions", {{{"symbol", "GME.NAS"}, {"type", "buy"}, {"volume", 3}}}}});
    const long long ticket = positions(t)[0]["ticket"];
    EXPECT_EQ(10038, send(t, with(deal("GME.NAS", mql::kSell, 4), {{"position", ticket}})));
    EXPECT_EQ(10009, send(t, with(deal("GME.NAS", mql::kSell, 2), {{"position", ticket}})));
    EXPECT_DOUBLE_EQ(1.0, positions(t)[0]["volume"].get<double>());
}

TEST(SimMt5Trading, HedgingKeepsOneTicketPerDealAndClosesByTicket) {
    Terminal t(quiet("icmarkets"));
    ASSERT_EQ(10009, send(t, deal("#AAPL", mql::kBuy, 3, mql::kFillIoc)));
    ASSERT_EQ(10009, send(t, deal("#AAPL", mql::kBuy, 2, mql::kFillIoc)));
    ASSERT_EQ(10009, send(t, deal("#AAPL", mql::kSell, 1, mql::kFillIoc)));  // a hedge, not a close
    Json open = positions(t, "#AAPL");
    ASSERT_EQ(3u, open.size());
    EXPECT_EQ(mql::kSell, open[2]["type"]);
    const long long first = open[0]["ticket"];
    ASSERT_EQ(10009, send(t, with(deal("#AAPL", mql::kSell, 3, mql::kFillIoc), {{"position", first}})));
    EXPECT_EQ(2u, positions(t, "#AAPL").size());
    const Json deals = t.call("history_deals_get", Json{{"position", first}}).result;
    ASSERT_EQ(2u, deals.size());
    EXPECT_EQ(mql::kEntryIn, deals[0]["entry"]);
    EXPECT_EQ(mql::kEntryOut, deals[1]["entry"]);
    EXPECT_EQ(mql::kDealSell, deals[1]["type"]);
}

TEST(SimMt5Trading, NettingAddsReducesAndReversesOnePosition) {
    Terminal t(quiet("generic"), Json{{"account", {{"margin_mode", "netting"}}}});
    ASSERT_EQ(10009, send(t, deal("AAPL", mql::kBuy, 1)));
    ASSERT_EQ(10009, send(t, deal("AAPL", mql::kBuy, 1)));
    ASSERT_EQ(1u, positions(t).size());
    EXPECT_DOUBLE_EQ(2.0, positions(t)[0]["volume"].get<double>());
    const long long ticket = positions(t)[0]["ticket"];
    ASSERT_EQ(10009, send(t, deal("AAPL", mql::kSell, 0.5)));
    EXPECT_DOUBLE_EQ(1.5, positions(t)[0]["volume"].get<double>());
    ASSERT_EQ(10009, send(t, deal("AAPL", mql::kSell, 2.5)));
    const Json now = positions(t);
    ASSERT_EQ(1u, now.size());
    EXPECT_EQ(ticket, now[0]["ticket"]);
    EXPECT_EQ(mql::kSell, now[0]["type"]);
    EXPECT_DOUBLE_EQ(1.0, now[0]["volume"].get<double>());
    const Json deals = t.call("history_deals_get", Json{{"position", ticket}}).result;
    ASSERT_EQ(4u, deals.size());
    EXPECT_EQ(mql::kEntryOut, deals[2]["entry"]);
    EXPECT_EQ(mql::kEntryInOut, deals[3]["entry"]);
    ASSERT_EQ(10009, send(t, deal("AAPL", mql::kBuy, 1)));
    EXPECT_TRUE(positions(t).empty());
}

TEST(SimMt5Trading, AClosingDealCarriesProfitSwapAndCommissionIntoTheBalance) {
    Terminal t(quiet("pepperstone"), Json{{"symbols", {{{"name", "XAUUSD"}, {"commission_per_lot", 7.0}}}},
                                          {"prices", {{{"symbol", "XAUUSD"}, {"bid", 2300.0}, {"ask", 2300.2}}}}});
    ASSERT_EQ(10009, send(t, deal("XAUUSD", mql::kBuy, 0.5)));
    const long long ticket = positions(t)[0]["ticket"];
    EXPECT_DOUBLE_EQ(100000.0 - 3.5, t.call("account_info", Json::object()).result["balance"].get<double>());
    t.set_price(Json{{"symbol", "XAUUSD"}, {"bid", 2310.2}, {"ask", 2310.4}});
    EXPECT_NEAR(500.0, positions(t)[0]["profit"].get<double>(), 1e-6);  // 10 USD x 0.5 lot x 100 oz
    ASSERT_EQ(10009, send(t, with(deal("XAUUSD", mql::kSell, 0.5), {{"position", ticket}})));
    const Json account = t.call("account_info", Json::object()).result;
    EXPECT_NEAR(100000.0 - 3.5 + 500.0 - 3.5, account["balance"].get<double>(), 1e-6);
    EXPECT_DOUBLE_EQ(account["balance"].get<double>(), account["equity"].get<double>());
    EXPECT_EQ(0.0, account["margin"].get<double>());
}

TEST(SimMt5Trading, PendingOrdersArePlacedCheckedRemovedAndTriggered) {
    Terminal t(quiet("generic"), Json{{"prices", {{{"symbol", "MSFT"}, {"bid", 410.0}, {"ask", 410.02}}}}});
    Json limit{{"action", mql::kActionPending}, {"symbol", "MSFT"}, {"type", mql::kBuyLimit}, {"volume", 1.0},
               {"price", 400.0}, {"type_filling", mql::kFillReturn}};
    EXPECT_EQ(10015, send(t, with(limit, {{"price", 420.0}})));  // a buy limit above the ask
    EXPECT_EQ(10008, send(t, limit));
    EXPECT_EQ(10008, send(t, with(limit, {{"price", 390.0}})));
    Json orders = t.call("orders_get", Json::object()).result;
    ASSERT_EQ(2u, orders.size());
    EXPECT_EQ(10009, send(t, Json{{"action", mql::kActionRemove}, {"order", orders[1]["ticket"]}}));
    EXPECT_EQ(10013, send(t, Json{{"action", mql::kActionRemove}, {"order", 12345}}));
    t.set_price(Json{{"symbol", "MSFT"}, {"bid", 399.0}, {"ask", 399.02}});
    EXPECT_TRUE(t.call("orders_get", Json::object()).result.empty());
    ASSERT_EQ(1u, positions(t).size());
    EXPECT_EQ(orders[0]["ticket"], positions(t)[0]["ticket"]);
    const Json history = t.call("history_orders_get", Json{{"date_from", 0}, {"date_to", 4102444800LL}}).result;
    ASSERT_EQ(2u, history.size());
    EXPECT_EQ(mql::kOrderCanceled, history[0]["state"]);
    EXPECT_EQ(mql::kOrderFilled, history[1]["state"]);
    EXPECT_EQ(mql::kBuyLimit, history[1]["type"]);
}

TEST(SimMt5Trading, StopChangesOnlyMoveToTheRightSide) {
    Terminal t(quiet("generic"), Json{{"positions", {{{"symbol", "AAPL"}, {"type", "buy"}, {"volume", 1}}}}});
    const long long ticket = positions(t)[0]["ticket"];
    Json sltp{{"action", mql::kActionSltp}, {"symbol", "AAPL"}, {"position", ticket}, {"sl", 180.0}, {"tp", 0.0}};
    EXPECT_EQ(10009, send(t, sltp));
    EXPECT_DOUBLE_EQ(180.0, positions(t)[0]["sl"].get<double>());
    EXPECT_EQ(10016, send(t, with(sltp, {{"sl", 195.0}})));
    EXPECT_EQ(10036, send(t, with(sltp, {{"position", 5}})));
}

TEST(SimMt5Trading, OrderCheckAnswersWithoutTrading) {
    Terminal t(quiet("generic"));
    const CallAnswer ok = t.call("order_check", Json{{"request", deal("AAPL", mql::kBuy, 10)}});
    EXPECT_EQ(0, ok.result["retcode"]);
    EXPECT_EQ("Done", ok.result["comment"]);
    EXPECT_GT(ok.result["margin"].get<double>(), 0.0);
    const CallAnswer bad = t.call("order_check", Json{{"request", deal("AAPL", mql::kBuy, 0.001)}});
    EXPECT_EQ(10014, bad.result["retcode"]);
    EXPECT_TRUE(positions(t).empty());
}

}  // namespace
}  // namespace tandrel::sim::mt5::testing

namespace tandrel::sim::mt5::testing {
namespace {

TEST(SimMt5Trading, AScriptedPartialFillFillsPartOfADealAndAnswers10010) {
    Terminal t(quiet("generic"), Json{{"faults", {{{"call", "order_send"}, {"fill_volume", 0.4}}}}});
    const CallAnswer partial = t.call("order_send", Json{{"request", deal("AAPL", mql::kBuy, 1)}});
    EXPECT_EQ(10010, partial.result["retcode"]);
    EXPECT_DOUBLE_EQ(0.4, partial.result["volume"].get<double>());
    EXPECT_DOUBLE_EQ(1.0, partial.result["request"]["volume"].get<double>());
    ASSERT_EQ(1u, positions(t).size());
    EXPECT_DOUBLE_EQ(0.4, positions(t)[0]["volume"].get<double>());
    // Once: the next deal fills in full.
    EXPECT_EQ(10009, send(t, deal("AAPL", mql::kBuy, 1)));
    // A refused deal stays refused; a fill volume above the request fills the request.
    Terminal refused(quiet("generic"), Json{{"faults", {{{"call", "order_send"}, {"fill_volume", 0.4}}}}});
    EXPECT_EQ(10014, refused.call("order_send", Json{{"request", deal("AAPL", mql::kBuy, 0.001)}}).result["retcode"]);
    Terminal whole(quiet("generic"), Json{{"faults", {{{"call", "order_send"}, {"fill_volume", 5}}}}});
    const CallAnswer all = whole.call("order_send", Json{{"request", deal("AAPL", mql::kBuy, 2)}});
    EXPECT_DOUBLE_EQ(2.0, all.result["volume"].get<double>());
}

}  // namespace
}  // namespace tandrel::sim::mt5::testing
