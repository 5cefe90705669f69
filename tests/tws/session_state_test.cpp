// The session state as decoded messages build it: tickers and the market-price rule, trades,
// fills, errors and account lines.
#include <gtest/gtest.h>

#include <cmath>

#include "tws/session_state.h"

using namespace tandrel::tws;

namespace {

msg::TickPrice price(int req, int type, double p) { return {req, type, p, kUnsetDecimal, 0}; }

TEST(Ticker, MarketPriceFollowsLastWithinBidAskElseMidpoint) {
    struct Case {
        std::string name;
        double bid, ask, last;
        double expected;  // NaN: no price
    };
    const std::vector<Case> cases = {
        {"last inside the spread", 99.0, 101.0, 100.5, 100.5},
        {"last on the bid", 99.0, 101.0, 99.0, 99.0},
        {"last outside the spread", 99.0, 101.0, 105.0, 100.0},
        {"no last, bid and ask", 99.0, 101.0, kNaN, 100.0},
        {"no bid or ask", kNaN, kNaN, 151.2, 151.2},
        {"ask missing", 99.0, kNaN, 98.0, 98.0},
        {"ask zero is not known", 99.0, 0.0, 98.0, 98.0},
        {"nothing", kNaN, kNaN, kNaN, kNaN},
    };
    for (const auto& c : cases) {
        Ticker t;
        t.bid = c.bid;
        t.ask = c.ask;
        t.last = c.last;
        const double got = t.market_price();
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(got)) << c.name << ": " << got;
        } else {
            EXPECT_DOUBLE_EQ(got, c.expected) << c.name;
        }
    }
}

TEST(Ticker, TicksLiveAndDelayedFillTheSameFields) {
    SessionState s;
    s.begin_ticker(44, Contract::stock("AAPL"));
    s.apply(price(44, tick::close, 150.0));
    s.apply(price(44, tick::delayed_bid, 151.0));
    s.apply(msg::TickPrice{44, tick::ask, 151.5, 300, 0});
    s.apply(price(44, tick::delayed_last, 151.2));
    s.apply(msg::TickSize{44, tick::delayed_volume, 12000});
    s.apply(msg::MarketDataType{44, 3});
    s.apply(price(45, tick::bid, 1.0));  // another subscription, unknown here
    const Ticker* t = s.ticker(44);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->close, 150.0);
    EXPECT_EQ(t->bid, 151.0);
    EXPECT_EQ(t->ask, 151.5);
    EXPECT_EQ(t->askSize, 300.0);
    EXPECT_EQ(t->last, 151.2);
    EXPECT_EQ(t->volume, 12000.0);
    EXPECT_EQ(t->marketDataType, 3);
    EXPECT_DOUBLE_EQ(t->market_price(), 151.2);
    s.apply(price(44, tick::bid, -1));  // TWS: no bid any more
    EXPECT_TRUE(std::isnan(s.ticker(44)->bid));
    s.end_ticker(44);
    EXPECT_EQ(s.ticker(44), nullptr);
}

msg::OpenOrder open_order(int client, long long id, long long perm, std::string status) {
    msg::OpenOrder m;
    m.contract = Contract::stock("AAPL");
    m.contract.conId = 265598;
    m.order.orderId = id;
    m.order.clientId = client;
    m.order.permId = perm;
    m.order.action = "BUY";
    m.order.orderType = "LMT";
    m.order.totalQuantity = 5;
    m.state.status = std::move(status);
    return m;
}

msg::OrderStatusData status(int client, long long id, std::string text, double filled, double avg) {
    msg::OrderStatusData m;
    m.status.orderId = id;
    m.status.clientId = client;
    m.status.status = std::move(text);
    m.status.filled = filled;
    m.status.avgFillPrice = avg;
    return m;
}

