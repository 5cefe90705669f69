// The server session against tandrel-sim-server: registration bodies and their answers, the
// authorization block, the token check, the heartbeat (fast-forwarded), session start and end,
// risk events with their notices, the daily summary and the market-status check.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/server_session.h"
#include "app/shell.h"
#include "platform/clock.h"
#include "platform/host_info.h"
#include "shell_test_support.h"
#include "sim_server_process.h"

namespace tandrel::app {
namespace {

using namespace testing;
using json = nlohmann::ordered_json;

// Waits (really) for another thread's work to show up; never to let time pass.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

std::vector<std::string> keys_of(const nlohmann::ordered_json& j) {
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
    return out;
}

class ServerSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.url = sim.url();
        host.adapter = &adapter;
        adapter.connect();
        shell = std::make_unique<Shell>(host, ShellComponents{}, *http, console.console());
    }
    ServerSession& session() { return shell->session(); }

    // A linked client on the simulator.
    void link_client(const std::string& token) { sim.post("/clients", {{"token", token}, {"linked", true}}); }

    SimServerProcess sim;
    LogCapture logs;
    TestConsole console;
    std::unique_ptr<platform::HttpClient> http = platform::make_http_client();
    TestAppHost host;
    TestIbkrAdapter adapter;
    std::unique_ptr<Shell> shell;
};

// --- registration ----------------------------------------------------------------------------

struct FullCase {
    std::string broker;
    std::string account_id;
    std::optional<model::TradingMode> adapter_mode;  // no value: no adapter
    std::string account_mode;
};

// The account mode is the adapter's trading mode, the one the banner, the heartbeat and the
// syncs show; the account-id rule only without an adapter.
TEST_F(ServerSessionTest, FullRegistrationSendsTheFullBodyWithTheAccountModeRule) {
    using model::TradingMode;
    const std::vector<FullCase> cases = {
        {"ibkr", "DU1234567", TradingMode::PAPER, "paper"}, {"ibkr", "U7654321", TradingMode::LIVE, "real"},
        {"ibkr", "du55", TradingMode::PAPER, "paper"},      {"mt5", "12345678", TradingMode::PAPER, "paper"},
        {"mt5", "Demo-77", TradingMode::PAPER, "paper"},    {"multi", "", TradingMode::PAPER, "paper"},
        {"ibkr", "DU7777777", std::nullopt, "paper"},       {"ibkr", "U1111111", std::nullopt, "real"},
        {"ibkr", "", std::nullopt, "paper"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.broker + " " + c.account_id + (c.adapter_mode ? " adapter" : " no adapter"));
        host.token = "aaaaaaaa-0000-4000-8000-00000000000" + std::to_string(n++);
        host.name = c.broker;
        host.account_id = c.account_id;
        host.adapter = c.adapter_mode ? &adapter : nullptr;
        if (c.adapter_mode) adapter.set_trading_mode(*c.adapter_mode);
        ASSERT_TRUE(session().register_with_server());
        const auto body = sim.bodies("/api/register_client").back();
        std::vector<std::string> expected_keys = {"token", "hostname", "platform", "broker", "broker_type",
                                                  "broker_account_id", "version", "timestamp", "account_mode"};
        if (!c.account_id.empty()) expected_keys.push_back("ibkr_id");
        EXPECT_EQ(keys_of(body), expected_keys);
        EXPECT_EQ(body["token"], host.token);
        EXPECT_EQ(body["hostname"], platform::host_name());
        EXPECT_EQ(body["broker"], c.broker);
        std::string upper = c.broker;
        for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(body["broker_type"], upper);
        EXPECT_EQ(body["broker_account_id"], c.account_id.empty() ? "unknown" : c.account_id);
        EXPECT_EQ(body["version"], "4.0.2");
        EXPECT_EQ(body["account_mode"], c.account_mode);
        if (!c.account_id.empty()) EXPECT_EQ(body["ibkr_id"], c.account_id);
        const auto request = sim.requests("/api/register_client").back();
        EXPECT_EQ(request["headers"].value("Authorization", ""), "Bearer " + host.token);
    }
    EXPECT_TRUE(sim.get("/violations")["violations"].empty()) << sim.get("/violations").dump(2);
}

