// Synced positions: the created/updated/closed rule per broker and account, skip_orphan_close,
// the server's view of the positions, and the orphan endpoints.
#include "server_test_support.h"

namespace tandrel::sim::testing {
namespace {

class SimServerPositions : public ::testing::Test {
protected:
    void SetUp() override { ct = register_full(sim, "M1"); }

    Json sync(const Json& positions, std::optional<bool> skip = false, const std::string& broker = "IBKR",
              const std::string& key = "IBKR:DU1234567") {
        Json body{{"token", ct}, {"positions", positions}, {"broker", broker}, {"account_key", key},
                  {"account_mode", "PAPER"}};
        if (skip) body["skip_orphan_close"] = *skip;
        Http r = sim.post("/api/sync_positions", body);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    }
    Json open_positions() { return sim.control("GET", "/positions?token=M1")["positions"]; }

    SimServerProcess sim;
    std::string ct;
};

TEST_F(SimServerPositions, SyncCreatesUpdatesAndClosesByTheRule) {
    struct Step {
        const char* name;
        Json positions;
        bool skip;
        int created, updated, closed;
        std::size_t open_after;
    };
    const Step steps[] = {
        {"two new", Json::array({position("AAPL", 10), position("MSFT", -5)}), false, 2, 0, 0, 2},
        {"no change", Json::array({position("AAPL", 10), position("MSFT", -5)}), false, 0, 0, 0, 2},
        {"price marks only", Json::array({Json{{"symbol", "AAPL"}, {"quantity", 10}, {"entry_price", 100.0},
                                               {"current_price", 104.0}, {"unrealized_pnl", 40.0}},
                                          position("MSFT", -5)}),
         false, 0, 0, 0, 2},
        {"one grows, one gone", Json::array({position("AAPL", 15)}), false, 0, 1, 1, 1},
        {"side flips", Json::array({position("AAPL", -3)}), false, 1, 0, 1, 1},
        {"empty with skip closes nothing", Json::array(), true, 0, 0, 0, 1},
        {"empty closes the rest", Json::array(), false, 0, 0, 1, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        Json r = sync(s.positions, s.skip);
        EXPECT_EQ(r["created"], s.created);
        EXPECT_EQ(r["updated"], s.updated);
        EXPECT_EQ(r["closed"], s.closed);
        EXPECT_EQ(open_positions().size(), s.open_after);
    }
    Json all = sim.control("GET", "/positions?token=M1&include_closed=1")["positions"];
    EXPECT_EQ(all.size(), 3u);  // AAPL long, MSFT short, AAPL short
    EXPECT_TRUE(sim.violations().empty()) << sim.violations().dump(2);
}

TEST_F(SimServerPositions, SyncClosesOnlyWithinItsBrokerAndAccount) {
    sync(Json::array({position("AAPL", 10)}), false, "IBKR", "IBKR:DU1234567");
    sync(Json::array({position("AAPL", 7)}), false, "IBKR", "IBKR:DU9999999");
    sync(Json::array({position("EURUSD", 1000)}), false, "MT5", "MT5:5012345:Broker-Demo");
    Json r = sync(Json::array(), false, "IBKR", "IBKR:DU1234567");
    EXPECT_EQ(r["closed"], 1);
    Json open = open_positions();
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0]["account_key"], "IBKR:DU9999999");
    EXPECT_EQ(open[1]["broker"], "MT5");
}

TEST_F(SimServerPositions, StartupSyncWithoutAccountKeyIsAdoptedByTheLaterAccountSync) {
    Json startup{{"token", "M1"}, {"positions", Json::array({position("AAPL", 10)})}, {"broker", "IBKR"},
                 {"account_mode", "PAPER"}};
    Http r = sim.post("/api/sync_positions", startup, "M1");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["created"], 1);
    Json later = sync(Json::array({position("AAPL", 10)}), true);
    EXPECT_EQ(later["created"], 0);
    EXPECT_EQ(open_positions()[0]["account_key"], "IBKR:DU1234567");
    // The start-up form carries neither account_key nor skip_orphan_close.
    startup["skip_orphan_close"] = false;
    sim.post("/api/sync_positions", startup, "M1");
    EXPECT_EQ(sim.violations("?kind=unexpected_key").size(), 1u);
}

TEST_F(SimServerPositions, SlavePositionsShowTheServerViewOrTheSetList) {
    sync(Json::array({position("AAPL", 10, 190.0), position("TSLA", -4, 250.0)}));
    Json view = sim.get("/api/get_slave_positions?token=M1").json()["positions"];
    ASSERT_EQ(view.size(), 2u);
    EXPECT_EQ(view[1]["symbol"], "TSLA");
    EXPECT_EQ(view[1]["direction"], "SHORT");
    EXPECT_EQ(view[1]["quantity"], 4.0);
    EXPECT_EQ(view[1]["broker"], "IBKR");
    EXPECT_EQ(view[1]["is_orphan"], false);
    EXPECT_TRUE(view[1]["trade_id"].is_number_integer());

    Json set = Json::array({Json{{"symbol", "KLAC"}, {"broker", "MULTI:MT5"}, {"direction", "SHORT"},
                                 {"quantity", 3}, {"trade_id", 77}, {"is_orphan", true}}});
    sim.control("PUT", "/slave_positions", Json{{"token", "M1"}, {"positions", set}});
    EXPECT_EQ(sim.get("/api/get_slave_positions?token=M1").json()["positions"], set);
    sim.control("DELETE", "/slave_positions?token=M1");
    EXPECT_EQ(sim.get("/api/get_slave_positions?token=M1").json()["positions"].size(), 2u);
}

