// Balance updates, position syncs (single adapter and per broker) and the start-up recovery
// against the signal-server simulator.
#include <gtest/gtest.h>

#include "../app/app_test_support.h"
#include "journal/instruction_journal.h"
#include "poller_sim_fixture.h"

namespace tandrel::signals::test {
namespace {

class SyncTest : public PollerSimTest {
protected:
    TestIbkrBroker broker;
    std::unique_ptr<SignalPoller> poller;
    void SetUp() override {
        PollerSimTest::SetUp();
        poller = make_poller(broker);
    }
};

TEST_F(SyncTest, StartupSyncSendsEvenAnEmptyListAndMayCloseOrphans) {
    poller->startup_sync_and_recovery();
    const Json s = syncs();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0], Json::parse(R"({"token": "conn-token-ibkr-0001", "positions": [], "broker": "IBKR",
        "account_key": "IBKR:DU1234567", "account_mode": "PAPER", "skip_orphan_close": false})"));
    EXPECT_TRUE(poller->get_statistics().last_sync);
    EXPECT_EQ(violations(), Json::array());
}

TEST_F(SyncTest, PositionEntriesAndTradingMode) {
    broker.set_trading_mode(model::TradingMode::LIVE);
    broker.set_position("AAPL", 3, 150.0, 0.0);
    broker.set_position("TSLA", -2, 200.0, 190.0);
    poller->force_sync();
    const Json s = syncs();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0]["account_mode"], "LIVE");
    EXPECT_EQ(s[0]["positions"], Json::parse(R"([
        {"symbol": "AAPL", "quantity": 3, "entry_price": 150.0, "current_price": 150.0, "unrealized_pnl": 0.0},
        {"symbol": "TSLA", "quantity": -2, "entry_price": 200.0, "current_price": 190.0, "unrealized_pnl": 0.0}])"));
}

TEST_F(SyncTest, Mt5AdapterIsTaggedAndKeyedAsMt5) {
    TestMt5Broker mt5(87654321, "Broker-Live");
    auto mt5_poller = make_poller(mt5);
    mt5_poller->force_sync();
    const Json s = syncs();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0]["broker"], "MT5");
    EXPECT_EQ(s[0]["account_key"], "MT5:87654321:Broker-Live");
}

struct UntrustedCase {
    const char* name;
    std::function<void(TestBroker&)> make_untrusted;
};

class UntrustedLists : public SyncTest, public ::testing::WithParamInterface<UntrustedCase> {};