TEST_F(ServerSessionTest, ConnectionTokenIsHeldStoredAndRecorded) {
    host.account_id = "DU1234567";
    ASSERT_TRUE(session().register_with_server());
    const json clients = sim.get("/clients")["clients"];
    ASSERT_EQ(clients.size(), 1u);
    const std::string issued = clients[0]["connection_tokens"][0]["connection_token"];
    EXPECT_EQ(host.connection, issued);
    ASSERT_EQ(host.credentials.size(), 1u);
    EXPECT_EQ(host.credentials[0].first, "connection_token_ibkr");
    EXPECT_EQ(host.credentials[0].second, issued);
    ASSERT_EQ(host.connections.size(), 1u);
    EXPECT_EQ(host.connections[0].first, "ibkr");
    EXPECT_EQ(host.connections[0].second.dump(), R"({"broker_account_id":"DU1234567","account_mode":"paper"})");
    EXPECT_EQ(host.disclaimer_syncs.load(), 1);
    EXPECT_TRUE(logs.contains("[OK] Connection token received: " + issued.substr(0, 12) + "..."));
    EXPECT_TRUE(logs.contains("[OK] Registered with server (IBKR)"));
}

TEST_F(ServerSessionTest, AnswerWithoutConnectionTokenFallsBackToTheMasterToken) {
    sim.fault({{"endpoint", "/api/register_client"}, {"kind", "body"}, {"status", 200},
               {"body", {{"status", "registered"}}}});
    ASSERT_TRUE(session().register_with_server());
    EXPECT_EQ(host.connection, host.token);
    EXPECT_TRUE(host.credentials.empty());
    EXPECT_TRUE(host.connections.empty());
    EXPECT_TRUE(logs.contains("[OK] Using master token (legacy mode)"));
}

TEST_F(ServerSessionTest, AccountOfAnotherClientPrintsTheAuthorizationBlock) {
    host.account_id = "DU999";
    ASSERT_TRUE(session().register_with_server());
    const std::string first_connection = host.connection;

    host.token = "bbbbbbbb-0000-4000-8000-000000000001";
    EXPECT_FALSE(session().register_with_server());
    const json auths = sim.get("/authorizations")["authorizations"];
    ASSERT_EQ(auths.size(), 1u);
    const std::string code = auths[0]["authorization_code"];
    const std::string rule(60, '=');
    const std::string expected = "\n" + rule + "\n[!] AUTORIZACION REQUERIDA\n" + rule +
                                 "\n\nEsta cuenta de broker (DU999) ya está\nregistrada con otro cliente.\n\n"
                                 "Código de autorización: " + code +
                                 "\n\nEl propietario original recibirá una notificacion en Telegram\n"
                                 "para autorizar la transferencia.\n" + rule + "\n\n";
    EXPECT_EQ(console.output(), expected);
    EXPECT_TRUE(logs.contains("warning - [AUTH] Esta cuenta de broker ya esta registrada en otro cliente"));
    EXPECT_TRUE(logs.contains("warning - [AUTH] Código de autorización: " + code));
    EXPECT_TRUE(logs.contains("warning - [AUTH] El propietario original debe autorizar la transferencia"));
    EXPECT_EQ(host.connection, first_connection);  // nothing replaced
}

TEST_F(ServerSessionTest, OtherStatusesFailTheRegistration) {
    sim.fault({{"endpoint", "/api/register_client"}, {"kind", "status"}, {"status", 403}, {"times", 1}});
    EXPECT_FALSE(session().register_with_server());
    EXPECT_TRUE(logs.contains("error - Registration failed: 403"));
    sim.fault({{"endpoint", "/api/register_client"}, {"kind", "body"}, {"status", 202},
               {"body", {{"status", "queued"}}}, {"times", 1}});
    EXPECT_FALSE(session().register_with_server());
    EXPECT_EQ(console.output(), "");  // a 202 of another kind is silent
}

