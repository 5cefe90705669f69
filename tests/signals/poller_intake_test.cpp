// The intake against the signal-server simulator: what is executed, reported, notified, synced
// and marked, and what never is.
#include <gtest/gtest.h>

#include "poller_sim_fixture.h"

namespace tandrel::signals::test {
namespace {

Json without_timestamp(Json body) {
    EXPECT_TRUE(body.contains("timestamp") && body["timestamp"].is_string()) << body.dump();
    body.erase("timestamp");
    return body;
}

std::vector<std::string> endpoints_in_order(const Json& requests) {
    std::vector<std::string> out;
    for (const Json& r : requests) out.push_back(r["endpoint"].is_string() ? r["endpoint"].get<std::string>() : "?");
    return out;
}

class IntakeTest : public PollerSimTest {
protected:
    TestIbkrBroker broker{"DU1234567"};
    std::unique_ptr<SignalPoller> poller;

    void SetUp() override {
        PollerSimTest::SetUp();
        broker.set_quote("AAPL", 151.0);
        poller = make_poller(broker);
    }
};

TEST_F(IntakeTest, BuyIsExecutedReportedNotifiedSyncedAndMarkedInThatOrder) {
    queue(Json{{"id", 101}, {"action", "BUY"}, {"symbol", "AAPL"}, {"capital_pct", 0.03},
               {"current_price", 151.2}, {"kelly_fraction", 0.2}, {"stop_loss", 148.0}});
    EXPECT_EQ(poller->get_statistics().to_json(), nlohmann::ordered_json::parse(R"({"version": "2.58",
        "is_running": false, "polling_interval": 5, "total_signals_received": 0, "total_signals_executed": 0,
        "total_signals_failed": 0, "success_rate": 0.0, "last_signal_id": 0, "processed_signals_count": 0,
        "total_shorts_opened": 0, "total_shorts_closed": 0, "last_sync": null})"));
    poller->poll_once();

    ASSERT_EQ(broker.orders().size(), 1u);
    EXPECT_EQ(broker.orders()[0].action, "BUY");
    EXPECT_EQ(broker.orders()[0].quantity, 1.0);  // 10,000 x 3 % = 300 at 151

    const Json reports = executions();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(without_timestamp(reports[0]), Json::parse(R"({
        "token": "conn-token-ibkr-0001", "signal_id": 101, "success": true, "symbol": "AAPL", "action": "BUY",
        "quantity": 1, "execution_price": 151.0, "failure_reason": null, "commission": 0.0, "slippage": -0.2,
        "stop_loss_price": 148.0, "take_profit_price": null, "broker_type": "IBKR", "close_source": "bot",
        "ibkr_exec_id": null, "sell_percentage": null, "kelly_fraction": 0.2})"));

    const Json sent = notices();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["notification_type"], "trade_open");
    EXPECT_EQ(sent[0]["suppress_if_recent"], false);
    EXPECT_EQ(sent[0]["status"], "sent");
    EXPECT_EQ(sent[0]["message"],
              "🟢 <b>Posición abierta — AAPL LONG</b>\n\nLa ventana de oportunidad está abierta.\n"
              "Precio de entrada: <b>$151.00</b>\n\nUsa /positions para ver tus posiciones activas.");

    const Json synced = syncs();
    ASSERT_EQ(synced.size(), 1u);
    EXPECT_EQ(synced[0], Json::parse(R"({"token": "conn-token-ibkr-0001",
        "positions": [{"symbol": "AAPL", "quantity": 1, "entry_price": 151.0, "current_price": 151.0,
                       "unrealized_pnl": 0.0}],
        "broker": "IBKR", "account_key": "IBKR:DU1234567", "account_mode": "PAPER", "skip_orphan_close": true})"));

