// What the simulator checks in the bodies it receives, and that no input brings it down.
#include <random>

#include "server/validation.h"
#include "server_test_support.h"

namespace tandrel::sim::testing {
namespace {

class SimServerValidation : public ::testing::Test {
protected:
    void SetUp() override { ct = register_full(sim, "M1"); }
    SimServerProcess sim;
    std::string ct;
};

Json heartbeat_body() {
    return Json{{"token", "M1"},
                {"broker", "ibkr"},
                {"trading_mode", "PAPER"},
                {"version", "1.0.0"},
                {"timestamp", "2026-12-18T09:00:00.000Z"},
                {"positions", Json::array({Json{{"symbol", "AAPL"}, {"quantity", -100}, {"entry_price", 10.0},
                                                {"current_price", 10.5}, {"unrealized_pnl", -50.0},
                                                {"broker", "ibkr"}}})},
                {"broker_symbols", Json::array({"AAPL"})},
                {"ibkr_id", "DU1234567"}};
}

Json execution_report(const std::string& token) {
    return Json{{"token", token},          {"signal_id", 7},          {"success", false},
                {"symbol", "AAPL"},        {"action", "SELL"},        {"quantity", 0},
                {"execution_price", nullptr}, {"failure_reason", "No hay posicion"}, {"commission", 0.0},
                {"slippage", 0.0},         {"stop_loss_price", nullptr}, {"take_profit_price", nullptr},
                {"broker_type", "IBKR"},   {"close_source", "bot"},   {"ibkr_exec_id", nullptr},
                {"sell_percentage", nullptr}, {"kelly_fraction", 0},  {"timestamp", "2026-12-18T09:00:00Z"}};
}

TEST_F(SimServerValidation, CorrectBodiesLeaveNoViolations) {
    EXPECT_EQ(sim.post("/api/heartbeat", heartbeat_body(), "M1").status, 200);
    EXPECT_EQ(sim.post("/api/report_execution", execution_report(ct)).status, 200);
    Json open{{"token", ct}, {"event", "rs_position_open"}, {"symbol", "AMD"}, {"direction", "LONG"},
              {"entry_price", 150.0}, {"quantity", 3}, {"stop_loss", 147.75}, {"opened_at", "2026-12-18T14:00:00+00:00"},
              {"rs_level", 2}};
    EXPECT_EQ(sim.post("/api/rs_event", open).status, 200);
    Json disclaimer{{"token", "M1"}, {"disclaimer_version", "15.0"}, {"accepted_at", "2026-12-18T09:00:00Z"},
                    {"ip_address", "192.168.1.20"},
                    {"system_info", {{"hostname", "pc"}, {"username", "ana"}, {"platform", "Windows"},
                                     {"platform_version", "10"}, {"processor", "x86"}, {"machine", "AMD64"}}}};
    EXPECT_EQ(sim.post("/api/disclaimer_acceptance", disclaimer, "M1").status, 200);
    EXPECT_TRUE(sim.violations().empty()) << sim.violations().dump(2);
    EXPECT_EQ(sim.control("GET", "/records/executions")["records"][0]["body"], execution_report(ct));
}

// Each case breaks one thing of a body: errors answer 400, warnings are only recorded.
TEST_F(SimServerValidation, WrongBodiesAreRecordedAsViolations) {
    struct Case {
        const char* name;
        const char* path;
        Json body;
        bool bearer;
        int status;
        const char* kind;
        const char* key;
    };
    Json missing = heartbeat_body();
    missing.erase("trading_mode");
    Json wrong_type = heartbeat_body();
    wrong_type["positions"][0]["quantity"] = "-100";
    Json mismatch = heartbeat_body();
    mismatch["broker_symbols"] = Json::array({"MSFT"});
    Json unrounded = heartbeat_body();
    unrounded["positions"][0]["unrealized_pnl"] = 12.345678;
    Json extra = heartbeat_body();
    extra["colour"] = "blue";
    Json bad_time = heartbeat_body();
    bad_time["timestamp"] = "18/12/2026 09:00";
    Json local_time = heartbeat_body();
    local_time["timestamp"] = "2026-12-18T10:00:00+01:00";
    Json exec_id = execution_report(ct);
    exec_id["ibkr_exec_id"] = "0001f4e8.65a1";
    Json float_id = execution_report(ct);
    float_id["signal_id"] = 7.0;
    Json bad_broker = execution_report(ct);
    bad_broker["broker_type"] = "MULTI";
    Json no_reason = execution_report(ct);
    no_reason["failure_reason"] = nullptr;
    Json bad_event{{"token", "M1"}, {"event_type", "PANIC"}, {"details", Json::object()}, {"signal_id", nullptr}};
    Json null_balance{{"token", "M1"}, {"balance", nullptr}};
    const Case cases[] = {
        {"missing key", "/api/heartbeat", missing, true, 400, "missing_key", "trading_mode"},
        {"nested wrong type", "/api/heartbeat", wrong_type, true, 400, "wrong_type", "positions[0].quantity"},
        {"symbols out of step", "/api/heartbeat", mismatch, true, 400, "mismatch", "broker_symbols"},
        {"pnl not rounded", "/api/heartbeat", unrounded, true, 200, "not_rounded", "positions[0].unrealized_pnl"},
        {"unexpected key", "/api/heartbeat", extra, true, 200, "unexpected_key", "colour"},
        {"not ISO", "/api/heartbeat", bad_time, true, 200, "bad_time", "timestamp"},
        {"not UTC", "/api/heartbeat", local_time, true, 200, "bad_time", "timestamp"},
        {"exec id not null", "/api/report_execution", exec_id, false, 400, "wrong_type", "ibkr_exec_id"},
        {"float id", "/api/report_execution", float_id, false, 200, "integral_float", "signal_id"},
        {"unknown broker type", "/api/report_execution", bad_broker, false, 200, "unknown_value", "broker_type"},
        {"failure without text", "/api/report_execution", no_reason, false, 200, "mismatch", "failure_reason"},
        {"unknown risk event", "/api/risk_event", bad_event, true, 200, "unknown_value", "event_type"},
        {"null balance", "/api/session/start", null_balance, true, 400, "wrong_type", "balance"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const long long since = sim.control("GET", "/violations")["next"];
        Http r = sim.post(c.path, c.body, c.bearer ? std::optional<std::string>("M1") : std::nullopt);
        EXPECT_EQ(r.status, c.status) << r.body;
        Json v = sim.violations("?since=" + std::to_string(since));
        ASSERT_EQ(v.size(), 1u) << v.dump(2);
        EXPECT_EQ(v[0]["kind"], c.kind);
        EXPECT_EQ(v[0]["key"], c.key);
        EXPECT_EQ(v[0]["endpoint"], c.path);
        EXPECT_EQ(v[0]["severity"], c.status == 400 ? "error" : "warning");
        if (c.status == 400) EXPECT_FALSE(r.json()["violations"].empty());
    }
}

TEST_F(SimServerValidation, RegistrationVariantsNeedTheirKeys) {
    Json full = full_registration("M1", "ibkr", "DU1234567", "paper");
    full.erase("account_mode");
    EXPECT_EQ(sim.post("/api/register_client", full, "M1").status, 400);
    EXPECT_EQ(sim.violations("?kind=missing_key")[0]["key"], "account_mode");

    Json automatic{{"token", "M1"}, {"hostname", "h"}, {"platform", "Windows"}, {"broker", "ibkr"},
                   {"version", "1"}, {"timestamp", "2026-12-18T09:00:00Z"}, {"account_mode", "paper"}};
    EXPECT_EQ(sim.post("/api/register_client", automatic, "M1").status, 200);
    EXPECT_EQ(sim.violations("?kind=unexpected_key")[0]["key"], "account_mode");

    // A refused first registration leaves no client behind.
    Json broken = full_registration("NEW", "ibkr", "DU1", "paper");
    broken["hostname"] = 5;
    EXPECT_EQ(sim.post("/api/register_client", broken, "NEW").status, 400);
    EXPECT_EQ(sim.get("/api/verify_token_exists/NEW").status, 404);
}

TEST_F(SimServerValidation, BodiesThatAreNotJsonObjectsAre400) {
    struct Case {
        const char* body;
        const char* kind;
    };
    const Case cases[] = {{"", "empty_body"}, {"{\"token\": ", "not_json"}, {"[1,2]", "wrong_type"},
                          {"\"M1\"", "wrong_type"}, {"\xff\xfe{}", "not_json"}};
    const std::string deep = "{\"token\": " + std::string(5000, '[') + std::string(5000, ']') + "}";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const long long since = sim.control("GET", "/violations")["next"];
        EXPECT_EQ(sim.post_raw("/api/report_execution", c.body).status, 400);
        Json v = sim.violations("?since=" + std::to_string(since));
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0]["kind"], c.kind);
    }
    EXPECT_EQ(sim.post_raw("/api/report_execution", deep).status, 400);
    EXPECT_EQ(sim.violations("?kind=not_json").size(), 3u);
}