TEST_F(ServerSessionTest, AutomaticRegistrationRunsOnlyForAnUnknownToken) {
    host.account_id = "DU42";
    EXPECT_TRUE(session().auto_register_with_server());
    EXPECT_TRUE(logs.contains("[SIGNAL] Auto-registering with server..."));
    EXPECT_TRUE(logs.contains("[OK] Auto-registered with server successfully"));
    const auto body = sim.bodies("/api/register_client").back();
    EXPECT_EQ(keys_of(body), (std::vector<std::string>{"token", "hostname", "platform", "broker", "version",
                                                        "timestamp", "ibkr_id"}));
    EXPECT_EQ(body["broker"], "ibkr");
    EXPECT_EQ(body["ibkr_id"], "DU42");

    // Now known and pending Telegram: no second registration.
    EXPECT_TRUE(session().auto_register_with_server());
    EXPECT_TRUE(logs.contains("[OK] Token already registered (pending Telegram)"));
    link_client(host.token);
    EXPECT_TRUE(session().auto_register_with_server());
    EXPECT_TRUE(logs.contains("[OK] Token already registered and linked"));
    EXPECT_EQ(sim.requests("/api/register_client").size(), 1u);
    EXPECT_TRUE(sim.get("/violations")["violations"].empty()) << sim.get("/violations").dump(2);
}

TEST_F(ServerSessionTest, AutomaticRegistrationWithoutBrokerSaysUnknown) {
    host.name = "";
    EXPECT_TRUE(session().auto_register_with_server());
    const auto body = sim.bodies("/api/register_client").back();
    EXPECT_EQ(body["broker"], "unknown");
    EXPECT_FALSE(body.contains("ibkr_id"));
}

TEST_F(ServerSessionTest, TokenCheckCarriesTheChatIdAndTellsLinkedFromPending) {
    host.chat_id = "987 654";
    EXPECT_FALSE(session().check_if_registered());
    EXPECT_TRUE(logs.contains("warning - Token not found in server"));
    const auto request = sim.requests("/api/verify_token_exists").back();
    EXPECT_EQ(request["path"], "/api/verify_token_exists/" + host.token);
    EXPECT_EQ(request["query"].value("chat_id", ""), "987 654");
    EXPECT_EQ(request["headers"].value("Authorization", ""), "");  // no bearer

    sim.post("/clients", {{"token", host.token}});
    EXPECT_FALSE(session().check_if_registered());
    EXPECT_TRUE(logs.contains("warning - [WARN] Token registered but not linked yet"));
    link_client(host.token);
    EXPECT_TRUE(session().check_if_registered());
    EXPECT_TRUE(logs.contains("info - [OK] Token already registered and linked"));
}

TEST_F(ServerSessionTest, InitialRegistrationSendsTheShortBody) {
    EXPECT_EQ(session().initial_registration(), InitialRegistration::registered);
    const auto body = sim.bodies("/api/register_client").back();
    EXPECT_EQ(keys_of(body), (std::vector<std::string>{"token", "hostname", "platform", "version", "timestamp",
                                                        "account_mode"}));
    EXPECT_EQ(body["account_mode"], "paper");
    EXPECT_TRUE(logs.contains("[OK] Token registrado en servidor"));

    sim.fault({{"endpoint", "/api/register_client"}, {"kind", "status"}, {"status", 500}, {"times", 1}});
    EXPECT_EQ(session().initial_registration(), InitialRegistration::refused);
    EXPECT_TRUE(logs.contains("warning - [WARN] Registro inicial: 500"));
    host.url = "http://127.0.0.1:1";
    EXPECT_EQ(session().initial_registration(), InitialRegistration::no_connection);
    EXPECT_TRUE(logs.contains("warning - [WARN] Error en registro inicial: "));
}

// --- heartbeat -------------------------------------------------------------------------------