TEST_P(UntrustedLists, NothingIsSent) {
    broker.set_position("AAPL", 3, 150.0, 151.0);
    GetParam().make_untrusted(broker);
    EXPECT_FALSE(poller->force_sync());
    poller->startup_sync_and_recovery();
    EXPECT_TRUE(requests_to("/api/sync_positions").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UntrustedLists,
    ::testing::Values(UntrustedCase{"disconnected", [](TestBroker& b) { b.set_connected_state(false); }},
                      UntrustedCase{"no_value", [](TestBroker& b) { b.set_positions_unreadable(true); }},
                      UntrustedCase{"raises", [](TestBroker& b) { b.set_throwing("get_positions", "socket"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncTest, FailedSyncKeepsTheLastSyncTime) {
    add_fault(Json{{"endpoint", "/api/sync_positions"}, {"kind", "status"}, {"status", 500}, {"times", 1}});
    EXPECT_FALSE(poller->force_sync());
    clock.advance(std::chrono::seconds(30));
    const auto synced_at = poller->force_sync();
    ASSERT_TRUE(synced_at);
    EXPECT_EQ(*synced_at, clock.now_utc());
    clock.advance(std::chrono::seconds(30));
    add_fault(Json{{"endpoint", "/api/sync_positions"}, {"kind", "status"}, {"status", 502}, {"times", 1}});
    EXPECT_EQ(poller->force_sync(), synced_at);
    EXPECT_EQ(poller->get_statistics().to_json()["last_sync"], model::iso8601_utc(*synced_at));
}

TEST_F(SyncTest, PeriodicSyncEverySixtyPolls) {
    for (int i = 0; i < 59; ++i) poller->poll_once();
    EXPECT_TRUE(syncs().empty());
    poller->poll_once();
    const Json s = syncs();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0]["skip_orphan_close"], false);
    EXPECT_EQ(s[0]["positions"], Json::array());
    for (int i = 0; i < 60; ++i) poller->poll_once();
    EXPECT_EQ(syncs().size(), 2u);
    EXPECT_EQ(balances().size(), 120u);
}

TEST_F(SyncTest, BalanceOfASingleAdapter) {
    broker.set_balance(12345.5, 20000);
    broker.set_daily_pnl(-42.25);
    poller->update_balance();
    EXPECT_EQ(balances(), Json::parse(R"([{"token": "conn-token-ibkr-0001", "current_balance": 12345.5,
        "daily_realized_pnl": -42.25}])"));
    broker.set_throwing("get_daily_realized_pnl", "no executions feed");
    poller->update_balance();
    EXPECT_EQ(balances()[1], Json::parse(R"({"token": "conn-token-ibkr-0001", "current_balance": 12345.5})"));
    broker.set_account(std::nullopt);
    poller->update_balance();
    EXPECT_EQ(balances().size(), 2u);
    EXPECT_EQ(violations(), Json::array());
}

// ---------------------------------------------------------------------------------------------
// Multi-broker

class MultiSyncTest : public PollerSimTest {
protected:
    TestMultiBroker multi;
    std::unique_ptr<SignalPoller> poller;
    void SetUp() override {
        PollerSimTest::SetUp();
        multi.ibkr->set_balance(100000, 150000);
        multi.ibkr->set_daily_pnl(10.5);
        multi.mt5->set_balance(5000, 5000);
        multi.mt5->set_daily_pnl(-2.25);
        multi.mt5->set_trading_mode(model::TradingMode::LIVE);
        multi.ibkr->set_position("AAPL", 10, 150.0, 152.0);
        poller = make_poller(multi);
    }
};

TEST_F(MultiSyncTest, OneSyncPerBrokerWithItsKeyAndMode) {
    poller->force_sync();
    const Json s = syncs();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], Json::parse(R"({"token": "conn-token-ibkr-0001",
        "positions": [{"symbol": "AAPL", "quantity": 10, "entry_price": 150.0, "current_price": 152.0,
                       "unrealized_pnl": 0.0}],
        "broker": "IBKR", "account_key": "IBKR:DU1234567", "account_mode": "PAPER", "skip_orphan_close": false})"));
    EXPECT_EQ(s[1], Json::parse(R"({"token": "conn-token-ibkr-0001", "positions": [], "broker": "MT5",
        "account_key": "MT5:12345678:Broker-Demo", "account_mode": "LIVE", "skip_orphan_close": false})"));
    EXPECT_EQ(violations(), Json::array());
}

TEST_F(MultiSyncTest, UnreachableBrokerIsLeftOutOthersStillSync) {
    multi.mt5->set_positions_unreadable(true);
    EXPECT_TRUE(poller->force_sync());
    const Json s = syncs();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0]["broker"], "IBKR");
}

TEST_F(MultiSyncTest, OneBrokerFailingDoesNotStopTheOther) {
    add_fault(Json{{"endpoint", "/api/sync_positions"}, {"kind", "status"}, {"status", 500}, {"times", 1}});
    EXPECT_TRUE(poller->force_sync());  // the time is set also when a broker failed
    EXPECT_EQ(requests_to("/api/sync_positions").size(), 2u);
    EXPECT_EQ(syncs().size(), 1u);
    EXPECT_EQ(syncs()[0]["broker"], "MT5");
}

TEST_F(MultiSyncTest, NoBrokerConnectedSendsNothing) {
    multi.ibkr->set_connected_state(false);
    multi.mt5->set_connected_state(false);
    EXPECT_FALSE(poller->force_sync());
    EXPECT_TRUE(requests_to("/api/sync_positions").empty());
}

TEST_F(MultiSyncTest, TheManagerGetsThePollersTally) {
    multi.ibkr->set_quote("NVDA", 100.0);
    queue(Json{{"id", 1}, {"action", "BUY"}, {"symbol", "NVDA"}, {"kelly_fraction", 0.1}});
    poller->poll_once();
    const auto calls = multi.positions_by_broker_calls();
    ASSERT_FALSE(calls.empty());
    ASSERT_TRUE(calls.back());
    EXPECT_EQ(calls.back()->at("NVDA"), 31);  // 105,000 x 30 % x 0.1 / 100
    const Json s = syncs();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0]["skip_orphan_close"], true);
}