TEST_F(SimServerValidation, UnknownEndpointsAndWrongMethodsAreRefused) {
    EXPECT_EQ(sim.get("/api/nothing_here").status, 404);
    EXPECT_EQ(sim.get("/api/heartbeat").status, 405);
    EXPECT_EQ(sim.post("/api/get_pending_signals/" + ct, Json::object()).status, 405);
    EXPECT_EQ(sim.get("/api/get_pending_signals/").status, 404);
    EXPECT_EQ(sim.get("/api/get_pending_signals/a/b").status, 404);
    EXPECT_EQ(sim.violations("?kind=unknown_endpoint").size(), 2u);
    EXPECT_EQ(sim.violations("?kind=wrong_method").size(), 2u);
}

TEST_F(SimServerValidation, RequestLogKeepsEverythingAndReadsIncrementally) {
    const long long since = sim.control("GET", "/requests")["next"];
    sim.post("/api/heartbeat", heartbeat_body(), "M1");
    sim.get("/api/signal_recovery_data?token=" + ct);
    Json log = sim.control("GET", "/requests?since=" + std::to_string(since))["requests"];
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["path"], "/api/heartbeat");
    EXPECT_EQ(log[0]["headers"]["Authorization"], "Bearer M1");
    EXPECT_EQ(parse_json(log[0]["body"].get<std::string>()).value(), heartbeat_body());
    EXPECT_EQ(log[0]["status"], 200);
    EXPECT_EQ(log[1]["query"]["token"], ct);
    EXPECT_TRUE(is_iso_utc(log[1]["time"].get<std::string>()));
    EXPECT_EQ(sim.control("GET", "/requests?since=" + std::to_string(since + 1))["requests"].size(), 1u);
    EXPECT_EQ(sim.control("GET", "/requests?method=GET&since=" + std::to_string(since))["requests"].size(), 1u);
    auto client = sim.client();
    EXPECT_EQ(client.Get("/_control/requests?since=-3")->status, 400);
}

