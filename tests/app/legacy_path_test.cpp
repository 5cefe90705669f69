// The legacy single-signal path against the signal-server simulator: a signal fetched, validated,
// executed through the order route (journalled, with its broker-side reference), reported and
// marked; duplicates; the account checks; risk protection before buys; the server's faults.
#include <gtest/gtest.h>

#include "app/legacy_signal_path.h"
#include "app_test_support.h"
#include "journal/file_journal.h"
#include "poller_sim_fixture.h"
#include "referencing_broker.h"
#include "test_broker.h"

namespace tandrel::app {
namespace {

using namespace std::chrono_literals;
using signals::test::Json;
using signals::test::kMasterToken;
using signals::test::PollerLogCapture;
using signals::test::ReferencingBroker;

class LegacyPathTest : public signals::test::PollerSimTest {
protected:
    ReferencingBroker broker;
    safety::RiskProtectionManager risk;
    PollerLogCapture logs;
    std::shared_ptr<journal::InstructionJournal> journal = std::make_shared<journal::NullJournal>();
    double balance_seen = -1.0;

    void SetUp() override {
        PollerSimTest::SetUp();
        broker.set_balance(10000.0, 40000.0);
        broker.set_quote("AAPL", 150.0);
    }
    std::unique_ptr<LegacySignalPath> path() {
        LegacyPathOptions options;
        options.journal = journal;
        options.on_balance = [this](double b) { balance_seen = b; };
        return std::make_unique<LegacySignalPath>(broker, *http, url(), kMasterToken, risk, std::move(options));
    }
    void latest(const Json& signal) {
        sim.control("POST", "/latest_signal", Json{{"token", kMasterToken}, {"signal", signal}});
    }
    // One cycle of the loop: fetch and process.
    void cycle(LegacySignalPath& p) {
        if (const auto s = p.processor().fetch_latest_signal()) p.process_signal(*s);
    }
    Json trades() { return bodies("trades"); }
    Json failed_trades() { return bodies("failed_trades"); }
};

Json without_timestamp(Json body) {
    EXPECT_TRUE(body["timestamp"].is_string()) << body.dump();
    body.erase("timestamp");
    return body;
}

TEST_F(LegacyPathTest, SignalIsFetchedValidatedExecutedReportedAndMarked) {
    auto p = path();
    latest(Json{{"id", 9}, {"action_type", "BUY"}, {"symbol", "AAPL"}, {"quantity", 3}});
    cycle(*p);
    ASSERT_EQ(broker.orders().size(), 1u);
    EXPECT_EQ(broker.orders()[0].action, "BUY");
    EXPECT_EQ(broker.orders()[0].quantity, 3.0);
    EXPECT_EQ(broker.orders()[0].order_type, "MARKET");
    EXPECT_EQ(broker.received_refs(), std::vector<std::string>{"tdl-9-1"});
    ASSERT_EQ(trades().size(), 1u);
    EXPECT_EQ(without_timestamp(trades()[0]), Json::parse(R"({"token": "master-token-0001", "signal_id": 9,
        "symbol": "AAPL", "action": "BUY", "quantity": 3.0, "executed": true, "execution_price": 150.0,
        "order_id": "T1", "error": null})"));
    EXPECT_EQ(marked_ids(), std::vector<long long>{9});
    EXPECT_EQ(balance_seen, 10000.0);
    for (const char* line : {"[NEW SIGNAL] Señal #9 recibida", "[SIGNAL] Processing signal #9: BUY AAPL",
                             "[OK] Trade executed: BUY 3 AAPL @ $150.00", "[OK] Trade report sent: AAPL",
                             "[OK] Signal #9 marked as processed"}) {
        EXPECT_EQ(logs.with(line).size(), 1u) << line;
    }
    // Marked: the server offers it no more; nothing runs twice.
    cycle(*p);
    EXPECT_EQ(broker.orders().size(), 1u);
    EXPECT_EQ(violations(), Json::array());
}

TEST_F(LegacyPathTest, LimitSellCloseAndCloseAllGoThroughTheOrderRoute) {
    broker.set_position("AAPL", 10, 140.0, 150.0);
    broker.set_position("MSFT", -4, 300.0, 310.0);
    auto p = path();
    p->process_signal(Json{{"id", 20}, {"action_type", "SELL"}, {"symbol", "AAPL"}, {"quantity", 4}, {"price", 151.5}});
    ASSERT_EQ(broker.orders().size(), 1u);
    EXPECT_EQ(broker.orders()[0].order_type, "LIMIT");
    EXPECT_EQ(broker.orders()[0].limit_price, std::optional<double>(151.5));
    p->process_signal(Json{{"id", 21}, {"action_type", "CLOSE_POSITION"}, {"symbol", "MSFT"}});
    broker.set_position("AAPL", 6, 140.0, 150.0);
    p->process_signal(Json{{"id", 22}, {"action_type", "CLOSE_ALL"}});
    EXPECT_EQ(broker.received_refs(), (std::vector<std::string>{"tdl-20-1", "tdl-21-1", "tdl-22-1"}));
    ASSERT_EQ(broker.closes().size(), 2u);
    EXPECT_EQ(broker.closes()[0].symbol, "MSFT");
    EXPECT_EQ(broker.closes()[0].quantity, std::optional<double>(4.0));
    EXPECT_EQ(broker.closes()[1].quantity, std::optional<double>(6.0));
    EXPECT_EQ(logs.with("[CLOSE_ALL] Completado: 1 cerradas, 0 fallidas").size(), 1u);
    EXPECT_EQ(marked_ids(), (std::vector<long long>{20, 21, 22}));
}

TEST_F(LegacyPathTest, RefusedSignalsAreReportedAsFailuresAndMarked) {
    broker.set_position("AAPL", 2, 140.0, 150.0);
    struct Case {
        Json signal;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {Json{{"id", 31}, {"action_type", "BUY"}, {"quantity", 1}}, "Missing required field: symbol"},
        {Json{{"id", 32}, {"symbol", "AAPL"}}, "Missing required field: action_type"},
        {Json{{"id", 33}, {"action_type", "SELL"}, {"symbol", "AAPL"}}, "Missing quantity for BUY/SELL"},
        {Json{{"id", 34}, {"action_type", "BUY"}, {"symbol", "AAPL"}, {"quantity", "many"}}, "Invalid quantity for BUY/SELL"},
        {Json{{"id", 35}, {"action_type", "BUY"}, {"symbol", "AAPL"}, {"quantity", -2}}, "Invalid quantity for BUY/SELL"},
        {Json{{"id", 36}, {"action_type", "SELL"}, {"symbol", "AAPL"}, {"quantity", 5}},
         "Insufficient shares: trying to sell 5, have 2"},
        {Json{{"id", 37}, {"action_type", "SELL"}, {"symbol", "TSLA"}, {"quantity", 1}}, "No position to sell for TSLA"},
        {Json{{"id", 38}, {"action_type", "UPDATE_STOP"}, {"symbol", "TSLA"}}, "No position for trailing stop on TSLA"},
        {Json{{"id", 39}, {"action_type", "BUY"}, {"symbol", "AAPL"}, {"quantity", 200}, {"price", 250.0}},
         "Insufficient capital: need $50000.00, have $40000.00"},
    };
    auto p = path();
    std::vector<long long> ids;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        p->process_signal(c.signal);
        const Json failed = failed_trades();
        ASSERT_FALSE(failed.empty());
        EXPECT_EQ(failed.back()["reason"], c.reason);
        EXPECT_EQ(failed.back()["executed"], false);
        ids.push_back(c.signal["id"].get<long long>());
    }
    EXPECT_TRUE(broker.orders().empty());
    EXPECT_TRUE(broker.received_refs().empty());
    EXPECT_EQ(marked_ids(), ids);
    // A BUY without a price needs no buying power and is valued at 100 a share for the cap.
    broker.set_balance(0.0, 0.0);
    broker.set_quote("ZZZ", std::nullopt);
    risk.initialize_day(1000.0);
    p->process_signal(Json{{"id", 40}, {"action_type", "BUY"}, {"symbol", "ZZZ"}, {"quantity", 8}});
    EXPECT_EQ(failed_trades().back()["reason"], "RISK: Exposicion maxima alcanzada (110.0% > 75.0%)");
    // 2 AAPL at 150 held (300) + 8 x 100 = 1,100 of a 1,000 day.
}

TEST_F(LegacyPathTest, UnknownActionIsNeitherExecutedNorMarked) {
    auto p = path();
    latest(Json{{"id", 50}, {"action_type", "TELEPORT"}, {"symbol", "AAPL"}});
    cycle(*p);
    cycle(*p);  // still the server's latest: not processed again
    EXPECT_EQ(logs.with("Unknown action type: TELEPORT").size(), 1u);
    EXPECT_TRUE(marked_ids().empty());
    EXPECT_TRUE(broker.orders().empty());
}

TEST_F(LegacyPathTest, RiskProtectionRefusesBuysAfterTheDailyLimitAndDuringTheBreaker) {
    auto p = path();
    risk.initialize_day(10000.0);
    risk.update_balance(9800.0);  // -2 %: the breaker, for 30 minutes
    broker.set_balance(9800.0, 40000.0);  // what the account reads after each signal
    p->process_signal(Json{{"id", 60}, {"action_type", "BUY"}, {"symbol", "AAPL"}, {"quantity", 1}});
    EXPECT_EQ(failed_trades().back()["reason"], "RISK: Circuit breaker activo (30 min restantes)");
    EXPECT_EQ(logs.with("[RISK BLOCK] Senal bloqueada: Circuit breaker activo (30 min restantes)").size(), 1u);
    broker.set_position("AAPL", 5, 140.0, 150.0);
    p->process_signal(Json{{"id", 61}, {"action_type", "SELL"}, {"symbol", "AAPL"}, {"quantity", 1}});
    EXPECT_EQ(broker.orders().size(), 1u);  // sells are never held back

    clock.advance(31min);
    p->process_signal(Json{{"id", 62}, {"action_type", "BUY"}, {"symbol", "AAPL"}, {"quantity", 1}});
    EXPECT_EQ(broker.orders().size(), 2u);  // the pause is over

    risk.update_balance(9700.0);  // -3 % for the day: beyond the -2.8 % of a 10,000 account
    p->process_signal(Json{{"id", 63}, {"action_type", "BUY"}, {"symbol", "AAPL"}, {"quantity", 1}});
    EXPECT_EQ(failed_trades().back()["reason"], "RISK: Drawdown diario alcanzado (-3.00%)");
    EXPECT_EQ(broker.orders().size(), 2u);
    EXPECT_EQ(marked_ids(), (std::vector<long long>{60, 61, 62, 63}));
}

TEST_F(LegacyPathTest, AnExecutedOrUnknownOrderIsNeverSentAgain) {
    const testing::TempDir dir;
    journal = journal::open_instruction_journal(dir.path()).journal;
    ASSERT_TRUE(journal);
    {
        auto p = path();
        broker.fail_next(model::OrderFailure::outcome_unknown, "orden enviada al broker, resultado desconocido");
        p->process_signal(Json{{"id", 70}, {"action_type", "BUY"}, {"symbol", "AAPL"}, {"quantity", 2}});
        p->process_signal(Json{{"id", 71}, {"action_type", "BUY"}, {"symbol", "AAPL"}, {"quantity", 2}});
        EXPECT_EQ(trades().at(0)["executed"], false);
        EXPECT_EQ(logs.with("[BROKER] Orden RECHAZADA").size(), 0u);  // not a rejection
    }
    // A restarted client offered the same signals again (their marks were lost).
    auto again = path();
    again->process_signal(Json{{"id", 70}, {"action_type", "BUY"}, {"symbol", "AAPL"}, {"quantity", 2}});
    again->process_signal(Json{{"id", 71}, {"action_type", "BUY"}, {"symbol", "AAPL"}, {"quantity", 2}});
    EXPECT_EQ(broker.received_refs(), (std::vector<std::string>{"tdl-70-1", "tdl-71-1"}));
    EXPECT_EQ(logs.with("[JOURNAL] Senal 70: orden tdl-70-1 de resultado desconocido - NO se envia de nuevo").size(), 1u);
    EXPECT_EQ(logs.with("[SKIP] Senal 71 ya ejecutada segun el diario de ordenes - NO se ejecuta de nuevo").size(), 1u);
}

TEST_F(LegacyPathTest, TheFirstRejectionIsShownOnce) {
    std::vector<std::string> shown;
    LegacyPathOptions options;
    options.show_broker_rejection = [&](const std::string& r) { shown.push_back(r); };
    LegacySignalPath p(broker, *http, url(), kMasterToken, risk, std::move(options));
    broker.fail_next(model::OrderFailure::rejected, "no short selling", 2);
    p.process_signal(Json{{"id", 80}, {"action_type", "BUY"}, {"symbol", "AAPL"}, {"quantity", 1}});
    p.process_signal(Json{{"id", 81}, {"action_type", "BUY"}, {"symbol", "AAPL"}, {"quantity", 1}});
    EXPECT_EQ(shown, std::vector<std::string>{"no short selling"});
    EXPECT_EQ(logs.with("[BROKER] Orden RECHAZADA por el broker (revisar permisos/config): no short selling").size(), 1u);
    EXPECT_EQ(trades().size(), 2u);
}

TEST_F(LegacyPathTest, PausedTradingReturnsNoSignalUntilCleared) {
    auto p = path();
    latest(Json{{"id", 90}, {"action_type", "BUY"}, {"symbol", "AAPL"}, {"quantity", 1}});
    sim.control("POST", "/trading_paused", Json{{"token", kMasterToken}, {"paused", true}});
    cycle(*p);
    EXPECT_TRUE(p->processor().trading_paused());
    EXPECT_TRUE(broker.orders().empty());
    sim.control("POST", "/trading_paused", Json{{"token", kMasterToken}, {"paused", false}});
    cycle(*p);
    EXPECT_FALSE(p->processor().trading_paused());
    EXPECT_EQ(broker.orders().size(), 1u);
}

TEST_F(LegacyPathTest, AnOrphansSymbolIsHandedToTheServerBeforeTheSignalRuns) {
    struct Case {
        bool orphan;
        bool transferred;
        const char* log;
    };
    long long id = 100;
    for (const Case& c : {Case{true, true, "[ORPHAN] AAPL transferida exitosamente al servidor"},
                          Case{true, false, "[ORPHAN] No se pudo transferir AAPL al servidor"},
                          Case{false, false, ""}}) {
        std::vector<std::string> calls;
        LegacyPathOptions options;
        options.is_orphan = [&](const std::string& symbol) {
            calls.push_back("is_orphan " + symbol);
            return c.orphan;
        };
        options.transfer_to_server = [&](const std::string& symbol, long long signal_id) {
            calls.push_back("transfer " + symbol + " " + std::to_string(signal_id));
            return c.transferred;
        };
        options.update_server_contact = [&] { calls.push_back("contact"); };
        LegacySignalPath p(broker, *http, url(), kMasterToken, risk, std::move(options));
        ++id;
        p.process_signal(Json{{"id", id}, {"action_type", "BUY"}, {"symbol", "AAPL"}, {"quantity", 1}});
        std::vector<std::string> expected = {"is_orphan AAPL"};
        if (c.orphan) expected.push_back("transfer AAPL " + std::to_string(id));
        expected.push_back("contact");
        EXPECT_EQ(calls, expected);
        if (*c.log) EXPECT_EQ(logs.with(c.log).size(), 1u) << c.log;
    }
    EXPECT_EQ(broker.orders().size(), 3u);  // the signal runs after the hand-back
}

TEST_F(LegacyPathTest, MarkedIdSetIsCutByTheSmallestHundred) {
    auto p = path();
    for (long long id = 1; id <= 1001; ++id) p->processor().mark_signal_as_processed(id);
    EXPECT_EQ(p->processor().processed_count(), 901u);
    EXPECT_FALSE(p->processor().was_processed(100));
    EXPECT_TRUE(p->processor().was_processed(101));
}

// Every server call of the path failing in each way: the client goes on, never sends an order
// twice, and a signal whose mark was lost is not executed again in this process.
TEST_F(LegacyPathTest, ServerFaults) {
    struct Case {
        const char* endpoint;
        Json fault;
        std::size_t orders_after_two_cycles;
        const char* log;
    };
    const std::vector<Case> cases = {
        {"/api/get_latest_signal", Json{{"kind", "status"}, {"status", 500}, {"times", 1}}, 1, ""},
        {"/api/get_latest_signal", Json{{"kind", "status"}, {"status", 404}, {"times", 1}}, 1, "Token invalido o no registrado"},
        {"/api/get_latest_signal", Json{{"kind", "status"}, {"status", 401}, {"times", 1}}, 1,
         "Error de autenticacion - verificar token"},
        {"/api/get_latest_signal", Json{{"kind", "malformed"}, {"times", 1}}, 1, ""},
        {"/api/get_latest_signal", Json{{"kind", "wrong_types"}, {"times", 1}}, 1, ""},
        {"/api/get_latest_signal", Json{{"kind", "drop"}, {"times", 2}}, 1, ""},
        {"/api/mark_signal_processed", Json{{"kind", "status"}, {"status", 500}}, 1,
         "No se pudo marcar senal #7 como procesada: 500"},
        {"/api/mark_signal_processed", Json{{"kind", "drop"}}, 1, "Error marcando senal como procesada"},
        {"/api/report_trade", Json{{"kind", "status"}, {"status", 503}}, 1, "[WARN] Failed to report trade: 503"},
        {"/api/report_trade", Json{{"kind", "drop"}}, 1, "Error reporting trade"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.endpoint) + " " + c.fault.dump());
        sim.control("POST", "/reset");
        SetUp();
        broker.clear_calls();
        const std::size_t refs_before = broker.received_refs().size();
        Json fault = c.fault;
        fault["endpoint"] = c.endpoint;
        add_fault(fault);
        auto p = path();
        latest(Json{{"id", 7}, {"action_type", "BUY"}, {"symbol", "AAPL"}, {"quantity", 1}});
        cycle(*p);
        cycle(*p);
        cycle(*p);
        EXPECT_EQ(broker.orders().size(), c.orders_after_two_cycles);
        EXPECT_EQ(broker.received_refs().size() - refs_before, c.orders_after_two_cycles);
        if (*c.log) EXPECT_FALSE(logs.with(c.log).empty()) << c.log;
        clear_faults();
    }
}

}  // namespace
}  // namespace tandrel::app