    EXPECT_EQ(marked_ids(), std::vector<long long>{101});
    EXPECT_EQ(endpoints_in_order(sim.control("GET", "/requests")["requests"]),
              (std::vector<std::string>{"/api/get_pending_signals", "/api/report_execution", "/api/notify_client",
                                        "/api/sync_positions", "/api/mark_signal_processed", "/api/update_balance"}));
    EXPECT_EQ(violations(), Json::array());

    const PollerStatistics stats = poller->get_statistics();
    EXPECT_EQ(stats.total_signals_received, 1);
    EXPECT_EQ(stats.total_signals_executed, 1);
    EXPECT_EQ(stats.last_signal_id, 101);
    EXPECT_EQ(stats.processed_signals_count, 1);
    EXPECT_DOUBLE_EQ(stats.success_rate, 100.0);
    EXPECT_EQ(poller->local_positions().at("AAPL"), 1.0);
    EXPECT_EQ(poller->entry_risk_distance("AAPL"), 3.0);

    poller->poll_once();  // marked: the server no longer offers it
    EXPECT_EQ(broker.orders().size(), 1u);
    EXPECT_EQ(executions().size(), 1u);
}

TEST_F(IntakeTest, LowerCaseActionIsTheSameAction) {
    queue(Json{{"id", 5}, {"action", "buy"}, {"symbol", "AAPL"}, {"capital_pct", 0.03}});
    poller->poll_once();
    ASSERT_EQ(executions().size(), 1u);
    EXPECT_EQ(executions()[0]["action"], "BUY");
    EXPECT_EQ(executions()[0]["success"], true);
    EXPECT_EQ(marked_ids(), std::vector<long long>{5});
}

TEST_F(IntakeTest, UnknownActionFailsPermanentlyReportedOnceNeverMarked) {
    queue(Json{{"id", 7}, {"action", "teleport"}, {"symbol", "AAPL"}});
    poller->poll_once();
    poller->poll_once();
    const Json reports = executions();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["success"], false);
    EXPECT_EQ(reports[0]["action"], "TELEPORT");
    EXPECT_EQ(reports[0]["failure_reason"], "Accion no soportada: TELEPORT");
    EXPECT_EQ(reports[0]["quantity"], 0);
    EXPECT_EQ(reports[0]["execution_price"], nullptr);
    EXPECT_TRUE(marked_ids().empty());
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(poller->get_statistics().total_signals_failed, 1);
    EXPECT_EQ(poller->get_statistics().total_signals_received, 2);  // offered again, counted again
    EXPECT_TRUE(broker.orders().empty());
}

TEST_F(IntakeTest, InvalidSignalsAreSkippedEveryPollWithoutAnyServerCall) {
    queue_all(Json::array({Json{{"id", 0}, {"action", "BUY"}, {"symbol", "AAPL"}},
                           Json{{"action", "BUY"}, {"symbol", "AAPL"}},
                           Json{{"id", 3}, {"symbol", "AAPL"}},
                           Json{{"id", 4}, {"action", ""}}}));
    for (int i = 0; i < 3; ++i) poller->poll_once();
    EXPECT_TRUE(executions().empty());
    EXPECT_TRUE(marked_ids().empty());
    EXPECT_TRUE(broker.orders().empty());
    EXPECT_EQ(poller->get_statistics().processed_signals_count, 0);
    EXPECT_EQ(poller->get_statistics().total_signals_received, 12);
}

