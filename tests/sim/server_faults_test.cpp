// Fault injection per endpoint: status codes, delays, malformed and wrongly typed answers,
// scripted answers, dropped connections; counts, skips, method filters and clearing.
#include <chrono>

#include "server_test_support.h"

namespace tandrel::sim::testing {
namespace {

class SimServerFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ct = register_full(sim, "M1");
        sim.control("POST", "/signals", Json{{"token", "M1"}, {"signal", {{"id", 1}, {"action", "BUY"}}}});
    }
    long long inject(Json fault) { return sim.control("POST", "/faults", fault)["ids"][0]; }
    Http pending() { return sim.get("/api/get_pending_signals/" + ct); }
    Http mark() { return sim.post("/api/mark_signal_processed/" + ct, Json{{"signal_id", 1}}); }
    bool marked() { return !sim.control("GET", "/marks")["marks"].empty(); }

    SimServerProcess sim;
    std::string ct;
};

TEST_F(SimServerFaults, StatusFaultAnswersTheCodeForNTimesWithoutTouchingState) {
    inject(Json{{"endpoint", "/api/mark_signal_processed"}, {"kind", "status"}, {"status", 503}, {"times", 2}});
    EXPECT_EQ(mark().status, 503);
    EXPECT_EQ(mark().status, 503);
    EXPECT_FALSE(marked());
    EXPECT_EQ(mark().status, 200);
    EXPECT_TRUE(marked());
    EXPECT_TRUE(sim.control("GET", "/faults")["faults"].empty());
}

TEST_F(SimServerFaults, StatusFaultCanScriptItsBody) {
    inject(Json{{"endpoint", "/api/get_pending_signals"}, {"kind", "status"}, {"status", 500}, {"raw", "Internal"}});
    Http r = pending();
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "Internal");
}

TEST_F(SimServerFaults, DelayHoldsTheAnswerBack) {
    inject(Json{{"endpoint", "/api/get_pending_signals"}, {"kind", "delay"}, {"delay_ms", 150}, {"times", 1}});
    const auto start = std::chrono::steady_clock::now();
    Http r = pending();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["signals"].size(), 1u);
    EXPECT_GE(took, std::chrono::milliseconds(150));

    // A client whose time-out is shorter than the delay gets no answer.
    inject(Json{{"endpoint", "/api/get_pending_signals"}, {"kind", "delay"}, {"delay_ms", 400}, {"times", 1}});
    auto client = sim.client(std::chrono::milliseconds(100));
    auto res = client.Get("/api/get_pending_signals/" + ct);
    EXPECT_FALSE(res);
    EXPECT_EQ(res.error(), httplib::Error::Read);
}

TEST_F(SimServerFaults, MalformedAnswerIsNotJsonButTheWorkIsDone) {
    inject(Json{{"endpoint", "/api/mark_signal_processed"}, {"kind", "malformed"}});
    Http r = mark();
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(parse_json(r.body).has_value()) << r.body;
    EXPECT_TRUE(marked());
}

TEST_F(SimServerFaults, WrongTypesSwapEveryTopLevelValue) {
    inject(Json{{"endpoint", "/api/get_pending_signals"}, {"kind", "wrong_types"}});
    Json answer = pending().json();
    ASSERT_TRUE(answer.is_object());
    EXPECT_TRUE(answer["signals"].is_object());  // was a list
    EXPECT_TRUE(answer["count"].is_string());    // was a number
}

TEST_F(SimServerFaults, BodyFaultScriptsTheAnswer) {
    inject(Json{{"endpoint", "/api/register_client"},
                {"kind", "body"},
                {"status", 201},
                {"body", {{"status", "registered"}, {"connection_token", nullptr}}}});
    Http r = sim.post("/api/register_client", full_registration("M1", "ibkr", "DU1234567", "paper"), "M1");
    EXPECT_EQ(r.status, 201);
    EXPECT_TRUE(r.json()["connection_token"].is_null());
}

TEST_F(SimServerFaults, DropClosesTheConnectionWithoutAnAnswer) {
    for (bool partial : {false, true}) {
        SCOPED_TRACE(partial ? "partial" : "nothing sent");
        inject(Json{{"endpoint", "/api/get_pending_signals"}, {"kind", "drop"}, {"times", 1}, {"partial", partial}});
        Http r = pending();
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.error, httplib::Error::Success);
    }
    EXPECT_EQ(pending().status, 200);  // the server goes on
    Json last = sim.control("GET", "/requests?endpoint=/api/get_pending_signals")["requests"];
    ASSERT_EQ(last.size(), 3u);
    EXPECT_TRUE(last[0]["status"].is_null());
    EXPECT_EQ(last[0]["fault"]["kind"], "drop");
    EXPECT_EQ(last[2]["status"], 200);
}

TEST_F(SimServerFaults, DropAfterProcessingLosesOnlyTheAnswer) {
    inject(Json{{"endpoint", "/api/mark_signal_processed"}, {"kind", "drop"}, {"process", true}, {"times", 1}});
    EXPECT_EQ(mark().status, 0);
    EXPECT_TRUE(marked());
}

TEST_F(SimServerFaults, SkipMethodFilterWildcardAndClearing) {
    // Lets the first request through.
    inject(Json{{"endpoint", "/api/get_pending_signals"}, {"kind", "status"}, {"status", 502}, {"skip", 1}, {"times", 1}});
    EXPECT_EQ(pending().status, 200);
    EXPECT_EQ(pending().status, 502);
    EXPECT_EQ(pending().status, 200);

    // A POST-only fault leaves the GET alone.
    inject(Json{{"endpoint", "/api/get_pending_signals"}, {"method", "POST"}, {"kind", "status"}, {"status", 500}});
    EXPECT_EQ(pending().status, 200);

    // "*" hits every endpoint until cleared.
    const long long id = inject(Json{{"endpoint", "*"}, {"kind", "status"}, {"status", 504}});
    EXPECT_EQ(pending().status, 504);
    EXPECT_EQ(sim.post("/api/heartbeat", Json::object(), "M1").status, 504);
    Json faults = sim.control("GET", "/faults")["faults"];
    EXPECT_EQ(faults.size(), 2u);
    sim.control("DELETE", "/faults/" + std::to_string(id));
    EXPECT_EQ(pending().status, 200);
    sim.control("DELETE", "/faults");
    EXPECT_TRUE(sim.control("GET", "/faults")["faults"].empty());
}

TEST_F(SimServerFaults, BadFaultFormsAreRefused) {
    auto client = sim.client();
    for (const Json& form : {Json{{"kind", "status"}}, Json{{"endpoint", "/api/heartbeat"}, {"kind", "explode"}},
                             Json{{"endpoint", "/api/heartbeat"}, {"kind", "status"}, {"status", 42}},
                             Json{{"endpoint", "/api/heartbeat"}, {"kind", "delay"}, {"delay_ms", -1}},
                             Json{{"endpoint", "/api/heartbeat"}, {"kind", "status"}, {"times", 0}},
                             Json{{"endpoint", "/api/heartbeat"}, {"kind", "body"}}}) {
        SCOPED_TRACE(form.dump());
        auto res = client.Post("/_control/faults", dump(form), "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
    }
}

}  // namespace
}  // namespace tandrel::sim::testing