// Random garbage at every endpoint: never a crash, always an answer.
TEST_F(SimServerValidation, GarbageNeverBringsTheServerDown) {
    const std::vector<std::string> paths = {
        "/api/register_client", "/api/heartbeat", "/api/session/start", "/api/risk_event",
        "/api/notify_client", "/api/update_balance", "/api/sync_positions", "/api/rs_event",
        "/api/report_execution", "/api/orphan/detected", "/api/orphan/partial_close",
        "/api/mark_signal_processed/" + ct, "/api/report_trade", "/api/check_updates"};
    const std::vector<Json> values = {nullptr, true, -1, 1e308, "x", Json::array(), Json::object(),
                                      Json::array({nullptr}), Json{{"a", {{"b", nullptr}}}}, ct, "M1"};
    const char* keys[] = {"token", "positions", "signal_id", "quantity", "broker", "message", "notification_type",
                          "suppress_if_recent", "suppress_minutes", "brokers_info", "event", "trade_id", "symbol",
                          "balance", "current_balance", "broker_type", "skip_orphan_close"};
    std::mt19937 rng(12345);
    auto client = sim.client();
    for (int i = 0; i < 300; ++i) {
        Json body = Json::object();
        const int n = static_cast<int>(rng() % 6);
        for (int k = 0; k < n; ++k) body[keys[rng() % std::size(keys)]] = values[rng() % values.size()];
        const std::string& path = paths[rng() % paths.size()];
        httplib::Headers headers;
        if (rng() % 2) headers.emplace("Authorization", rng() % 2 ? "Bearer M1" : "Bearer");
        auto res = client.Post(path, headers, dump(body), "application/json");
        ASSERT_TRUE(res) << path << " " << body.dump();
        EXPECT_TRUE(res->status == 200 || res->status == 201 || res->status == 400 || res->status == 401 ||
                    res->status == 404)
            << path << " " << body.dump() << " -> " << res->status << " " << res->body;
    }
    EXPECT_TRUE(sim.control("GET", "/records/internal_errors")["records"].empty());
    EXPECT_EQ(sim.control("GET", "/health")["status"], "ok");
}

}  // namespace
}  // namespace tandrel::sim::testing