TEST(Trades, OrdersOfOtherClientsAreKeptByTheirOwnIds) {
    SessionState s;
    s.set_client_id(1);
    s.apply(open_order(2, 17, 9001, "Submitted"));
    s.apply(open_order(0, 0, 9002, "PreSubmitted"));  // placed in TWS itself: no order id
    s.apply(status(2, 17, "Submitted", 0, 0));
    ASSERT_EQ(s.trades().size(), 2u);
    EXPECT_EQ(s.open_trades().size(), 2u);
    EXPECT_EQ(s.find_trade(2, 17)->order.permId, 9001);
    EXPECT_EQ(s.find_trade(1, 17), nullptr);
    msg::OrderStatusData by_perm = status(0, 0, "Cancelled", 0, 0);
    by_perm.status.permId = 9002;
    s.apply(by_perm);
    EXPECT_EQ(s.trades()[1].orderStatus.status, "Cancelled");
    EXPECT_EQ(s.open_trades().size(), 1u);
}

TEST(Trades, ErrorsEndLiveOrdersButNotRefusedCancels) {
    struct Case {
        int code;
        std::string expected_status;
    };
    const std::vector<Case> cases = {
        {201, "Cancelled"},   // rejected
        {161, "Submitted"},   // cancel refused: still working
        {10148, "Submitted"}, // cancel refused
        {399, "Submitted"},   // warning
        {2109, "Submitted"},  // notice
    };
    for (const auto& c : cases) {
        SessionState s;
        Order o;
        o.action = "SELL";
        o.orderType = "MKT";
        o.totalQuantity = 1;
        s.record_placed_order(1, 1001, Contract::stock("AAPL"), o);
        s.apply(status(1, 1001, "Submitted", 0, 0));
        s.apply(msg::Error{1001, c.code, "text", ""});
        EXPECT_EQ(s.find_trade(1, 1001)->orderStatus.status, c.expected_status) << c.code;
        EXPECT_EQ(s.find_trade(1, 1001)->log.back().errorCode, c.code) << c.code;
    }
}

TEST(Trades, LateStatusNeverReopensAFinishedOrder) {
    SessionState s;
    Order o;
    o.action = "BUY";
    o.orderType = "MKT";
    o.totalQuantity = 2;
    s.record_placed_order(1, 5, Contract::stock("AAPL"), o);
    s.apply(status(1, 5, "Filled", 2, 10.5));
    s.apply(status(1, 5, "Submitted", 1, 10.0));
    s.apply(open_order(1, 5, 77, "Submitted"));
    const Trade* t = s.find_trade(1, 5);
    EXPECT_EQ(t->orderStatus.status, "Filled");
    EXPECT_EQ(t->orderStatus.filled, 2.0);
    EXPECT_EQ(t->orderStatus.avgFillPrice, 10.5);
}

TEST(Trades, FillsMatchCommissionReportsAndAreCountedOnce) {
    SessionState s;
    Order o;
    o.action = "BUY";
    o.orderType = "MKT";
    o.totalQuantity = 3;
    s.record_placed_order(1, 5, Contract::stock("AAPL"), o);
    msg::ExecutionData e;
    e.contract = Contract::stock("AAPL");
    e.execution.execId = "x.1";
    e.execution.orderId = 5;
    e.execution.clientId = 1;
    e.execution.shares = 3;
    e.execution.price = 10;
    s.apply(e);
    s.apply(e);  // TWS tells it again (e.g. answering reqExecutions)
    msg::ExecutionData other = e;
    other.execution.execId = "y.1";
    other.execution.orderId = 99;  // an order this session does not know
    s.apply(other);
    s.apply(msg::CommissionReportData{{"x.1", 1.25, "USD", kUnsetDouble, kUnsetDouble, 0}});
    s.apply(msg::CommissionReportData{{"unknown", 9, "USD", 0, 0, 0}});
    const Trade* t = s.find_trade(1, 5);
    ASSERT_EQ(t->fills.size(), 1u);
    EXPECT_TRUE(t->fills[0].hasCommissionReport);
    EXPECT_EQ(t->fills[0].commissionReport.commission, 1.25);
    EXPECT_EQ(t->filled_by_fills(), 3.0);
    ASSERT_EQ(s.fills().size(), 2u);
    EXPECT_TRUE(s.fills()[0].hasCommissionReport);
}

