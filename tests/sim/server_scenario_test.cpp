// A scenario file preloads clients, tokens, signals with release times, recovery data, slave
// positions, held trades, the update answer, files and faults.
#include <cstdio>
#include <fstream>

#include "server_test_support.h"

namespace tandrel::sim::testing {
namespace {

const char* kScenario = R"({
  "description": "one linked client with an IBKR account",
  "settings": {"auto_create_clients": false},
  "clients": [
    {"token": "MASTER-1", "telegram_chat_id": 777, "session_start_balance": 50000,
     "connection_tokens": [{"broker_type": "IBKR", "broker_account_id": "DU5550001", "connection_token": "CT-1"}]}
  ],
  "signals": [
    {"token": "CT-1", "signal": {"id": 101, "action": "BUY", "symbol": "AAPL", "capital_pct": 0.03}},
    {"token": "MASTER-1", "signals": [{"id": 102, "action": "SELL", "symbol": "AAPL"}], "release_after_seconds": 120}
  ],
  "latest_signals": [{"token": "MASTER-1", "signal": {"id": 9, "action_type": "BUY", "symbol": "MSFT", "quantity": 1}}],
  "recovery_data": [{"token": "MASTER-1", "active_buy_signals": [{"id": 55, "symbol": "NVDA", "action": "BUY",
                     "entry_price": 100.0, "capital_pct": 0.02}]}],
  "slave_positions": [{"token": "MASTER-1", "positions": [{"symbol": "KLAC", "broker": "IBKR", "direction": "SHORT",
                       "quantity": 2, "trade_id": 5, "entry_price": 700.0, "is_orphan": true}]}],
  "positions": [{"token": "MASTER-1", "broker": "IBKR", "account_key": "IBKR:DU5550001", "symbol": "SPY",
                 "quantity": 3, "entry_price": 500.0}],
  "update": {"update_available": true, "latest_version": "2.0.0",
             "download_url": "http://127.0.0.1/files/TradingTandrel.exe"},
  "files": [{"name": "TradingTandrel.exe", "size": 1200000}],
  "faults": [{"endpoint": "/api/heartbeat", "kind": "status", "status": 500, "times": 1}]
})";

class SimServerScenario : public ::testing::Test {
protected:
    static std::string write_scenario() {
        const std::string path = ::testing::TempDir() + "sim_server_scenario_" + std::to_string(getpid()) + ".json";
        std::ofstream(path) << kScenario;
        return path;
    }
    SimServerScenario() : path_(write_scenario()), sim({"--scenario", path_}) {}
    ~SimServerScenario() override { std::remove(path_.c_str()); }

    std::string path_;
    SimServerProcess sim;
};

TEST_F(SimServerScenario, PreloadsEverything) {
    // The client is linked and its connection token works.
    EXPECT_EQ(sim.get("/api/verify_token_exists/MASTER-1").json()["available"], false);
    Json pending = sim.get("/api/get_pending_signals/CT-1").json()["signals"];
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0]["id"], 101);
    sim.control("POST", "/time/advance", Json{{"seconds", 121}});
    EXPECT_EQ(sim.get("/api/get_pending_signals/CT-1").json()["signals"].size(), 2u);

    EXPECT_EQ(sim.get("/api/get_latest_signal", "MASTER-1").json()["signal"]["id"], 9);
    Json recovery = sim.get("/api/signal_recovery_data?token=CT-1").json();
    EXPECT_EQ(recovery["session_start_balance"], 50000.0);
    EXPECT_EQ(recovery["active_buy_signals"][0]["id"], 55);
    EXPECT_EQ(sim.get("/api/get_slave_positions?token=MASTER-1").json()["positions"][0]["symbol"], "KLAC");

    // The held SPY trade is closed by a sync that lacks it.
    Json sync{{"token", "CT-1"}, {"positions", Json::array()}, {"broker", "IBKR"},
              {"account_key", "IBKR:DU5550001"}, {"account_mode", "PAPER"}, {"skip_orphan_close", false}};
    EXPECT_EQ(sim.post("/api/sync_positions", sync).json()["closed"], 1);

    Json update = sim.post("/api/check_updates",
                           Json{{"token", "MASTER-1"}, {"current_version", "1.0.0"}, {"broker", "unknown"}}, "MASTER-1")
                      .json();
    EXPECT_EQ(update["update_available"], true);
    EXPECT_EQ(update["latest_version"], "2.0.0");
    Http file = sim.get("/files/TradingTandrel.exe", "MASTER-1");
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body.size(), 1200000u);

    Json heartbeat{{"token", "MASTER-1"}, {"broker", "ibkr"}, {"trading_mode", "PAPER"}, {"version", "1.0.0"},
                   {"timestamp", "2026-12-18T09:00:00Z"}, {"positions", Json::array()},
                   {"broker_symbols", Json::array()}};
    EXPECT_EQ(sim.post("/api/heartbeat", heartbeat, "MASTER-1").status, 500);
    EXPECT_EQ(sim.post("/api/heartbeat", heartbeat, "MASTER-1").status, 200);

    // Registration of unknown tokens was closed by the settings.
    Json reg = full_registration("STRANGER", "ibkr", "DU1", "paper");
    EXPECT_EQ(sim.post("/api/register_client", reg, "STRANGER").status, 404);
}

TEST_F(SimServerScenario, ResetEmptiesTheServerOrReloadsTheScenario) {
    sim.post("/api/mark_signal_processed/CT-1", Json{{"signal_id", 101}});
    sim.control("POST", "/reset");
    EXPECT_EQ(sim.get("/api/get_pending_signals/CT-1").status, 404);
    EXPECT_EQ(sim.control("GET", "/requests")["requests"].size(), 1u);  // only the poll since the reset

    sim.control("POST", "/reset", Json{{"scenario", true}});
    Json pending = sim.get("/api/get_pending_signals/CT-1").json()["signals"];
    ASSERT_EQ(pending.size(), 1u);  // the mark went with the reset
    EXPECT_EQ(pending[0]["id"], 101);
}

TEST_F(SimServerScenario, UpdateAnswerDefaultsToNoUpdateAndNeverOffersTheRunningVersion) {
    auto check = [&](const std::string& version) {
        return sim.post("/api/check_updates",
                        Json{{"token", "MASTER-1"}, {"current_version", version}, {"broker", "unknown"}}, "MASTER-1")
            .json();
    };
    EXPECT_EQ(check("2.0.0")["update_available"], false);
    sim.control("DELETE", "/update");
    Json none = check("1.0.0");
    EXPECT_EQ(none["update_available"], false);
    EXPECT_FALSE(none.contains("download_url"));
}

}  // namespace
}  // namespace tandrel::sim::testing
