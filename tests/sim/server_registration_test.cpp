// Clients and tokens: the three registration variants, connection tokens per broker account,
// the 202 authorization answer, the token check, and the bearer rules.
#include "server_test_support.h"

namespace tandrel::sim::testing {
namespace {

class SimServerRegistration : public ::testing::Test {
protected:
    SimServerProcess sim;
};

Json initial_registration(const std::string& token) {
    return Json{{"token", token},          {"hostname", "h"},
                {"platform", "Windows"},   {"version", "1.0.0"},
                {"timestamp", "2026-12-18T09:00:00Z"}, {"account_mode", "paper"}};
}

Json automatic_registration(const std::string& token) {
    return Json{{"token", token}, {"hostname", "h"},   {"platform", "Windows"}, {"broker", "mt5"},
                {"version", "1.0.0"}, {"timestamp", "2026-12-18T09:00:00"}, {"ibkr_id", "5012345"}};
}

TEST_F(SimServerRegistration, VariantsAreTellApartAndOnlyTheFullOneGetsAConnectionToken) {
    struct Case {
        const char* name;
        Json body;
        const char* variant;
        bool gets_connection_token;
    };
    const Case cases[] = {
        {"initial", initial_registration("M-initial"), "initial", false},
        {"automatic", automatic_registration("M-auto"), "automatic", false},
        {"full", full_registration("M-full", "ibkr", "DU1234567", "paper"), "full", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string token = c.body["token"];
        Http r = sim.post("/api/register_client", c.body, token);
        EXPECT_EQ(r.status, 201) << r.body;  // a new client
        EXPECT_EQ(r.json()["variant"], c.variant);
        EXPECT_EQ(r.json().contains("connection_token"), c.gets_connection_token);
    }
    EXPECT_TRUE(sim.violations().empty()) << sim.violations().dump(2);
}

TEST_F(SimServerRegistration, SameAccountKeepsItsConnectionTokenAndAnotherAccountGetsItsOwn) {
    const std::string first = register_full(sim, "M1", "DU1111111");
    Http again = sim.post("/api/register_client", full_registration("M1", "ibkr", "DU1111111", "paper"), "M1");
    EXPECT_EQ(again.status, 200);  // known client now
    EXPECT_EQ(again.json()["connection_token"], first);
    const std::string other = register_full(sim, "M1", "DU2222222");
    EXPECT_NE(other, first);
    Json clients = sim.control("GET", "/clients")["clients"];
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0]["registrations"], 3);
    EXPECT_EQ(clients[0]["connection_tokens"].size(), 2u);
}

TEST_F(SimServerRegistration, WithoutConnectionTokensTheAnswerHasNone) {
    sim.control("PUT", "/settings", Json{{"issue_connection_tokens", false}});
    Http r = sim.post("/api/register_client", full_registration("M1", "ibkr", "DU1", "paper"), "M1");
    EXPECT_EQ(r.status, 201);
    EXPECT_FALSE(r.json().contains("connection_token"));
}

TEST_F(SimServerRegistration, AccountOfAnotherClientAsksForAuthorizationUntilApproved) {
    sim.control("POST", "/clients", Json{{"token", "OWNER"}, {"linked", true}});
    const std::string owner_ct = register_full(sim, "OWNER", "U7654321");
    ASSERT_FALSE(owner_ct.empty());

    Json body = full_registration("NEWCOMER", "ibkr", "U7654321", "real");
    Http r = sim.post("/api/register_client", body, "NEWCOMER");
    ASSERT_EQ(r.status, 202) << r.body;
    EXPECT_EQ(r.json()["status"], "authorization_required");
    const std::string code = r.json()["authorization_code"];
    EXPECT_EQ(code.size(), 6u);
    EXPECT_FALSE(r.json().contains("connection_token"));

    // Asking again gives the same code; the owner was told once on Telegram.
    Http again = sim.post("/api/register_client", body, "NEWCOMER");
    EXPECT_EQ(again.status, 202);
    EXPECT_EQ(again.json()["authorization_code"], code);
    Json messages = sim.control("GET", "/telegram?token=OWNER")["messages"];
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0]["text"].get<std::string>().find(code), std::string::npos);

    // An account id that is not known ("unknown") is never owned.
    EXPECT_EQ(sim.post("/api/register_client", full_registration("NEWCOMER", "multi", "unknown", "paper"), "NEWCOMER").status, 200);

    sim.control("POST", "/authorizations/approve", Json{{"authorization_code", code}});
    Http approved = sim.post("/api/register_client", body, "NEWCOMER");
    EXPECT_EQ(approved.status, 200);
    EXPECT_TRUE(approved.json().contains("connection_token"));
    // The former owner's token for that account no longer works.
    EXPECT_EQ(sim.get("/api/get_pending_signals/" + owner_ct).status, 404);
}