TEST(HeartbeatPosition, ComputesMissingPnlRoundsAndNamesTheBroker) {
    struct Case {
        model::Position position;
        double pnl;
        std::string broker;
    };
    const std::vector<Case> cases = {
        {position("TSLA", -100, 10.00, 10.50, 0), -50.0, "ibkr"},  // short, computed
        {position("AAPL", 10, 100, 101.5, 0), 15.0, "ibkr"},        // long, computed
        {position("MSFT", 5, 50, 50, 0), 0.0, "ibkr"},              // same prices: stays 0
        {position("NVDA", 3, 20, 0, 0), 0.0, "ibkr"},               // no current price: stays 0
        {position("AMD", 3, 20, 25, 3.14159), 3.14, "ibkr"},        // reported: rounded
        {position("SPY", 1, 400, 401, 0, "MT5"), 1.0, "mt5"},       // own broker, lower case
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position.symbol);
        const auto entry = heartbeat_position(c.position, "ibkr");
        EXPECT_DOUBLE_EQ(entry["unrealized_pnl"].get<double>(), c.pnl);
        EXPECT_EQ(entry["broker"], c.broker);
        EXPECT_EQ(keys_of(entry),
                  (std::vector<std::string>{"symbol", "quantity", "entry_price", "current_price", "unrealized_pnl",
                                            "broker"}));
    }
    EXPECT_EQ(heartbeat_position(position("X", 1, 1, 2, 0), "")["broker"], "unknown");
}

TEST_F(ServerSessionTest, HeartbeatGoesOutAtOnceThenEveryFifteenSeconds) {
    platform::ManualClock clock(platform::WallTime{} + std::chrono::hours(24 * 20000));
    platform::ScopedClock scoped(clock);
    sim.post("/clients", {{"token", host.token}});
    host.account_id = "DU1234567";
    host.paper = true;
    adapter.set_positions(std::vector<model::Position>{position("TSLA", -100, 10.00, 10.50, 0),
                                                       position("AAPL", 10, 100, 101.5, 7.456)});
    session().start_heartbeat();
    EXPECT_TRUE(logs.contains("[HEARTBEAT] Heartbeat started"));
    ASSERT_TRUE(eventually([&] { return sim.requests("/api/heartbeat").size() == 1; }));
    ASSERT_TRUE(eventually([&] { return clock.waiters() >= 1; }));

    const auto body = sim.bodies("/api/heartbeat")[0];
    EXPECT_EQ(keys_of(body), (std::vector<std::string>{"token", "broker", "trading_mode", "version", "timestamp",
                                                        "positions", "broker_symbols", "ibkr_id"}));
    EXPECT_EQ(body["trading_mode"], "PAPER");
    EXPECT_EQ(body["broker"], "ibkr");
    EXPECT_EQ(body["ibkr_id"], "DU1234567");
    EXPECT_EQ(body["broker_symbols"], json::parse(R"(["TSLA","AAPL"])"));
    EXPECT_DOUBLE_EQ(body["positions"][0]["unrealized_pnl"].get<double>(), -50.0);
    EXPECT_DOUBLE_EQ(body["positions"][1]["unrealized_pnl"].get<double>(), 7.46);
    EXPECT_EQ(body["positions"][0]["quantity"], -100.0);
    EXPECT_TRUE(logs.contains("[HEARTBEAT] ✅ Enviando 2 posiciones EN VIVO"));
    EXPECT_EQ(sim.requests("/api/heartbeat")[0]["headers"].value("Authorization", ""), "Bearer " + host.token);

    clock.advance(std::chrono::seconds(14));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sim.requests("/api/heartbeat").size(), 1u);
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return sim.requests("/api/heartbeat").size() == 2; }));
    ASSERT_TRUE(eventually([&] { return clock.waiters() >= 1; }));

    // No positions: still a heartbeat, with empty lists.
    adapter.set_positions(std::vector<model::Position>{});
    clock.advance(std::chrono::seconds(15));
    ASSERT_TRUE(eventually([&] { return sim.requests("/api/heartbeat").size() == 3; }));
    const auto empty = sim.bodies("/api/heartbeat")[2];
    EXPECT_EQ(empty["positions"], json::array());
    EXPECT_EQ(empty["broker_symbols"], json::array());

    session().stop_heartbeat();
    EXPECT_FALSE(session().heartbeat_running());
    EXPECT_TRUE(sim.get("/violations")["violations"].empty()) << sim.get("/violations").dump(2);
}