TEST_F(IntakeTest, TemporaryFailureIsRetriedAndReportedEveryPoll) {
    broker.reject_orders("Broker timeout");
    queue(Json{{"id", 11}, {"action", "BUY"}, {"symbol", "AAPL"}, {"capital_pct", 0.03}});
    for (int i = 0; i < 10; ++i) poller->poll_once();
    const Json reports = executions();
    ASSERT_EQ(reports.size(), 10u);
    for (const Json& r : reports) {
        EXPECT_EQ(r["success"], false);
        EXPECT_EQ(r["failure_reason"], "Broker timeout");
        EXPECT_EQ(r["quantity"], 1);  // the computed quantity of the attempt
    }
    const PollerStatistics stats = poller->get_statistics();
    EXPECT_EQ(stats.total_signals_failed, 10);
    EXPECT_EQ(stats.total_signals_received, 10);
    EXPECT_EQ(stats.processed_signals_count, 0);
    EXPECT_EQ(stats.last_signal_id, 11);
    EXPECT_TRUE(marked_ids().empty());

    broker.reject_orders("", 0);
    poller->poll_once();
    EXPECT_EQ(executions().size(), 11u);
    EXPECT_EQ(executions()[10]["success"], true);
    EXPECT_EQ(marked_ids(), std::vector<long long>{11});
}

TEST_F(IntakeTest, FailedMarkNeverLeadsToASecondExecution) {
    add_fault(Json{{"endpoint", "/api/mark_signal_processed"}, {"kind", "status"}, {"status", 500}});
    queue(Json{{"id", 21}, {"action", "BUY"}, {"symbol", "AAPL"}, {"capital_pct", 0.03}});
    poller->poll_once();
    const std::size_t requests_after_first = sim.control("GET", "/requests")["requests"].size();
    poller->poll_once();
    poller->poll_once();
    EXPECT_EQ(broker.orders().size(), 1u);
    EXPECT_EQ(executions().size(), 1u);
    EXPECT_EQ(requests_to("/api/mark_signal_processed").size(), 1u);  // never retried
    // Later polls only fetch and send the balance: the cached id causes no call at all.
    const Json all = sim.control("GET", "/requests")["requests"];
    EXPECT_EQ(endpoints_in_order(all).size(), requests_after_first + 4);
    EXPECT_EQ(poller->get_statistics().processed_signals_count, 1);

    // The same id offered twice in one poll is executed once.
    clear_faults();
    queue_all(Json::array({Json{{"id", 22}, {"action", "BUY"}, {"symbol", "AAPL"}, {"capital_pct", 0.03}},
                           Json{{"id", 22}, {"action", "BUY"}, {"symbol", "AAPL"}, {"capital_pct", 0.03}}}));
    poller->poll_once();
    EXPECT_EQ(broker.orders().size(), 2u);
}

TEST_F(IntakeTest, MarketLateralIsNotifiedAndMarkedWithoutExecution) {
    queue(Json{{"id", 31}, {"action", "MARKET_LATERAL"}, {"extra_data", {{"market_score", 0.423}}}});
    poller->poll_once();
    EXPECT_TRUE(executions().empty());
    EXPECT_TRUE(broker.orders().empty());
    const Json sent = notices();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["notification_type"], "market_lateral");
    EXPECT_EQ(sent[0]["suppress_if_recent"], true);
    EXPECT_EQ(sent[0]["suppress_minutes"], 60);
    EXPECT_EQ(sent[0]["message"],
              "📊 <b>Bot activo - Monitorizando mercado</b>\n\n"
              "Las condiciones actuales no son óptimas para operar (42.3%).\n"
              "El bot sigue vigilando en tu nombre y entrará cuando las condiciones mejoren.\n\n"
              "🛡️ <i>Tu capital está protegido. Quibex actúa solo cuando las condiciones son favorables.</i>");
    EXPECT_EQ(marked_ids(), std::vector<long long>{31});
    EXPECT_EQ(violations(), Json::array());
}

struct RecordingRiskSelector : model::RiskSelectorHooks {
    std::vector<Json> shadow;
    std::vector<std::string> close_all;
    bool fail = false;
    void process_shadow_signal(const Json& s) override {
        if (fail) throw std::runtime_error("selector down");
        shadow.push_back(s);
    }
    void close_all_positions(const std::string& reason) override {
        if (fail) throw std::runtime_error("selector down");
        close_all.push_back(reason);
    }
};