TEST_F(SimServerRegistration, TokenCheckTellsUnknownPendingAndLinked) {
    EXPECT_EQ(sim.get("/api/verify_token_exists/M1").status, 404);
    sim.post("/api/register_client", automatic_registration("M1"), "M1");
    Http pending = sim.get("/api/verify_token_exists/M1?chat_id=42");
    EXPECT_EQ(pending.status, 200);
    EXPECT_EQ(pending.json()["available"], true);
    sim.control("POST", "/clients", Json{{"token", "M1"}, {"telegram_chat_id", "42"}});
    Http linked = sim.get("/api/verify_token_exists/M1");
    EXPECT_EQ(linked.json()["available"], false);
    // A connection token is not a master token.
    const std::string ct = register_full(sim, "M1");
    EXPECT_EQ(sim.get("/api/verify_token_exists/" + ct).status, 404);
}

TEST_F(SimServerRegistration, RegistrationOfUnknownTokensCanBeClosed) {
    sim.control("PUT", "/settings", Json{{"auto_create_clients", false}});
    EXPECT_EQ(sim.post("/api/register_client", automatic_registration("STRANGER"), "STRANGER").status, 404);
    sim.control("POST", "/clients", Json{{"token", "KNOWN"}});
    EXPECT_EQ(sim.post("/api/register_client", automatic_registration("KNOWN"), "KNOWN").status, 200);
}

TEST_F(SimServerRegistration, AccountModeRuleIsChecked) {
    struct Case {
        const char* account;
        const char* mode;
        bool flagged;
    };
    const Case cases[] = {
        {"DU1234567", "paper", false}, {"U1234567", "real", false}, {"U1234567", "paper", true},
        {"DU1234567", "real", true},   {"5012345", "paper", false}, {"unknown", "paper", false},
        {"unknown", "real", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.account) + " " + c.mode);
        const std::string token = "M" + std::to_string(n++);
        // Each case on an account of its own (an account belongs to one client).
        const std::string account = std::string(c.account) == "unknown" ? c.account : c.account + token;
        const long long before = sim.control("GET", "/violations")["next"];
        Http r = sim.post("/api/register_client", full_registration(token, "ibkr", account, c.mode), token);
        EXPECT_EQ(r.status, 201);
        Json v = sim.violations("?kind=account_mode_rule&since=" + std::to_string(before));
        EXPECT_EQ(v.size(), c.flagged ? 1u : 0u) << v.dump();
    }
}

