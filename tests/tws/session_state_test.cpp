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

Order market_sell(double quantity) {
    Order o;
    o.action = "SELL";
    o.orderType = "MKT";
    o.totalQuantity = quantity;
    return o;
}

TEST(Trades, OnlyARefusalEndsAWorkingOrder) {
    struct Case {
        int code;
        std::string expected_status;
        bool ended;
    };
    const std::vector<Case> cases = {
        {10349, "Submitted", false},  // TIF set to DAY by the preset: the order works on
        {399, "Submitted", false},    // outside regular hours: held until the session opens
        {2109, "Submitted", false},   // outside-RTH attribute ignored
        {10311, "Submitted", false},  // routed directly
        {404, "Submitted", false},    // shares for a short sale being located
        {434, "Submitted", false},    // size zero on a cash-quantity order
        {12345, "Submitted", false},  // not in the table: informational
        {161, "Submitted", false},    // cancel refused
        {10147, "Submitted", false},  // cancel refused: not found
        {10148, "Submitted", false},  // cancel refused: state
        {354, "Submitted", false},    // market data class: not the order's end
        {201, "Inactive", true},      // rejected
        {110, "Inactive", true},      // off the minimum tick
        {203, "Inactive", true},      // not allowed for this account
        {321, "Inactive", true},      // read-only API
        {202, "Cancelled", true},     // cancelled by TWS
    };
    for (const auto& c : cases) {
        SessionState s;
        s.record_placed_order(1, 1001, Contract::stock("AAPL"), market_sell(1));
        s.apply(status(1, 1001, "Submitted", 0, 0));
        s.apply(msg::Error{1001, c.code, "text", ""});
        const Trade* t = s.find_trade(1, 1001);
        EXPECT_EQ(t->orderStatus.status, c.expected_status) << c.code;
        EXPECT_EQ(t->is_done(), c.ended) << c.code;
        EXPECT_EQ(t->endedBy.has_value(), c.ended) << c.code;
        EXPECT_EQ(s.open_trades().size(), c.ended ? 0u : 1u) << c.code;
        EXPECT_EQ(t->log.back().errorCode, c.code) << c.code;
    }
}

msg::ExecutionData execution(int client, long long id, const std::string& exec_id, double shares, double price) {
    msg::ExecutionData m;
    m.reqId = -1;
    m.contract = Contract::stock("AAPL");
    m.execution.orderId = id;
    m.execution.clientId = client;
    m.execution.execId = exec_id;
    m.execution.shares = shares;
    m.execution.price = price;
    return m;
}

TEST(Trades, NoticeBeforeTheFillLeavesOneFilledOrder) {
    for (const int code : {10349, 399, 2109, 12345}) {
        SessionState s;
        s.set_client_id(1);
        s.record_placed_order(1, 7, Contract::stock("AAPL"), market_sell(10));
        // TWS sends the notice right after placeOrder, before the order is working.
        s.apply(msg::Error{7, code, "notice", ""});
        s.apply(status(1, 7, "PreSubmitted", 0, 0));
        s.apply(status(1, 7, "Submitted", 0, 0));
        s.apply(execution(1, 7, "e.1", 10, 190.0));
        s.apply(status(1, 7, "Filled", 10, 190.0));
        s.apply(status(1, 7, "Filled", 10, 190.0));  // TWS repeats the final status
        const Trade* t = s.find_trade(1, 7);
        EXPECT_EQ(t->orderStatus.status, "Filled") << code;
        EXPECT_EQ(t->orderStatus.filled, 10.0) << code;
        EXPECT_EQ(t->fills.size(), 1u) << code;
        EXPECT_FALSE(t->endedBy.has_value()) << code;
        std::vector<std::string> statuses;
        for (const auto& entry : t->log) statuses.push_back(entry.status);
        EXPECT_EQ(statuses, (std::vector<std::string>{"PendingSubmit", "PendingSubmit", "PreSubmitted", "Submitted",
                                                      "Filled"}))
            << code;
        EXPECT_EQ(t->log[1].errorCode, code);
    }
}

TEST(Trades, ARefusalIsFinalButAFillStillWins) {
    SessionState s;
    s.record_placed_order(1, 8, Contract::stock("AAPL"), market_sell(1));
    s.apply(msg::Error{8, 201, "Order rejected - reason: test", ""});
    ASSERT_TRUE(s.find_trade(1, 8)->endedBy.has_value());
    EXPECT_EQ(s.find_trade(1, 8)->endedBy->code, 201);
    s.apply(status(1, 8, "Inactive", 0, 0));   // what TWS sends after the refusal
    s.apply(status(1, 8, "Submitted", 0, 0));  // never reopens it
    EXPECT_EQ(s.find_trade(1, 8)->orderStatus.status, "Inactive");
    EXPECT_TRUE(s.open_trades().empty());
    s.apply(status(1, 8, "Filled", 1, 10.0));  // a fill is a fact, whatever was said before
    EXPECT_EQ(s.find_trade(1, 8)->orderStatus.status, "Filled");
}

