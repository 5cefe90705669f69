// Connection against the TWS simulator over real sockets: connect, accounts, positions, orders
// filled, market data, history, contract details, errors.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "sim_process.h"
#include "tws/blocking_requests.h"

using namespace tandrel::tws;
using namespace tandrel::tws::testing;
using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 10s;

class SimIntegration : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Account updates batched every 200 ms instead of TWS's 3 minutes; cash-quantity stock
        // orders accepted, as a desktop order would be.
        if (sim_tws_available())
            sim_ = std::make_unique<SimTws>(std::vector<std::string>{
                "--settings", R"({"account_update_interval_ms": 200, "cash_qty_stock_orders": true})"});
    }
    static void TearDownTestSuite() { sim_.reset(); }
    void SetUp() override {
        if (!sim_) GTEST_SKIP() << "tandrel-sim-tws not built at " << sim_tws_path();
    }

    std::unique_ptr<Connection> connect(int client_id) {
        auto c = std::make_unique<Connection>();
        c->connect("127.0.0.1", sim_->port(), client_id, kWait);
        return c;
    }

    static Order market(std::string action, double quantity) {
        Order o;
        o.action = std::move(action);
        o.orderType = "MKT";
        o.totalQuantity = quantity;
        return o;
    }

    static bool wait_status(Connection& c, std::int64_t id, const std::string& status) {
        return c.pump_until([&] { return c.trade(id) && c.trade(id)->orderStatus.status == status; }, kWait);
    }

    static double position_of(const Connection& c, const std::string& symbol) {
        for (const auto& p : c.positions()) {
            if (p.contract.symbol == symbol) return p.position;
        }
        return 0.0;
    }

    static inline std::unique_ptr<SimTws> sim_;
};

