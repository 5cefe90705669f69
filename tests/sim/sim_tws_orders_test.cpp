// The simulator's order engine seen from a client: fills, positions and account updates,
// cash-quantity buys, trailing stops, brackets, cancels, rejections, partial fills.
#include <map>

#include "sim_tws_support.h"

namespace tandrel::sim::tws::testing {
namespace {

// orderStatus: 3, id, status, filled, remaining, avgFillPrice, permId, parentId, lastFill, clientId, whyHeld, mktCap
constexpr std::size_t kStatus = 2, kFilled = 3, kRemaining = 4, kAvgPrice = 5;

std::optional<Fields> status_of(RawClient& c, int order_id, const std::string& status,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return c.wait_msg(3, {{1, std::to_string(order_id)}, {kStatus, status}}, timeout);
}

class Orders : public ::testing::Test {
protected:
    SimTws sim;
    ApiClient client{sim.port(), 2};

    int place(const OrderFields& fields) {
        const int id = client.next_id++;
        client.raw.send(place_order_193(id, fields));
        return id;
    }
    Json account() { return sim.get("/accounts")[0]; }
    double position(const std::string& symbol) {
        const Json a = account();
        for (const auto& p : a["positions"])
            if (p["symbol"] == symbol) return p["quantity"];
        return 0.0;
    }
    void price(const std::string& symbol, double last) { sim.post("/prices", {{"symbol", symbol}, {"last", last}}); }
};

TEST_F(Orders, MarketBuyFillsAtTheAskWithExecutionCommissionAndUpdates) {
    sim.post("/settings", {{"account_update_interval_ms", 0}});  // account updates at once
    client.raw.send_fields({"61", "1"});  // reqPositions
    ASSERT_TRUE(client.raw.wait_msg(62));
    client.raw.send_fields({"6", "2", "1", "DU1234567"});  // reqAccountUpdates
    ASSERT_TRUE(client.raw.wait_msg(54));
    price("AAPL", 150.00);  // bid 149.99, ask 150.01

    const int id = place({.quantity = "10"});
    auto submitted = status_of(client.raw, id, "Submitted");
    ASSERT_TRUE(submitted);
    auto exec = client.raw.wait_msg(11, {{2, std::to_string(id)}});
    ASSERT_TRUE(exec);
    // execDetails: ... execId(14) time(15) account(16) exchange(17) side(18) shares(19) price(20)
    EXPECT_EQ((*exec)[1], "-1");
    EXPECT_EQ((*exec)[16], "DU1234567");
    EXPECT_EQ((*exec)[18], "BOT");
    EXPECT_EQ((*exec)[19], "10");
    EXPECT_EQ((*exec)[20], "150.01");
    auto filled = status_of(client.raw, id, "Filled");
    ASSERT_TRUE(filled);
    EXPECT_EQ((*filled)[kFilled], "10");
    EXPECT_EQ((*filled)[kRemaining], "0");
    EXPECT_EQ((*filled)[kAvgPrice], "150.01");
    auto commission = client.raw.wait_msg(59, {{2, (*exec)[14]}});
    ASSERT_TRUE(commission);
    EXPECT_EQ((*commission)[3], "1");  // the 1.00 USD minimum
    // An opening fill has no realised P&L: TWS writes the largest double.
    EXPECT_GT(num((*commission)[5]), 1e300);

    auto pos = client.raw.wait_msg(61, {{4, "AAPL"}, {14, "10"}});
    ASSERT_TRUE(pos) << ::testing::PrintToString(client.raw.all(61));
    EXPECT_NEAR(num((*pos)[15]), 150.11, 1e-9);  // average cost carries the commission
    auto portfolio = client.raw.wait_msg(7, {{3, "AAPL"}});
    ASSERT_TRUE(portfolio);
    auto cash = client.raw.wait_msg(6, {{2, "TotalCashValue"}, {3, "98498.90"}});
    EXPECT_TRUE(cash);
    EXPECT_EQ(position("AAPL"), 10.0);
    EXPECT_EQ(account()["cash"], 100000.0 - 1500.1 - 1.0);
}

TEST_F(Orders, ClosingSellReportsRealisedPnlInCommissionAndSummary) {
    sim.post("/positions", {{"symbol", "MSFT"}, {"quantity", 5}, {"avg_cost", 400.0}});
    price("MSFT", 410.00);  // bid 409.99
    const int id = place({.symbol = "MSFT", .action = "SELL", .quantity = "5"});
    auto exec = client.raw.wait_msg(11, {{2, std::to_string(id)}});
    ASSERT_TRUE(exec);
    auto commission = client.raw.wait_msg(59, {{2, (*exec)[14]}});
    ASSERT_TRUE(commission);
    EXPECT_NEAR(num((*commission)[5]), 5 * (409.99 - 400.0) - 1.0, 1e-6);
    EXPECT_EQ(position("MSFT"), 0.0);

    client.raw.send_fields({"62", "1", "7", "All", "NetLiquidation,$LEDGER:ALL"});
    ASSERT_TRUE(client.raw.wait_msg(64, {{2, "7"}}));
    std::map<std::string, std::string> realized;  // currency -> value
    for (const auto& f : client.raw.all(63))
        if (f[2] == "7" && f[4] == "RealizedPnL") realized[f[6]] = f[5];
    EXPECT_EQ(realized["BASE"], "48.95");
    EXPECT_EQ(realized["USD"], "48.95");
}

TEST_F(Orders, AccountSummaryHasTheTagsTheAdapterReads) {
    sim.post("/positions", {{"symbol", "AAPL"}, {"quantity", 10}, {"avg_cost", 100.0}});
    price("AAPL", 110.0);
    client.raw.send_fields({"62", "1", "3", "All",
                            "NetLiquidation,BuyingPower,EquityWithLoanValue,MaintMarginReq,UnrealizedPnL,$LEDGER:ALL"});
    ASSERT_TRUE(client.raw.wait_msg(64, {{2, "3"}}));
    auto value = [&](const std::string& tag, const std::string& currency) -> std::optional<std::string> {
        for (const auto& f : client.raw.all(63))
            if (f[4] == tag && f[6] == currency) return f[5];
        return std::nullopt;
    };
    EXPECT_EQ(value("NetLiquidation", "USD"), "101100.00");
    EXPECT_EQ(value("EquityWithLoanValue", "USD"), "101100.00");
    EXPECT_EQ(value("MaintMarginReq", "USD"), "275.00");
    EXPECT_EQ(value("BuyingPower", "USD"), std::to_string(4 * (101100 - 550)) + ".00");
    EXPECT_EQ(value("UnrealizedPnL", "BASE"), "100.00");
    EXPECT_EQ(value("UnrealizedPnL", "USD"), "100.00");
    // A plain UnrealizedPnL tag is not an account summary tag: TWS passes it over.
    EXPECT_FALSE(value("UnrealizedPnL", ""));
    EXPECT_EQ(client.raw.all(63).size(), 4u + 2u * 8u);
}

TEST_F(Orders, LimitBuyRestsUntilMarketableThenFillsAtTheAsk) {
    price("AAPL", 150.00);
    const int id = place({.type = "LMT", .lmt = "149.50"});
    ASSERT_TRUE(status_of(client.raw, id, "Submitted"));
    sim.post("/market/advance", {{"steps", 1}});
    EXPECT_FALSE(status_of(client.raw, id, "Filled", std::chrono::milliseconds(200)));
    price("AAPL", 149.40);  // ask 149.41
    auto filled = status_of(client.raw, id, "Filled");
    ASSERT_TRUE(filled);
    EXPECT_EQ((*filled)[kAvgPrice], "149.41");
}

TEST_F(Orders, CashQuantityBuyBuysFractionalShares) {
    sim.post("/settings", {{"cash_qty_stock_orders", true}});  // refused through the API by default
    price("NVDA", 150.00);  // ask 150.01
    const int id = place({.symbol = "NVDA", .quantity = "0", .tif = "DAY", .cash_qty = "60"});
    auto filled = status_of(client.raw, id, "Filled");
    ASSERT_TRUE(filled);
    EXPECT_EQ((*filled)[kFilled], "0.3999");  // floor(60 / 150.01, 4 decimals)
    EXPECT_EQ((*filled)[kRemaining], "0");
    EXPECT_NEAR(position("NVDA"), 0.3999, 1e-12);
    // openOrder after the fill shows the shares bought and keeps the cash quantity.
    const auto opens = client.raw.all(5);
    ASSERT_FALSE(opens.empty());
    const Fields& last_open = opens.back();
    EXPECT_EQ(last_open[14], "0.3999");  // totalQuantity
    const Json orders = sim.get("/orders");
    EXPECT_EQ(orders[0]["order"]["cashQty"], 60.0);
    EXPECT_EQ(orders[0]["order"]["totalQuantity"], 0.0);
    EXPECT_EQ(orders[0]["state"]["status"], "Filled");
}

struct TrailCase {
    std::string name;
    std::string aux;
    std::string percent;
    double peak;
    double not_yet;  // above the stop: no trigger
    double trigger;  // at or below the stop
};
void PrintTo(const TrailCase& c, std::ostream* os) { *os << c.name; }

class TrailingStops : public Orders, public ::testing::WithParamInterface<TrailCase> {};

TEST_P(TrailingStops, SellTrailFollowsThePeakAndTriggersOnTheDrop) {
    const TrailCase& t = GetParam();
    sim.post("/positions", {{"symbol", "TSLA"}, {"quantity", 3}, {"avg_cost", 200.0}});
    price("TSLA", 200.00);
    const int id = place({.symbol = "TSLA", .action = "SELL", .quantity = "3", .type = "TRAIL", .aux = t.aux,
                          .tif = "GTC", .trailing_percent = t.percent});
    ASSERT_TRUE(status_of(client.raw, id, "PreSubmitted"));
    price("TSLA", t.peak);
    price("TSLA", t.not_yet);
    EXPECT_FALSE(status_of(client.raw, id, "Filled", std::chrono::milliseconds(200)));
    EXPECT_EQ(position("TSLA"), 3.0);
    price("TSLA", t.trigger);
    auto filled = status_of(client.raw, id, "Filled");
    ASSERT_TRUE(filled);
    EXPECT_NEAR(num((*filled)[kAvgPrice]), t.trigger - 0.01, 1e-9);  // at the bid
    EXPECT_EQ(position("TSLA"), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Trail, TrailingStops,
                         ::testing::Values(TrailCase{"amount", "2", "", 210.0, 208.5, 207.9},
                                           TrailCase{"percent", "", "1", 220.0, 218.0, 217.8}),
                         [](const auto& info) { return info.param.name; });

TEST_F(Orders, StopOrderTriggersOnTheLastPrice) {
    sim.post("/positions", {{"symbol", "SPY"}, {"quantity", 2}, {"avg_cost", 500.0}});
    price("SPY", 520.00);
    const int id = place({.symbol = "SPY", .action = "SELL", .quantity = "2", .type = "STP", .aux = "510"});
    ASSERT_TRUE(status_of(client.raw, id, "PreSubmitted"));
    price("SPY", 511.00);
    EXPECT_FALSE(status_of(client.raw, id, "Filled", std::chrono::milliseconds(200)));
    price("SPY", 509.50);
    ASSERT_TRUE(status_of(client.raw, id, "Filled"));
}

TEST_F(Orders, BracketChildrenWaitForTheParentAndCancelEachOther) {
    price("AAPL", 150.00);
    const int parent = client.next_id++;
    const int stop = client.next_id++;
    const int take = client.next_id++;
    client.raw.send(place_order_193(parent, {.quantity = "4", .type = "LMT", .lmt = "150.05", .transmit = "0"}));
    ASSERT_TRUE(status_of(client.raw, parent, "PendingSubmit"));
    client.raw.send(place_order_193(stop, {.action = "SELL", .quantity = "4", .type = "STP", .aux = "145",
                                           .transmit = "0", .parent_id = std::to_string(parent)}));
    ASSERT_TRUE(status_of(client.raw, stop, "PendingSubmit"));
    EXPECT_EQ(position("AAPL"), 0.0);  // nothing transmitted yet
    client.raw.send(place_order_193(take, {.action = "SELL", .quantity = "4", .type = "LMT", .lmt = "155",
                                           .transmit = "1", .parent_id = std::to_string(parent)}));
    ASSERT_TRUE(status_of(client.raw, parent, "Filled"));
    ASSERT_TRUE(status_of(client.raw, stop, "PreSubmitted"));
    ASSERT_TRUE(status_of(client.raw, take, "Submitted"));
    EXPECT_EQ(position("AAPL"), 4.0);
    price("AAPL", 155.10);  // bid 155.09 >= 155
    ASSERT_TRUE(status_of(client.raw, take, "Filled"));
    ASSERT_TRUE(status_of(client.raw, stop, "Cancelled"));
    EXPECT_EQ(position("AAPL"), 0.0);
    // The child carries its parent id in orderStatus.
    for (const auto& f : client.raw.all(3))
        if (f[1] == std::to_string(take)) EXPECT_EQ(f[7], std::to_string(parent));
}

TEST_F(Orders, CancelWorkingUnknownAndFinishedOrders) {
    price("AAPL", 150.00);
    const int working = place({.type = "LMT", .lmt = "100"});
    ASSERT_TRUE(status_of(client.raw, working, "Submitted"));
    client.raw.send_fields({"4", std::to_string(working), "", ""});  // cancelOrder at 193
    ASSERT_TRUE(status_of(client.raw, working, "Cancelled"));
    ASSERT_TRUE(client.raw.wait_msg(4, {{2, std::to_string(working)}, {3, "202"}}));

    client.raw.send_fields({"4", "777", "", ""});
    auto unknown = client.raw.wait_msg(4, {{2, "777"}, {3, "10147"}});
    ASSERT_TRUE(unknown);
    EXPECT_EQ((*unknown)[4], "OrderId 777 that needs to be cancelled is not found.");

    const int done = place({});
    ASSERT_TRUE(status_of(client.raw, done, "Filled"));
    client.raw.send_fields({"4", std::to_string(done), "", ""});
    ASSERT_TRUE(client.raw.wait_msg(4, {{2, std::to_string(done)}, {3, "10148"}}));
}

TEST_F(Orders, OrdersOfEveryClientAreListedAndOnlyGlobalCancelReachesThemAll) {
    price("AAPL", 150.00);
    ApiClient other(sim.port(), 3);
    const int mine = place({.type = "LMT", .lmt = "100"});
    const int theirs = other.next_id + 50;
    other.raw.send(place_order_193(theirs, {.type = "LMT", .lmt = "101"}));
    ASSERT_TRUE(status_of(client.raw, mine, "Submitted"));
    ASSERT_TRUE(status_of(other.raw, theirs, "Submitted"));

    client.raw.forget();
    client.raw.send_fields({"5", "1"});  // reqOpenOrders: own orders only
    ASSERT_TRUE(client.raw.wait_msg(53));
    EXPECT_EQ(client.raw.all(5).size(), 1u);
    client.raw.forget();
    client.raw.send_fields({"16", "1"});  // reqAllOpenOrders
    ASSERT_TRUE(client.raw.wait_msg(53));
    const auto all = client.raw.all(5);
    ASSERT_EQ(all.size(), 2u);
    // openOrder carries the owner's client id (field 24 at 193).
    EXPECT_EQ(all[1][1], std::to_string(theirs));
    EXPECT_EQ(all[1][24], "3");

    // Another client's order cannot be cancelled by id...
    client.raw.send_fields({"4", std::to_string(theirs), "", ""});
    ASSERT_TRUE(client.raw.wait_msg(4, {{2, std::to_string(theirs)}, {3, "10147"}}));
    // ...but a global cancel ends everyone's.
    client.raw.send_fields({"58", "", ""});
    ASSERT_TRUE(status_of(client.raw, mine, "Cancelled"));
    ASSERT_TRUE(status_of(other.raw, theirs, "Cancelled"));
    // The next valid id moved past the highest id any client used.
    client.raw.send_fields({"8", "1", "1"});
    ASSERT_TRUE(client.raw.wait_msg(9, {{2, std::to_string(theirs + 1)}}));
}

TEST_F(Orders, RejectionsBySymbolNextOrderAndUnknownContract) {
    price("AAPL", 150.00);
    sim.post("/faults/reject", {{"symbol", "TSLA"}, {"reason", "No trading permissions"}});
    const int tsla = place({.symbol = "TSLA"});
    auto err = client.raw.wait_msg(4, {{2, std::to_string(tsla)}, {3, "201"}});
    ASSERT_TRUE(err);
    EXPECT_EQ((*err)[4], "Order rejected - reason:No trading permissions");
    ASSERT_TRUE(status_of(client.raw, tsla, "Inactive"));

    sim.post("/faults/reject", {{"next", 1}, {"reason", "Margin"}});
    const int first = place({});
    const int second = place({});
    ASSERT_TRUE(client.raw.wait_msg(4, {{2, std::to_string(first)}, {3, "201"}}));
    ASSERT_TRUE(status_of(client.raw, second, "Filled"));

    const int unknown = place({.symbol = "NOSUCH"});
    auto e200 = client.raw.wait_msg(4, {{2, std::to_string(unknown)}, {3, "200"}});
    ASSERT_TRUE(e200);
    EXPECT_EQ((*e200)[4], "No security definition has been found for the request");

    const int zero = place({.quantity = "0"});
    ASSERT_TRUE(client.raw.wait_msg(4, {{2, std::to_string(zero)}, {3, "201"}}));

    const Json orders = sim.get("/orders");
    ASSERT_EQ(orders.size(), 5u);
    EXPECT_EQ(orders[0]["outcome"], "rejected: No trading permissions");
    EXPECT_EQ(orders[3]["outcome"], "rejected: no security definition");
    EXPECT_FALSE(orders[3].contains("state"));
}

TEST_F(Orders, PartialFillLeavesTheRestWorkingUntilFilledByHand) {
    price("AAPL", 150.00);
    sim.post("/faults/partial", {{"ratio", 0.5}, {"count", 1}});
    const int id = place({.quantity = "10"});
    auto part = client.raw.wait_msg(3, {{1, std::to_string(id)}, {kFilled, "5"}});
    ASSERT_TRUE(part);
    EXPECT_EQ((*part)[kStatus], "Submitted");
    EXPECT_EQ((*part)[kRemaining], "5");
    EXPECT_FALSE(status_of(client.raw, id, "Filled", std::chrono::milliseconds(200)));
    sim.post("/orders/fill", {{"client_id", 2}, {"order_id", id}});
    auto filled = status_of(client.raw, id, "Filled");
    ASSERT_TRUE(filled);
    EXPECT_EQ((*filled)[kFilled], "10");
    EXPECT_EQ(client.raw.all(11).size(), 2u);
    // The next order fills whole again.
    const int next = place({.quantity = "2"});
    ASSERT_TRUE(client.raw.wait_msg(3, {{1, std::to_string(next)}, {kStatus, "Filled"}, {kFilled, "2"}}));
}

TEST_F(Orders, FillDelayHoldsTheFill) {
    price("AAPL", 150.00);
    sim.post("/faults/fill-delay", {{"ms", 300}});
    const auto start = std::chrono::steady_clock::now();
    const int id = place({});
    ASSERT_TRUE(status_of(client.raw, id, "Submitted"));
    ASSERT_TRUE(status_of(client.raw, id, "Filled", std::chrono::seconds(10)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
}

TEST_F(Orders, ModifyingAWorkingOrderChangesItsPrice) {
    price("AAPL", 150.00);
    const int id = place({.type = "LMT", .lmt = "140"});
    ASSERT_TRUE(status_of(client.raw, id, "Submitted"));
    client.raw.send(place_order_193(id, {.type = "LMT", .lmt = "151"}));
    ASSERT_TRUE(status_of(client.raw, id, "Filled"));
    const Json orders = sim.get("/orders");
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[1]["outcome"], "modified");
}

TEST_F(Orders, ReadBackDecodesEveryFieldOfTheOrder) {
    price("AAPL", 150.00);
    const int id = place({.action = "SELL", .type = "TRAIL", .aux = "1.5", .tif = "GTC"});
    ASSERT_TRUE(client.raw.wait_msg(3, {{1, std::to_string(id)}}));
    const Json o = sim.get("/orders?client_id=2")[0];
    EXPECT_EQ(o["server_version"], 193);
    EXPECT_EQ(o["order"]["orderType"], "TRAIL");
    EXPECT_EQ(o["order"]["auxPrice"], 1.5);
    EXPECT_EQ(o["order"]["tif"], "GTC");
    const Json& decoded = o["decoded"];
    ASSERT_EQ(decoded.size(), o["fields"].size());
    EXPECT_EQ(decoded.size(), place_order_193(id, {}).field_count());
    EXPECT_EQ(decoded[1]["name"], "orderId");
    EXPECT_EQ(decoded.back()["name"], "manualOrderIndicator");
    for (const auto& f : decoded) {
        if (f["name"] == "auxPrice") {
            EXPECT_EQ(f["value"], "1.5");
        }
        if (f["name"] == "cashQty") {
            EXPECT_EQ(f["kind"], "double_max");
        }
    }
    EXPECT_TRUE(sim.get("/orders?client_id=99").empty());
}

}  // namespace
}  // namespace tandrel::sim::tws::testing