TEST(Trades, ARefusedModificationLeavesTheWorkingOrder) {
    SessionState s;
    Order o = market_sell(1);
    o.orderType = "LMT";
    o.lmtPrice = 10.0;
    s.record_placed_order(1, 9, Contract::stock("AAPL"), o);
    s.apply(status(1, 9, "Submitted", 0, 0));
    o.lmtPrice = 10.005;
    s.record_placed_order(1, 9, Contract::stock("AAPL"), o);  // the modification
    s.apply(msg::Error{9, 110, "The price does not conform to the minimum price variation", ""});
    EXPECT_EQ(s.find_trade(1, 9)->orderStatus.status, "Submitted");
    EXPECT_FALSE(s.find_trade(1, 9)->is_done());
    s.apply(msg::Error{9, 202, "Order Canceled - reason:", ""});  // a cancel still ends it
    EXPECT_EQ(s.find_trade(1, 9)->orderStatus.status, "Cancelled");
}

TEST(Connectivity, LinkLostAndRestoredAreCountedAndNeverEndAnOrder) {
    SessionState s;
    s.record_placed_order(1, 11, Contract::stock("AAPL"), market_sell(1));
    s.apply(status(1, 11, "Submitted", 0, 0));
    EXPECT_TRUE(s.ib_connectivity());
    s.apply(msg::Error{-1, 1100, "Connectivity between IB and Trader Workstation has been lost.", ""});
    s.apply(msg::Error{-1, 1100, "Connectivity between IB and Trader Workstation has been lost.", ""});
    EXPECT_FALSE(s.ib_connectivity());
    EXPECT_EQ(s.ib_link_lost_count(), 1u);  // one loss, told twice
    s.apply(msg::Error{-1, 1101, "Connectivity restored - data lost.", ""});
    EXPECT_TRUE(s.ib_connectivity());
    EXPECT_EQ(s.data_lost_count(), 1u);
    s.apply(msg::Error{-1, 1100, "lost", ""});
    s.apply(msg::Error{-1, 1102, "Connectivity restored - data maintained.", ""});
    EXPECT_TRUE(s.ib_connectivity());
    EXPECT_EQ(s.ib_link_lost_count(), 2u);
    EXPECT_EQ(s.data_lost_count(), 1u);
    s.apply(msg::Error{11, 1100, "lost, with the order's id", ""});
    EXPECT_EQ(s.find_trade(1, 11)->orderStatus.status, "Submitted");
    EXPECT_FALSE(s.fatal_connect_error().has_value());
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

    s.begin_contract_details(15);
    s.apply(msg::Error{15, 10349, "a notice with the request's id", ""});
    EXPECT_FALSE(s.contract_details(15)->done);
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

// A message applied as a const reference is copied and stays whole; applied as an rvalue its
// boxed records are moved in. Both leave the same state.
TEST(Apply, ConstAndMovedMessagesLeaveTheSameState) {
    auto messages = [] {
        std::vector<msg::Message> list;
        list.emplace_back(open_order(1, 7, 9007, "Submitted"));
        list.emplace_back(execution(1, 7, "e.7", 5, 190.0));
        list.emplace_back(status(1, 7, "Filled", 5, 190.0));
        msg::PortfolioValue line;
        line.item.account = "DU1";
        line.item.contract = Contract::stock("MSFT");
        line.item.contract.conId = 272093;
        line.item.position = 3;
        list.emplace_back(std::move(line));
        msg::AccountValueData value;
        value.value = {"DU1", "NetLiquidationByCurrency", "100000.00", "USD"};
        list.emplace_back(value);
        value.value.value = "100250.00";  // the same line again: replaced, not added
        list.emplace_back(value);
        return list;
    };
    SessionState copied;
    copied.set_client_id(1);
    auto kept = messages();
    for (const auto& m : kept) copied.apply(m);
    SessionState moved;
    moved.set_client_id(1);
    for (auto& m : messages()) moved.apply(std::move(m));

    ASSERT_NE(msg::get_if<msg::OpenOrder>(kept[0]), nullptr);
    EXPECT_EQ(msg::get_if<msg::OpenOrder>(kept[0])->contract.symbol, "AAPL") << "a const message is not emptied";
    for (const SessionState* s : {&copied, &moved}) {
        const Trade* t = s->find_trade(1, 7);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->contract.symbol, "AAPL");
        EXPECT_EQ(t->order.orderType, "LMT");
        EXPECT_EQ(t->orderStatus.status, "Filled");
        ASSERT_EQ(t->fills.size(), 1u);
        EXPECT_EQ(t->fills[0].execution.execId, "e.7");
        ASSERT_EQ(s->portfolio().size(), 1u);
        EXPECT_EQ(s->portfolio()[0].contract.symbol, "MSFT");
        ASSERT_EQ(s->account_values().size(), 1u);
        EXPECT_EQ(s->account_values()[0].value, "100250.00");
    }
}

}  // namespace
