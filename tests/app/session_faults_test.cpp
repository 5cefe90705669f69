// Every server answer of the session and the start-up can be an error status, lack its keys,
// carry nulls or wrong types, not be JSON (or nest 100,000 deep), time out, be dropped or be refused. Each call takes
// its failure (or default) path, logs it, returns its failure value, and the next call works
// again once the server behaves: one row per endpoint and fault.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "app/shell.h"
#include "shell_test_support.h"
#include "sim_server_process.h"

namespace tandrel::app {
namespace {

using namespace testing;
using nlohmann::json;

enum class Fault { status_500, missing_keys, null_values, wrong_types, not_json, too_deep, timeout, dropped, refused };

std::string fault_name(Fault f) {
    switch (f) {
        case Fault::status_500: return "status_500";
        case Fault::missing_keys: return "missing_keys";
        case Fault::null_values: return "null_values";
        case Fault::wrong_types: return "wrong_types";
        case Fault::not_json: return "not_json";
        case Fault::too_deep: return "too_deep";
        case Fault::timeout: return "timeout";
        case Fault::dropped: return "dropped";
        case Fault::refused: return "refused";
    }
    return "?";
}

// A loopback port nothing listens on.
int dead_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

struct Context {
    SimServerProcess& sim;
    TestAppHost& host;
    Shell& shell;
    TestIbkrAdapter& ibkr;
    TestMultiAdapter& multi;
};

// What one call does under one fault: its result and a line it must log or print.
struct Outcome {
    bool result;
    std::string line;
};

struct Endpoint {
    std::string name;
    std::string route;  // the simulator's route
    json nulls;         // the endpoint's answer keys, all null
    std::function<void(Context&)> prepare;
    std::function<bool(Context&)> call;
    std::string success_line;  // logged when the server behaves
    // Outcomes for: status 500, missing keys, nulls, wrong types, not JSON, no answer.
    Outcome status_500, missing_keys, null_values, wrong_types, not_json, no_answer;
};

const std::vector<Endpoint>& endpoints() {
    static const std::vector<Endpoint> table = {
        {"first_registration", "/api/register_client", {{"connection_token", nullptr}, {"status", nullptr}},
         [](Context& c) { c.host.account_id = "DU100"; },
         [](Context& c) { return c.shell.session().register_with_server(); },
         "[OK] Registered with server (IBKR)",
         {false, "error - Registration failed: 500"},
         {true, "[OK] Using master token (legacy mode)"},
         {true, "[OK] Using master token (legacy mode)"},
         {true, "[OK] Using master token (legacy mode)"},
         {false, "error - Error registering with server: answer is not JSON"},
         {false, "error - Error registering with server: "}},
        {"registration_after_connect", "/api/register_client", {{"connection_token", nullptr}},
         [](Context& c) { c.ibkr.set_account_id("DU200"); },
         [](Context& c) { return c.shell.connect_to_broker(); },
         "[ID] Re-registro con broker_account_id: DU200",
         {true, "error - Registration failed: 500"},
         {true, "[OK] Using master token (legacy mode)"},
         {true, "[OK] Using master token (legacy mode)"},
         {true, "[OK] Using master token (legacy mode)"},
         {true, "error - Error registering with server: answer is not JSON"},
         {true, "error - Error registering with server: "}},
        {"automatic_registration", "/api/verify_token_exists", {{"exists", nullptr}, {"available", nullptr}},
         [](Context& c) { c.sim.post("/clients", {{"token", c.host.token}}); },
         [](Context& c) { return c.shell.session().auto_register_with_server(); },
         "[OK] Token already registered (pending Telegram)",
         {true, "[OK] Auto-registered with server successfully"},
         {true, "[OK] Token already registered (pending Telegram)"},
         {true, "[OK] Token already registered (pending Telegram)"},
         {true, "[OK] Token already registered (pending Telegram)"},
         {false, "error - [ERROR] Error in auto-registration: answer is not JSON"},
         {false, "error - [ERROR] Error in auto-registration: "}},
        {"registration_check", "/api/verify_token_exists", {{"exists", nullptr}, {"available", nullptr}},
         [](Context& c) { c.sim.post("/clients", {{"token", c.host.token}, {"linked", true}}); },
         [](Context& c) { return c.shell.session().check_if_registered(); },
         "[OK] Token already registered and linked",
         {false, "warning - Token not found in server"},
         {false, "warning - [WARN] Token registered but not linked yet"},
         {false, "warning - [WARN] Token registered but not linked yet"},
         {false, "warning - [WARN] Token registered but not linked yet"},
         {false, "debug - Error checking registration: answer is not JSON"},
         {false, "debug - Error checking registration: "}},
        {"heartbeat", "/api/heartbeat", {{"status", nullptr}},
         [](Context& c) { c.ibkr.set_positions(std::vector<model::Position>{position("AAPL", 1, 10, 11, 1)}); },
         [](Context& c) {
             c.shell.session().send_heartbeat();
             return true;
         },
         "[HEARTBEAT] ✅ Enviando 1 posiciones EN VIVO",
         {true, ""}, {true, ""}, {true, ""}, {true, ""}, {true, ""},  // the answer is never read
         {true, "error - [HEARTBEAT] Error enviando heartbeat: "}},
        {"session_start", "/api/session/start", {{"status", nullptr}, {"session_id", nullptr}},
         nullptr,
         [](Context& c) {
             c.shell.session().notify_session_start();
             return true;
         },
         "",
         {true, "warning - [SESSION] No se pudo iniciar sesion: 500"},
         {true, ""}, {true, ""}, {true, ""}, {true, ""},
         {true, "warning - [SESSION] Error notificando inicio: "}},
        {"session_end", "/api/session/end", {{"status", nullptr}, {"verified_pnl", nullptr}},
         [](Context& c) { c.shell.session().notify_session_start(); },
         [](Context& c) {
             c.shell.session().notify_session_end();
             return true;
         },
         "[SESSION] Sesion cerrada - PnL verificado: $0.00",
         {true, "warning - [SESSION] No se pudo cerrar sesion: 500"},
         {true, "info - [SESSION] Sesion cerrada - PnL verificado: $0.00"},
         {true, "info - [SESSION] Sesion cerrada - PnL verificado: $0.00"},
         {true, "info - [SESSION] Sesion cerrada - PnL verificado: $0.00"},
         {true, "warning - [SESSION] Error notificando fin: answer is not JSON"},
         {true, "warning - [SESSION] Error notificando fin: "}},
        {"risk_event", "/api/risk_event", {{"status", nullptr}, {"events_today", nullptr}, {"total_events", nullptr}},
         [](Context& c) { c.sim.post("/clients", {{"token", c.host.token}, {"linked", true}}); },
         [](Context& c) {
             c.shell.session().notify_risk_event("MAX_EXPOSURE", json{{"exposure", 0.8}});
             return true;
         },
         "info - [RISK] Evento notificado al servidor: MAX_EXPOSURE",
         {true, "warning - [RISK] No se pudo notificar evento: 500"},
         {true, "info - [RISK] Evento notificado al servidor: MAX_EXPOSURE"},
         {true, "info - [RISK] Evento notificado al servidor: MAX_EXPOSURE"},
         {true, "info - [RISK] Evento notificado al servidor: MAX_EXPOSURE"},
         {true, "info - [RISK] Evento notificado al servidor: MAX_EXPOSURE"},
         {true, "warning - [RISK] Error notificando evento: "}},
        {"risk_notice", "/api/notify_client", {{"status", nullptr}, {"minutes_since_last", nullptr}, {"reason", nullptr}},
         [](Context& c) { c.sim.post("/clients", {{"token", c.host.token}, {"linked", true}}); },
         [](Context& c) {
             c.shell.session().notify_risk_protection_to_client("CIRCUIT_BREAKER", json::object());
             return true;
         },
         "info - [RISK] Notificacion Telegram CIRCUIT_BREAKER enviada al cliente",
         {true, "warning - [RISK] Error enviando notificacion Telegram: 500"},
         {true, "warning - [RISK] Respuesta sin estado conocido"},
         {true, "warning - [RISK] Respuesta sin estado conocido"},
         {true, "warning - [RISK] Respuesta sin estado conocido"},
         {true, "warning - [RISK] Error en _notify_risk_protection_to_client: answer is not JSON"},
         {true, "warning - [RISK] Error en _notify_risk_protection_to_client: "}},
        {"daily_summary", "/api/telegram/send_daily_summary",
         {{"status", nullptr}, {"trades", nullptr}, {"pnl", nullptr}, {"reason", nullptr}},
         [](Context& c) { c.sim.post("/clients", {{"token", c.host.token}, {"linked", true}}); },
         [](Context& c) {
             c.shell.session().on_market_closed();
             return true;
         },
         "[DAILY_SUMMARY] ✅ Resumen enviado | 0 trades | PnL: $0.00",
         {true, "warning - [DAILY_SUMMARY] HTTP 500"},
         {true, "warning - [DAILY_SUMMARY] Respuesta sin estado conocido"},
         {true, "warning - [DAILY_SUMMARY] Respuesta sin estado conocido"},
         {true, "warning - [DAILY_SUMMARY] Respuesta sin estado conocido"},
         {true, "warning - [DAILY_SUMMARY] No se pudo enviar: answer is not JSON"},
         {true, "warning - [DAILY_SUMMARY] No se pudo enviar: "}},
        {"startup_balances", "/api/update_balance", {{"status", nullptr}},
         [](Context& c) {
             c.host.name = "multi";
             c.host.adapter = &c.multi;
         },
         [](Context& c) {
             c.shell.report_initial_balances();
             return true;
         },
         "[BALANCE]  Enviados balances iniciales: [('IBKR', 6000.00), ('MT5', 4000.00)]",
         {true, "error - [BALANCE] Error enviando balances: 500 - "},
         {true, "[BALANCE]  Enviados balances iniciales"},
         {true, "[BALANCE]  Enviados balances iniciales"},
         {true, "[BALANCE]  Enviados balances iniciales"},
         {true, "[BALANCE]  Enviados balances iniciales"},
         {true, "error - [BALANCE] Error enviando balances iniciales: "}},
        {"startup_sync", "/api/sync_positions", {{"created", nullptr}, {"updated", nullptr}, {"closed", nullptr}},
         [](Context& c) {
             c.host.name = "multi";
             c.host.adapter = &c.multi;
             std::lock_guard lock(c.multi.m_);
             c.multi.positions_by_broker = {
                 {"ibkr", std::vector<model::Position>{position("AAPL", 3, 100, 101, 3)}},
                 {"mt5", std::vector<model::Position>{}}};
         },
         [](Context& c) {
             c.shell.sync_initial_positions();
             return true;
         },
         "[OK] Total: 1 synced, 0 orphans closed",
         {true, "error - [SYNC] Error syncing ibkr: 500"},
         {true, "[OK] No changes needed"},
         {true, "[OK] No changes needed"},
         {true, "[OK] No changes needed"},
         {true, "[OK] No changes needed"},
         {true, "error - [SYNC] Error enviando posiciones de ibkr: "}},
    };
    return table;
}

struct Row {
    const Endpoint* endpoint;
    Fault fault;
};

std::vector<Row> rows() {
    std::vector<Row> out;
    for (const auto& e : endpoints()) {
        for (Fault f : {Fault::status_500, Fault::missing_keys, Fault::null_values, Fault::wrong_types,
                        Fault::not_json, Fault::too_deep, Fault::timeout, Fault::dropped, Fault::refused}) {
            out.push_back({&e, f});
        }
    }
    return out;
}

const Outcome& expected(const Endpoint& e, Fault f) {
    switch (f) {
        case Fault::status_500: return e.status_500;
        case Fault::missing_keys: return e.missing_keys;
        case Fault::null_values: return e.null_values;
        case Fault::wrong_types: return e.wrong_types;
        case Fault::not_json: return e.not_json;
        case Fault::too_deep: return e.not_json;  // refused like any answer that is not JSON
        default: return e.no_answer;
    }
}

class SessionFaults : public ::testing::TestWithParam<Row> {
protected:
    static void SetUpTestSuite() { sim_ = new SimServerProcess(); }
    static void TearDownTestSuite() {
        delete sim_;
        sim_ = nullptr;
    }