TEST(Account, ZeroQuantityRemovesPositionAndPortfolioLine) {
    SessionState s;
    msg::PositionData p;
    p.position.account = "DU1";
    p.position.contract = Contract::stock("AAPL");
    p.position.contract.conId = 1;
    p.position.position = 4;
    s.apply(p);
    msg::PortfolioValue line;
    line.item.account = "DU1";
    line.item.contract = p.position.contract;
    line.item.position = 4;
    s.apply(line);
    EXPECT_EQ(s.positions().size(), 1u);
    EXPECT_EQ(s.portfolio().size(), 1u);
    p.position.position = 0;
    line.item.position = 0;
    s.apply(p);
    s.apply(line);
    EXPECT_TRUE(s.positions().empty());
    EXPECT_TRUE(s.portfolio().empty());
}

TEST(Account, SummaryRowsAreKeyedByAccountTagAndCurrency) {
    SessionState s;
    s.begin_account_summary(7);
    s.apply(msg::AccountSummaryData{7, {"DU1", "NetLiquidation", "100", "BASE"}});
    s.apply(msg::AccountSummaryData{7, {"DU1", "NetLiquidation", "101", "USD"}});
    s.apply(msg::AccountSummaryData{7, {"DU1", "NetLiquidation", "102", "USD"}});
    EXPECT_FALSE(s.account_summary_end(7));
    s.apply(msg::AccountSummaryEnd{7});
    EXPECT_TRUE(s.account_summary_end(7));
    const auto rows = s.account_summary();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].value, "102");
}

TEST(Errors, AreToldApartAndRoutedToTheirRequest) {
    EXPECT_EQ(classify_error(1100), ErrorKind::connectivity);
    EXPECT_EQ(classify_error(1102), ErrorKind::connectivity);
    EXPECT_EQ(classify_error(2104), ErrorKind::informational);
    EXPECT_EQ(classify_error(2158), ErrorKind::informational);
    EXPECT_EQ(classify_error(10167), ErrorKind::informational);
    EXPECT_EQ(classify_error(200), ErrorKind::error);
    EXPECT_EQ(classify_error(161), ErrorKind::cancel_refused);

    SessionState s;
    s.apply(msg::Error{-1, 1100, "Connectivity between IB and TWS has been lost.", ""});
    EXPECT_FALSE(s.ib_connectivity());
    s.apply(msg::Error{-1, 1102, "restored", ""});
    EXPECT_TRUE(s.ib_connectivity());
    s.apply(msg::Error{-1, 2104, "farm OK", ""});
    EXPECT_FALSE(s.fatal_connect_error().has_value());

    s.begin_contract_details(12);
    s.apply(msg::Error{12, 200, "No security definition has been found for the request", ""});
    ASSERT_NE(s.contract_details(12), nullptr);
    EXPECT_TRUE(s.contract_details(12)->done);
    EXPECT_EQ(s.contract_details(12)->error->code, 200);

    s.begin_history(13);
    s.apply(msg::Error{13, 162, "HMDS query returned no data", ""});
    EXPECT_TRUE(s.history(13)->done);

    s.begin_ticker(14, Contract::stock("AAPL"));
    s.apply(msg::Error{14, 10167, "Displaying delayed market data", ""});
    EXPECT_FALSE(s.ticker(14)->error.has_value());
    s.apply(msg::Error{14, 354, "Requested market data is not subscribed", ""});
    EXPECT_EQ(s.ticker(14)->error->code, 354);
    EXPECT_EQ(s.errors_for(14).size(), 2u);
}

}  // namespace

namespace {

TEST(Trades, FilledComesWithItsQuantityFromOrderStatus) {
    SessionState s;
    Order o;
    o.action = "BUY";
    o.orderType = "MKT";
    o.totalQuantity = 3;
    s.record_placed_order(1, 5, Contract::stock("AAPL"), o);
    msg::OpenOrder open;
    open.contract = Contract::stock("AAPL");
    open.order = o;
    open.order.orderId = 5;
    open.order.clientId = 1;
    open.state.status = "Filled";  // TWS sends the order in its final state before the status
    s.apply(open);
    EXPECT_FALSE(s.find_trade(1, 5)->is_done());
    msg::OrderStatusData st;
    st.status = {5, "Filled", 3, 0, 10.5, 0, 0, 10.5, 1, "", 0};
    s.apply(st);
    EXPECT_TRUE(s.find_trade(1, 5)->is_done());
    EXPECT_EQ(s.find_trade(1, 5)->orderStatus.filled, 3.0);
}

}  // namespace
