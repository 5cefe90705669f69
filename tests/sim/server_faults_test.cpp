// Fault injection per endpoint: status codes, delays, malformed and wrongly typed answers,
// scripted answers, dropped connections and answers cut short; counts, skips, method filters and
// clearing; a restart that closes every connection; compression as a setting.
#include <chrono>

#include "server_test_support.h"

namespace tandrel::sim::testing {
namespace {

template <class Base>
class OneSignal : public Base {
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

class SimServerFaults : public OneSignal<::testing::Test> {};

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
                             Json{{"endpoint", "/api/heartbeat"}, {"kind", "body"}},
                             Json{{"endpoint", "/api/heartbeat"}, {"kind", "truncated"}, {"bytes", -2}}}) {
        SCOPED_TRACE(form.dump());
        auto res = client.Post("/_control/faults", dump(form), "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
    }
}


// --- The faults of a real server and network, seen byte by byte ---

Json mark_body() { return Json{{"signal_id", 1}}; }

struct CutCase {
    const char* name;
    Json fault;           // for /api/mark_signal_processed
    std::string starts;   // what the server sends before it closes
    bool whole_headers;   // status line and headers complete, the body cut short
    bool marked;          // the server did the work
};

class SimServerCutAnswers : public OneSignal<::testing::TestWithParam<CutCase>> {};

TEST_P(SimServerCutAnswers, TheConnectionClosesWhereTheRowSays) {
    const CutCase& c = GetParam();
    Json form = c.fault;
    form["endpoint"] = "/api/mark_signal_processed";
    form["times"] = 1;
    inject(form);
    RawConnection conn(sim.port());
    conn.send_post("/api/mark_signal_processed/" + ct, mark_body());
    ASSERT_TRUE(conn.read_until_closed(std::chrono::seconds(5))) << "the server kept the connection open";
    EXPECT_EQ(conn.received().substr(0, c.starts.size()), c.starts) << conn.received();
    if (c.whole_headers) {
        const std::size_t announced = std::stoul(conn.header("Content-Length"));
        EXPECT_GT(announced, conn.body().size()) << conn.received();
        EXPECT_EQ(conn.body().size(), form.value("bytes", static_cast<long long>(announced / 2)));
    } else {
        EXPECT_EQ(conn.received(), c.starts) << "nothing more than the row's bytes";
    }
    EXPECT_EQ(marked(), c.marked);
    Json log = sim.control("GET", "/requests?endpoint=/api/mark_signal_processed")["requests"];
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0]["status"].is_null()) << "a lost answer is logged without a status";
    EXPECT_EQ(pending().status, 200) << "the server goes on";
}

INSTANTIATE_TEST_SUITE_P(
    EveryCut, SimServerCutAnswers,
    ::testing::Values(
        CutCase{"drop_before_the_work", Json{{"kind", "drop"}}, "", false, false},
        CutCase{"drop_after_the_work", Json{{"kind", "drop"}, {"process", true}}, "", false, true},
        CutCase{"drop_mid_status_line", Json{{"kind", "drop"}, {"partial", true}}, "HTTP/1.1 200 O", false, false},
        CutCase{"half_written_answer", Json{{"kind", "truncated"}}, "HTTP/1.1 200 OK\r\n", true, true},
        CutCase{"headers_only", Json{{"kind", "truncated"}, {"bytes", 0}}, "HTTP/1.1 200 OK\r\n", true, true},
        CutCase{"cut_before_the_work", Json{{"kind", "truncated"}, {"process", false}, {"bytes", 1}},
                "HTTP/1.1 200 OK\r\n", true, false}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return info.param.name; });

struct LateCase {
    const char* name;
    bool process;             // the fault's `process`
    bool marked_during_wait;  // the work is done while the answer waits
};

class SimServerLateAnswers : public OneSignal<::testing::TestWithParam<LateCase>> {};

// A delay longer than the client's time-out: with `process` the client's call is done although
// it gave up waiting; without it the work only comes with the late answer.
TEST_P(SimServerLateAnswers, TheWorkComesBeforeOrAfterTheWait) {
    const LateCase& c = GetParam();
    constexpr auto kDelay = std::chrono::milliseconds(1500);
    inject(Json{{"endpoint", "/api/mark_signal_processed"}, {"kind", "delay"}, {"delay_ms", kDelay.count()},
                {"process", c.process}, {"times", 1}});
    const auto start = std::chrono::steady_clock::now();
    RawConnection conn(sim.port());
    conn.send_post("/api/mark_signal_processed/" + ct, mark_body());
    ASSERT_TRUE(poll_until([&] {
        return !sim.control("GET", "/requests?endpoint=/api/mark_signal_processed")["requests"].empty();
    }));
    if (c.marked_during_wait) {
        EXPECT_TRUE(poll_until([&] { return marked(); }, std::chrono::milliseconds(1000)));
    } else {
        EXPECT_FALSE(marked());
    }
    EXPECT_TRUE(conn.body().empty()) << "no answer yet";
    ASSERT_TRUE(conn.read_until("already_marked", std::chrono::seconds(10))) << conn.received();
    EXPECT_GE(std::chrono::steady_clock::now() - start, kDelay);
    EXPECT_TRUE(marked());
}

INSTANTIATE_TEST_SUITE_P(EveryOrder, SimServerLateAnswers,
                         ::testing::Values(LateCase{"work_first", true, true}, LateCase{"work_after_the_wait", false, false}),
                         [](const ::testing::TestParamInfo<LateCase>& info) { return info.param.name; });