// Every bearer endpoint with the ways a token can be wrong.
TEST_F(SimServerRegistration, BearerEndpointsRefuseWrongTokensWith401AndUnknownOnesWith404) {
    const std::string ct = register_full(sim, "M1");
    struct Endpoint {
        const char* method;
        const char* path;
        Json body;  // its token is replaced per case
    };
    const Endpoint endpoints[] = {
        {"POST", "/api/heartbeat",
         Json{{"broker", "ibkr"}, {"trading_mode", "PAPER"}, {"version", "1"}, {"timestamp", "2026-12-18T09:00:00Z"},
              {"positions", Json::array()}, {"broker_symbols", Json::array()}}},
        {"POST", "/api/session/start", Json{{"balance", 1000.0}}},
        {"POST", "/api/session/end", Json{{"balance", 1000.0}}},
        {"POST", "/api/risk_event",
         Json{{"event_type", "MAX_EXPOSURE"}, {"details", Json::object()}, {"signal_id", nullptr}}},
        {"POST", "/api/telegram/send_daily_summary", Json::object()},
        {"POST", "/api/disclaimer_acceptance",
         Json{{"disclaimer_version", "15.0"}, {"accepted_at", "2026-12-18T09:00:00Z"}, {"ip_address", "10.0.0.2"},
              {"system_info", Json::object()}}},
        {"GET", "/api/get_latest_signal", Json::object()},
        {"POST", "/api/report_failed_trade",
         Json{{"signal_id", 1}, {"symbol", "AAPL"}, {"action", "BUY"}, {"executed", false}, {"reason", "x"},
              {"timestamp", "2026-12-18T09:00:00Z"}}},
        {"POST", "/api/check_updates", Json{{"current_version", "1.0.0"}, {"broker", "unknown"}}},
        {"POST", "/api/register_client", automatic_registration("M1")},
    };
    struct Case {
        const char* name;
        std::optional<std::string> header;  // full Authorization value; none: not sent
        std::string body_token;
        int status;
    };
    const Case cases[] = {
        {"right", "Bearer M1", "M1", 200},
        {"missing", std::nullopt, "M1", 401},
        {"malformed", "Token M1", "M1", 401},
        {"empty", "Bearer ", "M1", 401},
        {"other than the body's", "Bearer M2", "M1", 401},
        {"connection token", "Bearer " + ct, ct, 401},
        {"unknown", "Bearer NOBODY", "NOBODY", 404},
    };
    for (const Endpoint& e : endpoints) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(e.path) + " / " + c.name);
            if (std::string(e.path) == "/api/register_client" && std::string(c.name) == "unknown") continue;
            // A GET has no body token to differ from.
            if (std::string(e.method) == "GET" && std::string(c.name) == "other than the body's") continue;
            Json body = e.body;
            if (std::string(e.method) == "POST") body["token"] = c.body_token;
            httplib::Headers headers;
            if (c.header) headers.emplace("Authorization", *c.header);
            auto client = sim.client();
            auto res = std::string(e.method) == "GET" ? client.Get(e.path, headers)
                                                      : client.Post(e.path, headers, dump(body), "application/json");
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, c.status) << res->body;
        }
    }
    EXPECT_FALSE(sim.violations("?kind=auth").empty());
}

TEST_F(SimServerRegistration, NonBearerEndpointsTakeMasterOrConnectionTokenAndRefuseUnknownOnes) {
    const std::string ct = register_full(sim, "M1");
    for (const std::string& token : {std::string("M1"), ct}) {
        EXPECT_EQ(sim.get("/api/get_pending_signals/" + token).status, 200);
        EXPECT_EQ(sim.get("/api/signal_recovery_data?token=" + token).status, 200);
        EXPECT_EQ(sim.post("/api/update_balance", Json{{"token", token}, {"current_balance", 5.0}}).status, 200);
    }
    EXPECT_EQ(sim.get("/api/get_pending_signals/NOBODY").status, 404);
    EXPECT_EQ(sim.get("/api/signal_recovery_data?token=NOBODY").status, 404);
    EXPECT_EQ(sim.get("/api/signal_recovery_data").status, 400);
    EXPECT_EQ(sim.post("/api/update_balance", Json{{"token", "NOBODY"}, {"current_balance", 5.0}}).status, 404);
    // The orphan monitor uses the master token: a connection token works but is flagged.
    EXPECT_EQ(sim.get("/api/get_slave_positions?token=" + ct).status, 200);
    EXPECT_EQ(sim.violations("?kind=token_kind").size(), 1u);
}

}  // namespace
}  // namespace tandrel::sim::testing