TEST_F(IntakeTest, ShadowAndRiskSelectorCloseAllAreMarkedWithoutSelector) {
    queue_all(Json::array({Json{{"id", 41}, {"action", "SHADOW_BUY"}, {"symbol", "NVDA"}},
                           Json{{"id", 42}, {"action", "shadow_short"}, {"symbol", "NVDA"}},
                           Json{{"id", 43}, {"action", "RS_CLOSE_ALL"}}}));
    poller->poll_once();
    EXPECT_TRUE(executions().empty());
    EXPECT_TRUE(broker.orders().empty());
    EXPECT_EQ(marked_ids(), (std::vector<long long>{41, 42, 43}));
}

TEST_F(IntakeTest, ShadowSignalsReachTheRiskSelectorWhenItExists) {
    auto selector = std::make_shared<RecordingRiskSelector>();
    SignalPollerOptions options;
    options.risk_selector = [selector] { return selector; };
    auto with_selector = make_poller(broker, options);
    const Json shadow = Json{{"id", 51}, {"action", "SHADOW_BUY"}, {"symbol", "NVDA"},
                             {"extra_data", {{"ml_confidence", 0.61}, {"entry_price", 120.0}}}};
    queue_all(Json::array({shadow, Json{{"id", 52}, {"action", "RS_CLOSE_ALL"}}}));
    with_selector->poll_once();
    ASSERT_EQ(selector->shadow.size(), 1u);
    EXPECT_EQ(selector->shadow[0], shadow);
    EXPECT_EQ(selector->close_all, std::vector<std::string>{"user_deactivated"});
    EXPECT_EQ(marked_ids(), (std::vector<long long>{51, 52}));

    selector->fail = true;  // a failing selector still gets the signal marked
    queue(Json{{"id", 53}, {"action", "SHADOW_SHORT"}, {"symbol", "AMD"}});
    with_selector->poll_once();
    EXPECT_EQ(marked_ids(), (std::vector<long long>{51, 52, 53}));
}

TEST_F(IntakeTest, StopUpdateIsAcknowledgedWithoutBrokerOrder) {
    queue(Json{{"id", 61}, {"action", "UPDATE_TRAILING_STOP"}, {"symbol", "AAPL"}, {"action_type", "TRAIL_MOVE"}});
    poller->poll_once();
    ASSERT_EQ(executions().size(), 1u);
    EXPECT_EQ(executions()[0]["success"], true);
    EXPECT_EQ(executions()[0]["action"], "TRAIL_MOVE");
    EXPECT_EQ(executions()[0]["quantity"], 0);
    EXPECT_EQ(executions()[0]["execution_price"], nullptr);
    EXPECT_TRUE(broker.orders().empty());
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(marked_ids(), std::vector<long long>{61});
}