TEST_F(MultiSyncTest, BalanceCarriesBrokersInfoAndPnlByBroker) {
    poller->update_balance();
    EXPECT_EQ(balances(), Json::parse(R"([{"token": "conn-token-ibkr-0001", "current_balance": 105000.0,
        "brokers_info": {
            "ibkr": {"balance": 100000.0, "equity": 100000.0, "currency": "USD", "balance_usd": 100000.0,
                     "unrealized_pnl": 0.0, "realized_pnl": 0.0, "buying_power": 150000.0},
            "mt5": {"balance": 5000.0, "equity": 5000.0, "currency": "USD", "balance_usd": 5000.0,
                    "unrealized_pnl": 0.0, "realized_pnl": 0.0, "buying_power": 5000.0},
            "combined_usd": 105000.0},
        "daily_realized_pnl": 8.25,
        "daily_realized_pnl_by_broker": {"ibkr": 10.5, "mt5": -2.25}}])"));
    EXPECT_EQ(violations(), Json::array());
}

// ---------------------------------------------------------------------------------------------
// Start-up recovery

class RecoveryTest : public SyncTest {
protected:
    void set_recovery(const Json& data) {
        Json form = data;
        form["token"] = kMasterToken;
        sim.control("POST", "/recovery_data", form);
    }
};

TEST_F(RecoveryTest, OpeningsWhosePositionExistsAreMarked) {
    broker.set_position("AAPL", 99, 100.0, 100.0);
    broker.set_position("MSFT", 102, 100.0, 100.0);
    broker.set_position("TSLA", -50, 200.0, 200.0);
    broker.set_position("NVDA", -100, 100.0, 100.0);
    broker.set_position("AMD", 4, 5000.0, 5000.0);
    broker.set_position("INTC", 5, 25000.0, 25000.0);
    set_recovery(Json{{"session_start_balance", 100000},
                      {"active_buy_signals", Json::parse(R"([
        {"id": 301, "symbol": "AAPL", "action": "BUY", "entry_price": 100, "capital_pct": 0.1},
        {"id": 302, "symbol": "MSFT", "action": "BUY", "entry_price": 100, "capital_pct": 0.1},
        {"id": 303, "symbol": "TSLA", "action": "short", "entry_price": 200, "capital_pct": 0.1},
        {"id": 304, "symbol": "NVDA", "action": "BUY", "entry_price": 100, "capital_pct": 0.1},
        {"id": 305, "symbol": "ORCL", "action": "BUY", "entry_price": null, "capital_pct": 0.1},
        {"id": 306, "symbol": "AMD", "action": "BUY", "entry_price": 5000, "capital_pct": 0.125},
        {"id": 307, "symbol": "INTC", "action": "BUY", "entry_price": 25000, "capital_pct": 0.875},
        {"symbol": "META", "action": "BUY", "entry_price": 100, "capital_pct": 0.1},
        "garbage"])")}});
    poller->recover_signals();
    // 99 and 101 match an expected 100, 102 does not; a short compares its size; 2.5 rounds to 2
    // (against 4: no match) and 3.5 to 4 (against 5: a match).
    EXPECT_EQ(marked_ids(), (std::vector<long long>{301, 303, 307}));
    const PollerStatistics stats = poller->get_statistics();
    EXPECT_EQ(stats.processed_signals_count, 3);
    EXPECT_EQ(stats.last_signal_id, 307);
    EXPECT_TRUE(broker.orders().empty());
}

struct RecoverySkip {
    const char* name;
    Json data;
    Json fault;
};

class RecoverySkips : public RecoveryTest, public ::testing::WithParamInterface<RecoverySkip> {};

TEST_P(RecoverySkips, NothingIsMarked) {
    broker.set_position("AAPL", 100, 100.0, 100.0);
    if (!GetParam().data.is_null()) set_recovery(GetParam().data);
    if (!GetParam().fault.is_null()) {
        Json f = GetParam().fault;
        f["endpoint"] = "/api/signal_recovery_data";
        add_fault(f);
    }
    poller->startup_sync_and_recovery();
    EXPECT_TRUE(marked_ids().empty());
    EXPECT_EQ(syncs().size(), 1u);  // the start-up sync is independent of the recovery
}

const Json kOneActive = Json::parse(R"([{"id": 1, "symbol": "AAPL", "action": "BUY", "entry_price": 100,
    "capital_pct": 0.1}])");