    void SetUp() override {
        sim_->post("/reset", json::object());
        sim_->post("/clients", {{"token", host.token}});
        host.url = sim_->url();
        host.adapter = &ibkr;
        ibkr.connect();
        multi.connect();
        shell = std::make_unique<Shell>(host, ShellComponents{}, http, console.console());
    }

    // Installs the fault of the row on its endpoint (or points the client at a dead port).
    void inject(const Endpoint& e, Fault f) {
        json form = {{"endpoint", e.route}};
        switch (f) {
            case Fault::status_500: form["kind"] = "status"; form["status"] = 500; break;
            case Fault::missing_keys: form["kind"] = "body"; form["body"] = json::object(); break;
            case Fault::null_values: form["kind"] = "body"; form["body"] = e.nulls; break;
            case Fault::wrong_types: form["kind"] = "wrong_types"; break;
            case Fault::not_json: form["kind"] = "malformed"; break;
            case Fault::too_deep:
                form["kind"] = "body";
                form["process"] = true;
                form["raw"] = R"({"deep": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
                break;
            case Fault::timeout: form["kind"] = "delay"; form["delay_ms"] = 1500; break;
            case Fault::dropped: form["kind"] = "drop"; break;
            case Fault::refused: host.url = "http://127.0.0.1:" + std::to_string(dead_port()); return;
        }
        sim_->fault(form);
    }