TEST_F(ServerSessionTest, HeartbeatEndsWhenTheClientStopsRunning) {
    platform::ManualClock clock(platform::WallTime{} + std::chrono::hours(24 * 20000));
    platform::ScopedClock scoped(clock);
    session().start_heartbeat();
    ASSERT_TRUE(eventually([&] { return clock.waiters() >= 1; }));
    host.running = false;
    clock.advance(std::chrono::seconds(15));
    ASSERT_TRUE(eventually([&] { return !session().heartbeat_running(); }));
    EXPECT_EQ(sim.requests("/api/heartbeat").size(), 1u);
}

TEST_F(ServerSessionTest, HeartbeatOfTheMultiBrokerManagerCarriesBrokerModes) {
    TestMultiAdapter multi;
    multi.connect();
    host.adapter = &multi;
    host.name = "multi";
    multi.set_positions(std::vector<model::Position>{position("AAPL", 2, 10, 11, 2, "ibkr"),
                                                     position("AAPL", 1, 10, 12, 2, "mt5")});
    session().send_heartbeat();
    const auto body = sim.bodies("/api/heartbeat").back();
    EXPECT_EQ(body["broker_modes"], json::parse(R"({"ibkr":"PAPER","mt5":"LIVE"})"));
    EXPECT_FALSE(body.contains("ibkr_id"));
    EXPECT_EQ(body["trading_mode"], "REAL");
    EXPECT_EQ(body["positions"][1]["broker"], "mt5");
}

TEST_F(ServerSessionTest, HeartbeatSurvivesAnAdapterThatCannotReadPositions) {
    adapter.set_positions_throw(true);
    session().send_heartbeat();
    adapter.set_positions_throw(false);
    adapter.set_positions(std::nullopt);
    session().send_heartbeat();
    const auto bodies = sim.bodies("/api/heartbeat");
    ASSERT_EQ(bodies.size(), 2u);
    for (const auto& b : bodies) EXPECT_EQ(b["positions"], json::array());
}

// --- session, risk, summary ------------------------------------------------------------------

TEST_F(ServerSessionTest, SessionStartAndEndCarryTheBalanceAndReadTheVerifiedPnl) {
    sim.post("/clients", {{"token", host.token}});
    adapter.set_account(account(10000.0, 40000.0));
    session().notify_session_start();
    adapter.set_account(account(10250.5, 40000.0));
    session().notify_session_end();
    const auto starts = sim.bodies("/api/session/start");
    const auto ends = sim.bodies("/api/session/end");
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(starts[0].dump(), nlohmann::ordered_json({{"token", host.token}, {"balance", 10000.0}}).dump());
    EXPECT_EQ(ends[0]["balance"], 10250.5);
    EXPECT_TRUE(logs.contains("info - [SESSION] Sesion cerrada - PnL verificado: $250.50"));

    adapter.set_account(std::nullopt);
    session().on_new_trading_day("2025-03-04");
    EXPECT_EQ(sim.bodies("/api/session/start").back()["balance"], 0.0);
}