// Any JSON in a pending signal: none stops the loop or the other signals of the poll.
TEST_F(IntakeTest, BadInputTakesEachSignalsOwnPath) {
    broker.set_quote("AAA", 100.0);
    broker.set_quote("GGG", 50.0);
    broker.set_position("FFF", 10, 20.0, 20.0);
    queue_all(Json::array({
        Json{{"id", 1}, {"action", "BUY"}, {"symbol", "AAA"}, {"capital_pct", "0.03"}},      // number as text
        Json{{"id", nullptr}, {"action", "BUY"}, {"symbol", "AAA"}},                         // no id
        Json{{"id", 3}, {"action", 42}},                                                     // action not text
        "just a string",                                                                     // not an object
        Json{{"id", 4}, {"action", "BUY"}, {"symbol", ""}, {"capital_pct", 0.03}},           // empty symbol
        Json{{"id", 5}, {"action", "BUY"}, {"symbol", "BBB"}, {"capital_pct", -0.5}, {"kelly_fraction", -1}},
        Json{{"id", 6}, {"action", "BUY"}, {"symbol", "AAA"}, {"kelly_fraction", 1e308}},    // no one means it
        Json{{"id", 7}, {"action", "BUY"}, {"symbol", "DDD"}, {"current_price", 10}, {"kelly_fraction", "x"}},
        Json{{"id", 1}, {"action", "BUY"}, {"symbol", "AAA"}, {"capital_pct", 0.03}},        // duplicate id
        Json{{"id", 8}, {"action", "SELL_PARTIAL"}, {"symbol", "EEE"}, {"sell_percentage", 1e9}},
        Json{{"id", 9}, {"action", "SELL_PARTIAL"}, {"symbol", "FFF"}, {"sell_percentage", -3}},
        Json{{"id", 10}, {"action", "buy"}, {"symbol", "GGG"}, {"kelly_fraction", 0.5}, {"extra_data", "text"}},
        Json{{"id", 11}, {"action", "BUY"}, {"symbol", "DDD"}, {"kelly_fraction", 0.2}},     // no price anywhere
        Json{{"id", 12}, {"action", "BUY"}, {"symbol", "AAA"}, {"current_price", "NaN"}},
    }));
    poller->poll_once();

    std::map<long long, Json> by_id;
    for (const Json& r : executions()) by_id[r["signal_id"].get<long long>()] = r;
    ASSERT_EQ(by_id.size(), 10u);
    EXPECT_EQ(by_id[1]["success"], true);
    EXPECT_EQ(by_id[1]["quantity"], 3);
    EXPECT_EQ(by_id[4]["failure_reason"], "Simbolo invalido: vacio");
    EXPECT_EQ(by_id[5]["failure_reason"], "Tamaño de orden invalido: capital_pct=-0.5 fuera de (0, 1]");
    EXPECT_EQ(by_id[5]["kelly_fraction"], -1);
    EXPECT_EQ(by_id[6]["failure_reason"], "Tamaño de orden invalido: kelly_fraction=1e+308 mayor que 1");
    EXPECT_EQ(by_id[7]["failure_reason"], "Tamaño de orden invalido: kelly_fraction=\"x\" no es un numero finito");
    EXPECT_EQ(by_id[7]["kelly_fraction"], 0);  // unreadable: 0 in the report
    EXPECT_EQ(by_id[8]["failure_reason"], "No hay posicion LONG abierta");
    EXPECT_EQ(by_id[9]["failure_reason"], "Tamaño de orden invalido: sell_percentage=-3 negativo");
    EXPECT_EQ(by_id[9]["sell_percentage"], -3);
    EXPECT_EQ(by_id[10]["success"], true);
    EXPECT_EQ(by_id[10]["quantity"], 30);  // 10,000 x 30 % x 0.5 / 50
    EXPECT_EQ(by_id[11]["failure_reason"],
              "Sin precio válido: broker sin respuesta, o desvío >0.50% vs Master (ver log)");
    EXPECT_EQ(by_id[12]["failure_reason"], "Tamaño de orden invalido: current_price=\"NaN\" no es un numero finito");
    EXPECT_EQ(marked_ids(), (std::vector<long long>{1, 10}));
    EXPECT_EQ(broker.orders().size(), 2u);
    EXPECT_TRUE(broker.closes().empty());

    // Only the temporary failure comes back.
    poller->poll_once();
    EXPECT_EQ(executions().size(), 11u);
    EXPECT_EQ(executions()[10]["signal_id"], 11);
    EXPECT_EQ(violations(), Json::array());
}