    static SimServerProcess* sim_;
    LogCapture logs;
    TestConsole console;
    ShortTimeoutHttp http{std::chrono::milliseconds(400)};
    TestAppHost host;
    TestIbkrAdapter ibkr;
    TestMultiAdapter multi;
    std::unique_ptr<Shell> shell;
};

SimServerProcess* SessionFaults::sim_ = nullptr;

TEST_P(SessionFaults, TakesTheFailurePathLogsItAndRunsOn) {
    const Endpoint& e = *GetParam().endpoint;
    const Fault f = GetParam().fault;
    Context ctx{*sim_, host, *shell, ibkr, multi};
    if (e.prepare) e.prepare(ctx);
    inject(e, f);

    const Outcome& want = expected(e, f);
    const bool result = e.call(ctx);
    const std::string seen = logs.text() + console.output();
    EXPECT_EQ(result, want.result) << seen;
    if (!want.line.empty()) {
        EXPECT_NE(seen.find(want.line), std::string::npos) << "missing: " << want.line << "\n" << seen;
    } else {
        EXPECT_EQ(seen.find("error - "), std::string::npos) << seen;
        EXPECT_EQ(seen.find("warning - "), std::string::npos) << seen;
    }

    // The server behaves again (fresh, since a garbled answer may come after real work): the
    // same call goes through.
    sim_->post("/reset", json::object());
    sim_->post("/clients", {{"token", host.token}});
    host.url = sim_->url();
    if (e.prepare) e.prepare(ctx);
    const std::size_t before = sim_->requests(e.route).size();
    e.call(ctx);
    EXPECT_GT(sim_->requests(e.route).size(), before);
    if (!e.success_line.empty()) {
        const std::string after = logs.text() + console.output();
        EXPECT_NE(after.find(e.success_line), std::string::npos) << "missing: " << e.success_line << "\n" << after;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryEndpointEveryFault, SessionFaults, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return info.param.endpoint->name + "_" + fault_name(info.param.fault);
                         });

// Only the first full registration ends the start.
TEST(StartupFaults, AFailedFirstRegistrationEndsTheStartBeforeAnythingConnects) {
    SimServerProcess sim;
    LogCapture logs;
    TestConsole console;
    auto http = platform::make_http_client();
    TestAppHost host;
    TestIbkrAdapter ibkr;
    host.url = sim.url();
    host.adapter = &ibkr;
    sim.fault({{"endpoint", "/api/register_client"}, {"kind", "status"}, {"status", 503}});
    Shell shell(host, ShellComponents{}, *http, console.console());
    shell.run();
    EXPECT_NE(console.output().find("[SIGNAL] Registering with server...\n[ERROR] Failed to register with server\n"),
              std::string::npos)
        << console.output();
    EXPECT_EQ(ibkr.connects.load(), 0);
    EXPECT_TRUE(sim.requests("/api/session/start").empty());
}

}  // namespace
}  // namespace tandrel::app