TEST_F(ServerSessionTest, RiskEventsReachTheServerAndTheTwoStopsTheClient) {
    link_client(host.token);
    session().notify_risk_event("CIRCUIT_BREAKER", json{{"balance_change_pct", -2.4}});
    session().notify_risk_event("CIRCUIT_BREAKER", json{{"balance_change_pct", -2.1}}, 42);
    session().notify_risk_event("DRAWDOWN_LIMIT", json{{"daily_pnl_pct", -5.04}, {"limit_pct", -5.0}});
    session().notify_risk_event("MAX_EXPOSURE", json{{"exposure", 0.8}});

    const auto events = sim.bodies("/api/risk_event");
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(keys_of(events[0]), (std::vector<std::string>{"token", "event_type", "details", "signal_id"}));
    EXPECT_TRUE(events[0]["signal_id"].is_null());
    EXPECT_EQ(events[1]["signal_id"], 42);
    EXPECT_EQ(events[2]["details"]["daily_pnl_pct"], -5.04);

    const auto notices = sim.bodies("/api/notify_client");
    ASSERT_EQ(notices.size(), 3u);  // MAX_EXPOSURE has none
    EXPECT_EQ(keys_of(notices[0]), (std::vector<std::string>{"token", "message", "notification_type",
                                                              "suppress_if_recent", "suppress_minutes"}));
    EXPECT_EQ(notices[0]["notification_type"], "risk_circuit_breaker");
    EXPECT_EQ(notices[0]["suppress_if_recent"], true);
    EXPECT_EQ(notices[0]["suppress_minutes"], 60);
    EXPECT_EQ(notices[0]["message"],
              "⚠️ <b>Proteccion activada temporalmente</b>\n\nEl bot ha detectado volatilidad adversa y ha pausado "
              "las operaciones durante 30 minutos para proteger tu capital.\n\n🛡️ <i>Reanudaras automaticamente "
              "cuando el mercado se estabilice. Tu dinero esta seguro.</i>");
    EXPECT_EQ(notices[2]["notification_type"], "risk_drawdown_limit");
    EXPECT_EQ(notices[2]["suppress_minutes"], 120);
    EXPECT_EQ(notices[2]["message"],
              "🛑 <b>Limite de proteccion diaria alcanzado</b>\n\nEl bot ha alcanzado el limite de perdida diaria "
              "(5.0%) y ha detenido las operaciones por hoy para proteger tu capital.\n\n✅ <i>Manana el bot "
              "reanudara con normalidad. Tu capital esta protegido.</i>");
    for (const auto& r : sim.requests("/api/notify_client")) {
        EXPECT_EQ(r["headers"].value("Authorization", ""), "Bearer " + host.token);
    }
    // The second circuit breaker was suppressed by the server: one Telegram message per stop.
    EXPECT_EQ(sim.get("/telegram")["messages"].size(), 2u) << sim.get("/telegram").dump(2);
    EXPECT_TRUE(logs.contains("info - [RISK] Evento notificado al servidor: CIRCUIT_BREAKER"));
    EXPECT_TRUE(logs.contains("info - [RISK] Notificacion Telegram DRAWDOWN_LIMIT enviada al cliente"));
    EXPECT_TRUE(sim.get("/violations")["violations"].empty()) << sim.get("/violations").dump(2);
}

TEST_F(ServerSessionTest, DailySummaryPrintsWhatWasSentAndLogsTheOtherAnswers) {
    sim.post("/clients", {{"token", host.token}});
    session().on_market_closed();
    EXPECT_TRUE(logs.contains("info - [DAILY_SUMMARY] Omitido: "));
    link_client(host.token);
    session().on_market_closed();
    EXPECT_TRUE(logs.contains("info - [DAILY_SUMMARY] ✅ Resumen enviado | 0 trades | PnL: $0.00"));
    EXPECT_EQ(console.output(), "\n[DAILY_SUMMARY] Resumen diario enviado al cliente (0 trades, PnL: $0.00)\n");
    session().on_market_closed();
    EXPECT_TRUE(logs.contains("info - [DAILY_SUMMARY] Suprimido (ya enviado)"));

    sim.fault({{"endpoint", "/api/telegram/send_daily_summary"}, {"kind", "body"}, {"status", 200},
               {"body", {{"status", "sent"}, {"trades", 3}, {"pnl", 1234.5}}}, {"times", 1}});
    session().on_market_closed();
    EXPECT_TRUE(logs.contains("[DAILY_SUMMARY] ✅ Resumen enviado | 3 trades | PnL: $1,234.50"));
    sim.fault({{"endpoint", "/api/telegram/send_daily_summary"}, {"kind", "body"}, {"status", 200},
               {"body", {{"status", "skipped"}}}, {"times", 1}});
    session().on_market_closed();
    EXPECT_TRUE(logs.contains("[DAILY_SUMMARY] Omitido: sin Telegram"));
}

TEST_F(ServerSessionTest, WithoutTheCalendarTheMarketCountsAsOpen) {
    EXPECT_TRUE(session().check_and_notify_market_status());
    EXPECT_TRUE(logs.contains("debug - [CALENDAR] Modulo no disponible, asumiendo mercado abierto"));
    EXPECT_TRUE(sim.requests("/api/notify_client").empty());
}

}  // namespace
}  // namespace tandrel::app