TEST_F(SimServerPositions, OrphanIsDetectedClosedInStepsAndTransferred) {
    Json detected = sim.post("/api/orphan/detected",
                             Json{{"token", "M1"}, {"symbol", "KLAC"}, {"quantity", 100}, {"direction", "LONG"},
                                  {"entry_price", 100.0}, {"current_price", 100.5}, {"broker", "IBKR"}})
                        .json();
    const long long trade_id = detected["trade_id"];
    Json view = sim.get("/api/get_slave_positions?token=M1").json()["positions"];
    ASSERT_EQ(view.size(), 1u);
    EXPECT_EQ(view[0]["is_orphan"], true);

    Http partial = sim.post("/api/orphan/partial_close",
                            Json{{"token", "M1"}, {"trade_id", trade_id}, {"symbol", "KLAC"},
                                 {"quantity_closed", 33}, {"quantity_remaining", 100}, {"close_price", 100.5},
                                 {"close_reason", "take_profit_0.5"}, {"net_profit", 16.5}});
    EXPECT_EQ(partial.status, 200);
    EXPECT_EQ(partial.json()["quantity_remaining"], 67.0);
    EXPECT_EQ(partial.json()["closed"], false);

    // Without a trade id the report is matched by symbol.
    Http transfer = sim.post("/api/orphan/transfer",
                             Json{{"token", "M1"}, {"symbol", "KLAC"}, {"trade_id", nullptr}, {"signal_id", 901},
                                  {"broker", "IBKR"}, {"direction", "LONG"}, {"quantity", 67}});
    EXPECT_EQ(transfer.status, 200);
    EXPECT_EQ(transfer.json()["trade_id"], trade_id);
    EXPECT_EQ(sim.get("/api/get_slave_positions?token=M1").json()["positions"][0]["is_orphan"], false);

    Http closed = sim.post("/api/orphan/closed", Json{{"token", "M1"}, {"trade_id", trade_id}, {"symbol", "KLAC"},
                                                      {"close_price", 99.3}, {"close_reason", "stop_loss"},
                                                      {"net_profit", -46.9}});
    EXPECT_EQ(closed.status, 200);
    EXPECT_TRUE(open_positions().empty());
    EXPECT_TRUE(sim.violations().empty()) << sim.violations().dump(2);
}

TEST_F(SimServerPositions, CloseReportsForUnknownTradesAre404) {
    Json partial{{"token", "M1"}, {"trade_id", 12345}, {"symbol", "KLAC"}, {"quantity_closed", 1},
                 {"quantity_remaining", 1}, {"close_price", 1.0}, {"close_reason", "stop_loss"}, {"net_profit", 0.0}};
    EXPECT_EQ(sim.post("/api/orphan/partial_close", partial).status, 404);
    partial["trade_id"] = nullptr;
    EXPECT_EQ(sim.post("/api/orphan/partial_close", partial).status, 404);
    EXPECT_EQ(sim.post("/api/orphan/closed", Json{{"token", "M1"}, {"trade_id", nullptr}, {"symbol", "KLAC"},
                                                  {"close_price", 1.0}, {"close_reason", "x"}, {"net_profit", 0}})
                  .status,
              404);
}

TEST_F(SimServerPositions, OrphanReportOfAKnownPositionFlagsItInsteadOfAddingOne) {
    sync(Json::array({position("MSFT", -20, 400.0)}));
    sim.post("/api/orphan/detected", Json{{"token", "M1"}, {"symbol", "MSFT"}, {"quantity", 20},
                                          {"direction", "SHORT"}, {"entry_price", 400.0}, {"current_price", nullptr},
                                          {"broker", "IBKR"}});
    Json view = sim.get("/api/get_slave_positions?token=M1").json()["positions"];
    ASSERT_EQ(view.size(), 1u);
    EXPECT_EQ(view[0]["is_orphan"], true);
}

TEST_F(SimServerPositions, BalancesAreKeptPerClient) {
    Json body{{"token", ct},
              {"current_balance", 30500.25},
              {"brokers_info",
               {{"ibkr", {{"balance", 20000.0}, {"equity", 20100.0}, {"currency", "USD"}, {"balance_usd", 20000.0},
                          {"unrealized_pnl", 100.0}, {"realized_pnl", 0.0}, {"buying_power", 80000.0}}},
                {"combined_usd", 30500.25}}},
              {"daily_realized_pnl", 12.5},
              {"daily_realized_pnl_by_broker", {{"ibkr", 12.5}}}};
    EXPECT_EQ(sim.post("/api/update_balance", body).status, 200);
    Json balances = sim.control("GET", "/balances?token=M1")["balances"];
    EXPECT_EQ(balances["M1"]["current_balance"], 30500.25);
    EXPECT_TRUE(sim.violations().empty()) << sim.violations().dump(2);
    // The shell's start-up form: a list of brokers.
    Json startup{{"token", "M1"}, {"current_balance", 100.0},
                 {"brokers_info", Json::array({Json{{"broker", "IBKR"}, {"balance", 100.0}, {"mode", "PAPER"}}})}};
    EXPECT_EQ(sim.post("/api/update_balance", startup).status, 200);
    startup["brokers_info"][0]["balance"] = "100";
    EXPECT_EQ(sim.post("/api/update_balance", startup).status, 400);
}

}  // namespace
}  // namespace tandrel::sim::testing