INSTANTIATE_TEST_SUITE_P(
    Cases, RecoverySkips,
    ::testing::Values(
        RecoverySkip{"no_active", Json{{"session_start_balance", 100000}, {"active_buy_signals", Json::array()}},
                     nullptr},
        RecoverySkip{"zero_balance", Json{{"session_start_balance", 0}, {"active_buy_signals", kOneActive}}, nullptr},
        RecoverySkip{"null_balance", Json{{"session_start_balance", nullptr}, {"active_buy_signals", kOneActive}},
                     nullptr},
        RecoverySkip{"signals_not_a_list",
                     Json{{"session_start_balance", 100000}, {"active_buy_signals", {{"id", 1}}}}, nullptr},
        RecoverySkip{"server_error", Json{{"session_start_balance", 100000}, {"active_buy_signals", kOneActive}},
                     Json{{"kind", "status"}, {"status", 500}}},
        RecoverySkip{"malformed_answer", Json{{"session_start_balance", 100000}, {"active_buy_signals", kOneActive}},
                     Json{{"kind", "malformed"}}},
        RecoverySkip{"unreachable", Json{{"session_start_balance", 100000}, {"active_buy_signals", kOneActive}},
                     Json{{"kind", "drop"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// With a journal that keeps the client's orders, a signal it holds no execution of was never
// executed here: its position may already be held (an increase), and it still runs.
TEST_F(RecoveryTest, ASignalTheJournalNeverExecutedIsNotMarkedWhateverIsHeld) {
    app::testing::TempDir data;
    std::shared_ptr<journal::InstructionJournal> journal;
    {
        journal::OpenedJournal opened = journal::open_instruction_journal(data.path());
        ASSERT_EQ(opened.error, "");
        journal = std::shared_ptr<journal::InstructionJournal>(std::move(opened.journal));
    }
    // Signal 302 was executed and reported before the restart; 301 never went out.
    ASSERT_EQ(journal->record_instruction({302, "ibkr", model::OrderAction::BUY, "MSFT", 100, "tdl-302-1", "BUY"}), "");
    ASSERT_EQ(journal->record_outcome({"tdl-302-1", journal::OutcomeKind::executed, 100, 100.0, "", "Order filled"}), "");
    ASSERT_EQ(journal->record_reported("tdl-302-1"), "");
    SignalPollerOptions options;
    options.journal = journal;
    poller = make_poller(broker, std::move(options));

    broker.set_position("AAPL", 100, 100.0, 100.0);
    broker.set_position("MSFT", 100, 100.0, 100.0);
    set_recovery(Json{{"session_start_balance", 100000},
                      {"active_buy_signals", Json::parse(R"([
        {"id": 301, "symbol": "AAPL", "action": "BUY_INCREASE", "entry_price": 100, "capital_pct": 0.1},
        {"id": 302, "symbol": "MSFT", "action": "BUY", "entry_price": 100, "capital_pct": 0.1}])")}});
    poller->recover_signals();
    EXPECT_EQ(marked_ids(), (std::vector<long long>{302}));
    EXPECT_TRUE(broker.orders().empty());
}

TEST_F(RecoveryTest, UnreadablePositionsSkipTheRecovery) {
    broker.set_position("AAPL", 100, 100.0, 100.0);
    broker.set_positions_unreadable(true);
    set_recovery(Json{{"session_start_balance", 100000}, {"active_buy_signals", kOneActive}});
    poller->recover_signals();
    EXPECT_TRUE(marked_ids().empty());
}

TEST_F(RecoveryTest, RecoveredSignalIsNotExecutedWhenOfferedAgain) {
    broker.set_quote("AAPL", 100.0);
    broker.set_position("AAPL", 100, 100.0, 100.0);
    add_fault(Json{{"endpoint", "/api/mark_signal_processed"}, {"kind", "status"}, {"status", 500}, {"times", 1}});
    queue(Json{{"id", 1}, {"action", "BUY"}, {"symbol", "AAPL"}, {"entry_price", 100}, {"capital_pct", 0.1}});
    sim.control("POST", "/clients", Json{{"token", kMasterToken}, {"session_start_balance", 100000}});
    poller->startup_sync_and_recovery();  // the server derives the recovery data from the pending signal
    poller->poll_once();                   // the mark failed, so it is offered again
    EXPECT_TRUE(broker.orders().empty());
    EXPECT_TRUE(executions().empty());
}

}  // namespace
}  // namespace tandrel::signals::test