TEST_F(IntakeTest, InvalidEntriesAreOneLinePerPollNamingTheFirstThree) {
    Json list = Json::array({Json{{"id", 0}, {"action", "BUY"}}, Json{{"action", "SELL"}}, Json{{"id", 3}},
                             Json{{"id", 51}, {"action", "BUY"}, {"symbol", "AAPL"}, {"capital_pct", 0.03}}});
    for (int i = 0; i < 500; ++i) list.push_back(Json{{"id", 1000 + i}, {"action", ""}});
    queue_all(list);
    const PollerLogCapture logs;
    poller->poll_once();

    EXPECT_EQ(broker.orders().size(), 1u);
    EXPECT_EQ(marked_ids(), std::vector<long long>{51});
    const auto skipped = logs.with("[SKIP] Senal");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0], "[SKIP] Senales invalidas: 503 (primeras: ID=0, action=BUY | ID=None, action=SELL | ID=3, action=)");
    EXPECT_EQ(logs.with("[DIAG] Entrando _process_signal").size(), 1u);  // the valid one only
    EXPECT_EQ(poller->get_statistics().total_signals_received, 504);
}

TEST_F(IntakeTest, OneInvalidEntryKeepsItsOwnLine) {
    queue(Json{{"id", 9}, {"action", ""}});
    const PollerLogCapture logs;
    poller->poll_once();
    EXPECT_EQ(logs.with("[SKIP] Senal"), std::vector<std::string>{"[SKIP] Senal invalida: ID=9, action="});
}

TEST_F(IntakeTest, SignalsBeyondThePerPollCapWaitForTheNextPoll) {
    SignalPollerOptions options;
    options.max_signals_per_poll = 3;
    auto capped = make_poller(broker, options);
    Json list = Json::array();
    for (int id = 1; id <= 5; ++id) {
        list.push_back(Json{{"id", id}, {"action", "BUY"}, {"symbol", "AAPL"}, {"capital_pct", 0.03}});
        list.push_back(Json{{"id", 0}, {"action", "BUY"}});  // invalid entries do not count
    }
    queue_all(list);
    const PollerLogCapture logs;
    capped->poll_once();
    EXPECT_EQ(marked_ids(), (std::vector<long long>{1, 2, 3}));
    EXPECT_EQ(logs.with("[SIGNAL] Limite de 3 senales por polling alcanzado: 4 entradas quedan para el proximo polling")
                  .size(),
              1u);
    EXPECT_EQ(balances().size(), 1u);  // the rest of the poll still runs

    capped->poll_once();
    EXPECT_EQ(marked_ids(), (std::vector<long long>{1, 2, 3, 4, 5}));
    EXPECT_EQ(broker.orders().size(), 5u);
}

TEST_F(IntakeTest, StopRequestEndsThePollBetweenTwoSignals) {
    std::stop_source stop;
    broker.set_order_result_hook([&](const OrderCall&) -> std::optional<model::OrderResult> {
        stop.request_stop();  // Ctrl+C while the first order is out
        return std::nullopt;
    });
    Json list = Json::array();
    for (int id = 1; id <= 50; ++id) {
        list.push_back(Json{{"id", id}, {"action", "BUY"}, {"symbol", "AAPL"}, {"capital_pct", 0.03}});
    }
    queue_all(list);
    const PollerLogCapture logs;
    poller->poll_once(stop.get_token());
    EXPECT_EQ(broker.orders().size(), 1u);
    EXPECT_EQ(marked_ids(), std::vector<long long>{1});
    EXPECT_TRUE(balances().empty()) << "a stopped poll ends without its balance update";
    EXPECT_EQ(logs.with("[SIGNAL] Parada solicitada: 49 senales de este polling sin procesar").size(), 1u);
}

struct FetchFault {
    const char* name;
    Json fault;
};

class FetchFaults : public IntakeTest, public ::testing::WithParamInterface<FetchFault> {};