struct RestartCase {
    const char* name;
    std::optional<bool> process;  // a mark waiting on a long delay; none: an idle keep-alive connection
    bool marked;
};

class SimServerRestart : public OneSignal<::testing::TestWithParam<RestartCase>> {};

TEST_P(SimServerRestart, EveryConnectionClosesAndTheDataStays) {
    const RestartCase& c = GetParam();
    RawConnection conn(sim.port());
    if (c.process) {
        inject(Json{{"endpoint", "/api/mark_signal_processed"}, {"kind", "delay"}, {"delay_ms", 20000},
                    {"process", *c.process}, {"times", 1}});
        conn.send_post("/api/mark_signal_processed/" + ct, mark_body());
        ASSERT_TRUE(poll_until([&] {
            return !sim.control("GET", "/requests?endpoint=/api/mark_signal_processed")["requests"].empty();
        }));
    } else {
        conn.send_get("/api/get_pending_signals/" + ct);
        ASSERT_TRUE(conn.read_until("\"count\"", std::chrono::seconds(5))) << conn.received();
    }
    const std::size_t answered = conn.received().size();

    const auto start = std::chrono::steady_clock::now();
    Json restarted = sim.control("POST", "/restart");
    EXPECT_EQ(restarted["status"], "ok");
    EXPECT_GE(restarted["closed"].get<int>(), 1);
    ASSERT_TRUE(conn.read_until_closed(std::chrono::seconds(5)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "closed at once, not after the delay";
    EXPECT_EQ(conn.received().size(), answered) << "no answer after the restart";
    EXPECT_EQ(marked(), c.marked);
    if (c.process) {
        Json log = sim.control("GET", "/requests?endpoint=/api/mark_signal_processed")["requests"];
        ASSERT_EQ(log.size(), 1u);
        EXPECT_TRUE(log[0]["status"].is_null());
    }
    // The data is kept and the server answers new connections.
    EXPECT_EQ(sim.control("GET", "/clients")["clients"].size(), 1u);
    Http again = pending();
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.json()["count"], c.marked ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(EveryConnection, SimServerRestart,
                         ::testing::Values(RestartCase{"idle_keep_alive", std::nullopt, false},
                                           RestartCase{"waiting_after_its_work", true, true},
                                           RestartCase{"waiting_before_its_work", false, false}),
                         [](const ::testing::TestParamInfo<RestartCase>& info) { return info.param.name; });

TEST_F(SimServerFaults, RestartCanForgetTheDataAndRefusesUnknownKeys) {
    RawConnection idle(sim.port());
    idle.send_get("/api/get_pending_signals/" + ct);
    ASSERT_TRUE(idle.read_until("\"count\"", std::chrono::seconds(5)));

    auto client = sim.client();
    auto refused = client.Post("/_control/restart", dump(Json{{"reboot", true}}), "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_FALSE(idle.read_until_closed(std::chrono::milliseconds(200))) << "a refused restart closes nothing";

    sim.control("POST", "/restart", Json{{"reset", true}});
    EXPECT_TRUE(idle.read_until_closed(std::chrono::seconds(5)));
    EXPECT_TRUE(sim.control("GET", "/clients")["clients"].empty());
    EXPECT_TRUE(sim.control("GET", "/signals")["signals"].empty());
}

struct CompressionCase {
    const char* name;
    bool compression;       // the setting
    std::string accepts;    // Accept-Encoding of the request; empty: none sent
    std::string encoding;   // Content-Encoding of the answer; empty: none
};

class SimServerCompression : public OneSignal<::testing::TestWithParam<CompressionCase>> {};

TEST_P(SimServerCompression, FollowsTheRequestUnlessSwitchedOff) {
    const CompressionCase& c = GetParam();
    Json settings = sim.control("PUT", "/settings", Json{{"compression", c.compression}})["settings"];
    EXPECT_EQ(settings["compression"], c.compression);
    RawConnection conn(sim.port());
    conn.send_get("/api/get_pending_signals/" + ct,
                  (c.accepts.empty() ? std::string() : "Accept-Encoding: " + c.accepts + "\r\n") + "Connection: close\r\n");
    ASSERT_TRUE(conn.read_until_closed(std::chrono::seconds(5)));
    EXPECT_EQ(conn.header("Content-Encoding"), c.encoding) << conn.received();
    if (c.encoding.empty()) {
        EXPECT_EQ(parse_json(conn.body()).value_or(Json())["count"], 1) << conn.body();
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryRequest, SimServerCompression,
    ::testing::Values(CompressionCase{"on_gzip_asked", true, "gzip", "gzip"},
                      CompressionCase{"on_nothing_asked", true, "", ""},
                      CompressionCase{"off_gzip_asked", false, "gzip", ""},
                      CompressionCase{"off_everything_asked", false, "gzip, deflate, br", ""}),
    [](const ::testing::TestParamInfo<CompressionCase>& info) { return info.param.name; });

TEST(SimServerCompressionSetting, AScenarioCanSwitchItOff) {
    SimServerProcess sim;
    sim.control("POST", "/scenario", Json{{"settings", {{"compression", false}}}});
    EXPECT_EQ(sim.control("GET", "/settings")["settings"]["compression"], false);
    auto client = sim.client();
    auto bad = client.Put("/_control/settings", dump(Json{{"compression", "no"}}), "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
}

}  // namespace
}  // namespace tandrel::sim::testing