TEST_F(SimIntegration, ConnectsWithAccountsAndTheAccountStream) {
    auto c = connect(11);
    EXPECT_TRUE(c->is_connected());
    EXPECT_TRUE(c->initial_sync_complete());
    EXPECT_EQ(c->server_version(), 193);
    ASSERT_FALSE(c->managed_accounts().empty());
    EXPECT_EQ(c->managed_accounts().front().rfind("DU", 0), 0u);
    EXPECT_EQ(c->account(), c->managed_accounts().front());
    bool net_liquidation = false;
    for (const auto& v : c->account_values()) net_liquidation |= v.tag == "NetLiquidation";
    EXPECT_TRUE(net_liquidation);
    const auto time = request_current_time(*c, kWait);
    ASSERT_TRUE(time.has_value());
    EXPECT_GT(*time, 1'600'000'000);
}

TEST_F(SimIntegration, ASecondConnectionWithTheSameClientIdIsRefused) {
    auto first = connect(12);
    Connection second;
    try {
        second.connect("127.0.0.1", sim_->port(), 12, kWait);
        ADD_FAILURE() << "second connection accepted";
    } catch (const ConnectError& e) {
        EXPECT_NE(std::string(e.what()).find("already in use"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(first->pump_until([] { return false; }, 0ms) || first->is_connected());
}

TEST_F(SimIntegration, ContractDetailsOfKnownAndUnknownSymbols) {
    auto c = connect(13);
    const auto aapl = request_contract_details(*c, Contract::stock("AAPL"), kWait);
    ASSERT_TRUE(aapl.ok()) << aapl.failure;
    ASSERT_EQ(aapl.items.size(), 1u);
    EXPECT_EQ(aapl.items[0].contract.conId, 265598);
    EXPECT_EQ(aapl.items[0].contract.symbol, "AAPL");
    const auto unknown = request_contract_details(*c, Contract::stock("NOSUCH"), kWait);
    ASSERT_TRUE(unknown.error.has_value()) << unknown.failure;
    EXPECT_EQ(unknown.error->code, 200);
    EXPECT_TRUE(unknown.items.empty());
}

TEST_F(SimIntegration, MarketOrderIsFilledAndTheAccountFollows) {
    auto c = connect(14);
    const double before = position_of(*c, "MSFT");
    const auto details = request_contract_details(*c, Contract::stock("MSFT"), kWait);
    ASSERT_EQ(details.items.size(), 1u);
    const Trade& t = c->place_order(details.items[0].contract, market("BUY", 3));
    const auto id = t.order.orderId;
    ASSERT_TRUE(wait_status(*c, id, "Filled")) << c->trade(id)->orderStatus.status;
    const Trade* done = c->trade(id);
    EXPECT_EQ(done->orderStatus.filled, 3.0);
    EXPECT_GT(done->orderStatus.avgFillPrice, 0.0);
    ASSERT_TRUE(c->pump_until(
        [&] { return !done->fills.empty() && done->fills.back().hasCommissionReport; }, kWait));
    EXPECT_EQ(done->filled_by_fills(), 3.0);
    ASSERT_TRUE(c->pump_until([&] { return position_of(*c, "MSFT") == before + 3; }, kWait));
    ASSERT_TRUE(c->pump_until(
        [&] {
            for (const auto& p : c->portfolio()) {
                if (p.contract.symbol == "MSFT" && p.position == before + 3) return true;
            }
            return false;
        },
        kWait));
    EXPECT_TRUE(c->open_trades().empty());
}

TEST_F(SimIntegration, CashQuantityBuyGetsFractionalShares) {
    auto c = connect(15);
    Order o = market("BUY", 0);
    o.cashQty = 60.0;
    o.tif = "DAY";
    const auto id = c->place_order(Contract::stock("AAPL"), o).order.orderId;
    ASSERT_TRUE(wait_status(*c, id, "Filled"));
    const double shares = c->trade(id)->orderStatus.filled;
    EXPECT_GT(shares, 0.0);
    EXPECT_LT(shares, 1.0);
    EXPECT_NE(shares, std::floor(shares));
}

TEST_F(SimIntegration, StopTrailAndBracketOrdersRestAndCancel) {
    auto c = connect(16);
    Order trail = market("SELL", 1);
    trail.orderType = "TRAIL";
    trail.trailingPercent = 2.5;
    trail.tif = "GTC";
    const auto trail_id = c->place_order(Contract::stock("SPY"), trail).order.orderId;
    ASSERT_TRUE(wait_status(*c, trail_id, "PreSubmitted"));
    EXPECT_EQ(c->trade(trail_id)->order.trailingPercent, 2.5);

    // bracket: parent far below the market, stop and take profit children
    const std::int64_t parent = c->next_order_id();
    Order entry = market("BUY", 2);
    entry.orderId = parent;
    entry.orderType = "LMT";
    entry.lmtPrice = 1.0;
    entry.transmit = false;
    Order stop = market("SELL", 2);
    stop.orderType = "STP";
    stop.auxPrice = 0.5;
    stop.parentId = parent;
    stop.transmit = false;
    Order profit = market("SELL", 2);
    profit.orderType = "LMT";
    profit.lmtPrice = 5000.0;
    profit.parentId = parent;
    profit.transmit = true;
    c->place_order(Contract::stock("SPY"), entry);
    const auto stop_id = c->place_order(Contract::stock("SPY"), stop).order.orderId;
    const auto profit_id = c->place_order(Contract::stock("SPY"), profit).order.orderId;
    ASSERT_TRUE(wait_status(*c, parent, "Submitted"));
    ASSERT_TRUE(wait_status(*c, stop_id, "PreSubmitted"));
    EXPECT_EQ(c->trade(profit_id)->order.parentId, parent);
    EXPECT_EQ(c->open_trades().size(), 4u);

    c->cancel_order(trail_id);
    c->cancel_order(parent);
    ASSERT_TRUE(wait_status(*c, trail_id, "Cancelled"));
    ASSERT_TRUE(wait_status(*c, parent, "Cancelled"));
    ASSERT_TRUE(wait_status(*c, stop_id, "Cancelled"));
    ASSERT_TRUE(wait_status(*c, profit_id, "Cancelled"));
    EXPECT_TRUE(c->open_trades().empty());
}

TEST_F(SimIntegration, AllOpenOrdersShowOtherClientsOrders) {
    auto mine = connect(17);
    auto other = connect(18);
    Order lmt = market("BUY", 1);
    lmt.orderType = "LMT";
    lmt.lmtPrice = 1.0;
    const auto id = other->place_order(Contract::stock("QQQ"), lmt).order.orderId;
    ASSERT_TRUE(wait_status(*other, id, "Submitted"));
    ASSERT_TRUE(request_all_open_orders(*mine, kWait));
    bool seen = false;
    for (const auto* t : mine->open_trades()) seen |= t->order.clientId == 18 && t->order.orderId == id;
    EXPECT_TRUE(seen);
    other->req_global_cancel();
    ASSERT_TRUE(wait_status(*other, id, "Cancelled"));
}

TEST_F(SimIntegration, MarketDataLiveDelayedAndSilent) {
    auto c = connect(19);
    const int live = c->req_mkt_data(Contract::stock("AAPL"));
    ASSERT_TRUE(c->pump_until([&] { return !std::isnan(c->ticker(live)->market_price()); }, kWait));
    EXPECT_EQ(c->ticker(live)->marketDataType, 1);
    EXPECT_GT(c->ticker(live)->bid, 0.0);
    EXPECT_GT(c->ticker(live)->ask, 0.0);
    c->cancel_mkt_data(live);
    EXPECT_EQ(c->ticker(live), nullptr);

    c->req_market_data_type(3);
    const int delayed = c->req_mkt_data(Contract::stock("IWM"));
    ASSERT_TRUE(c->pump_until([&] { return !std::isnan(c->ticker(delayed)->last); }, kWait));
    EXPECT_EQ(c->ticker(delayed)->marketDataType, 3);
    c->cancel_mkt_data(delayed);

    const int silent = c->req_mkt_data(Contract::stock("ZVZZT"));
    c->pump(300ms);
    EXPECT_TRUE(std::isnan(c->ticker(silent)->market_price()));
    EXPECT_TRUE(std::isnan(c->ticker(silent)->close));
    c->cancel_mkt_data(silent);

    const auto snapshot = request_market_data_snapshot(*c, Contract::stock("MSFT"), kWait);
    ASSERT_TRUE(snapshot.ok()) << snapshot.failure;
    ASSERT_EQ(snapshot.items.size(), 1u);
    EXPECT_TRUE(snapshot.items[0].snapshotEnd);
    EXPECT_GT(snapshot.items[0].last, 0.0);
}

TEST_F(SimIntegration, HistoricalBarsForTheBarSizesTheAdapterUses) {
    auto c = connect(20);
    struct Case {
        std::string bar_size, duration;
    };
    for (const auto& k : std::vector<Case>{{"1 min", "1 D"}, {"5 mins", "2 D"}, {"1 hour", "1 M"}, {"1 day", "1 Y"}}) {
        request::HistoricalDataRequest r;
        r.barSizeSetting = k.bar_size;
        r.durationStr = k.duration;
        const auto bars = request_historical_data(*c, Contract::stock("AAPL"), r, kWait);
        ASSERT_TRUE(bars.ok()) << k.bar_size << ": " << bars.failure
                               << (bars.error ? bars.error->message : "");
        ASSERT_FALSE(bars.items.empty()) << k.bar_size;
        for (const auto& b : bars.items) {
            EXPECT_LE(b.low, b.high) << k.bar_size;
            EXPECT_GT(b.close, 0.0) << k.bar_size;
        }
    }
    request::HistoricalDataRequest bad;
    bad.barSizeSetting = "7 mins";
    bad.durationStr = "1 D";
    const auto failed = request_historical_data(*c, Contract::stock("AAPL"), bad, kWait);
    EXPECT_TRUE(failed.error.has_value());
}

TEST_F(SimIntegration, AccountSummaryRows) {
    auto c = connect(21);
    const auto rows = request_account_summary(*c, kWait);
    ASSERT_TRUE(rows.ok()) << rows.failure;
    bool net_liq = false, ledger_pnl = false;
    for (const auto& r : rows.items) {
        net_liq |= r.tag == "NetLiquidation";
        ledger_pnl |= r.tag == "UnrealizedPnL" && r.currency == "BASE";
    }
    EXPECT_TRUE(net_liq);
    EXPECT_TRUE(ledger_pnl);
}

TEST(SimIntegrationOldestVersion, WorksAtServerVersion163) {
    if (!sim_tws_available()) GTEST_SKIP() << "tandrel-sim-tws not built";
    SimTws sim({"--server-version", "163"});
    Connection c;
    c.connect("127.0.0.1", sim.port(), 31, kWait);
    EXPECT_EQ(c.server_version(), 163);
    const auto details = request_contract_details(c, Contract::stock("AAPL"), kWait);
    ASSERT_EQ(details.items.size(), 1u);
    Order o;
    o.action = "BUY";
    o.orderType = "MKT";
    o.totalQuantity = 0.5;
    const auto id = c.place_order(details.items[0].contract, o).order.orderId;
    ASSERT_TRUE(c.pump_until([&] { return c.trade(id)->orderStatus.status == "Filled"; }, kWait));
    EXPECT_EQ(c.trade(id)->orderStatus.filled, 0.5);
}

}  // namespace