TEST_P(FetchFaults, PollGoesOnAndLaterPollsExecute) {
    Json fault = GetParam().fault;
    fault["endpoint"] = "/api/get_pending_signals";
    add_fault(fault);
    queue(Json{{"id", 71}, {"action", "BUY"}, {"symbol", "AAPL"}, {"capital_pct", 0.03}});
    poller->poll_once();
    poller->poll_once();
    EXPECT_TRUE(broker.orders().empty());
    EXPECT_TRUE(executions().empty());
    EXPECT_EQ(balances().size(), 2u);  // the balance update follows every poll
    clear_faults();
    poller->poll_once();
    EXPECT_EQ(broker.orders().size(), 1u);
    EXPECT_EQ(marked_ids(), std::vector<long long>{71});
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FetchFaults,
    ::testing::Values(FetchFault{"status_500", Json{{"kind", "status"}, {"status", 500}}},
                      FetchFault{"malformed", Json{{"kind", "malformed"}}},
                      FetchFault{"dropped", Json{{"kind", "drop"}}},
                      FetchFault{"signals_object", Json{{"kind", "body"}, {"body", {{"signals", {{"id", 71}}}}}}},
                      FetchFault{"signals_text", Json{{"kind", "body"}, {"body", {{"signals", "BUY AAPL"}}}}},
                      FetchFault{"answer_is_list", Json{{"kind", "body"}, {"body", Json::array({1, 2})}}},
                      FetchFault{"nested_100000_deep",
                                 Json{{"kind", "body"},
                                      {"raw", R"({"signals": [{"id": 71, "action": "BUY", "symbol": "AAPL",
                                          "capital_pct": 0.03, "extra_data": {"x": )" +
                                                  nested_arrays(100000) + "}}]}"}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct StepFault {
    const char* name;
    const char* endpoint;
};

class ServerStepFaults : public IntakeTest, public ::testing::WithParamInterface<StepFault> {};

TEST_P(ServerStepFaults, ExecutionHappensOnceAndTheLoopGoesOn) {
    add_fault(Json{{"endpoint", GetParam().endpoint}, {"kind", "status"}, {"status", 503}});
    queue(Json{{"id", 81}, {"action", "BUY"}, {"symbol", "AAPL"}, {"capital_pct", 0.03}});
    poller->poll_once();
    poller->poll_once();
    EXPECT_EQ(broker.orders().size(), 1u);
    EXPECT_EQ(poller->get_statistics().total_signals_executed, 1);
    EXPECT_EQ(poller->get_statistics().processed_signals_count, 1);
    // Every later step of the same signal was still attempted exactly once.
    for (const char* ep : {"/api/report_execution", "/api/notify_client", "/api/sync_positions",
                           "/api/mark_signal_processed"}) {
        EXPECT_EQ(requests_to(ep).size(), 1u) << ep;
    }
    EXPECT_EQ(requests_to("/api/update_balance").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Endpoints, ServerStepFaults,
                         ::testing::Values(StepFault{"report", "/api/report_execution"},
                                           StepFault{"notice", "/api/notify_client"},
                                           StepFault{"sync", "/api/sync_positions"},
                                           StepFault{"mark", "/api/mark_signal_processed"},
                                           StepFault{"balance", "/api/update_balance"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IntakeTest, ThrowingBrokerBecomesAFailedResultAndOtherSignalsGoOn) {
    broker.set_throwing("get_account_info", "socket closed");
    queue_all(Json::array({Json{{"id", 91}, {"action", "BUY"}, {"symbol", "AAPL"}, {"capital_pct", 0.03}},
                           Json{{"id", 92}, {"action", "MARKET_LATERAL"}}}));
    poller->poll_once();
    ASSERT_EQ(executions().size(), 1u);
    EXPECT_EQ(executions()[0]["failure_reason"], "Account info no disponible");
    EXPECT_EQ(marked_ids(), std::vector<long long>{92});
    EXPECT_TRUE(balances().empty());  // no snapshot: the balance update is skipped

    broker.set_throwing("get_account_info", "");
    broker.set_throwing("place_order", "gateway gone");
    poller->poll_once();
    ASSERT_EQ(executions().size(), 2u);
    EXPECT_EQ(executions()[1]["failure_reason"], "gateway gone");
    EXPECT_EQ(executions()[1]["success"], false);
}

}  // namespace
}  // namespace tandrel::signals::test
