// The signal server failing at every step of a session in turn. Each case breaks one endpoint
// (an error status, a garbled answer, a dropped connection or a slow answer) while a buy and a
// sell of AAPL go through: the client runs on, reports and retries only as it should, never sends
// an order twice, and still stops in order on Ctrl+C.
#include "e2e_support.h"

namespace tandrel::e2e {
namespace {

struct FaultCase {
    std::string name;
    Json fault;
    bool before_client = false;  // armed before the client starts (start-up endpoints)
    bool buy_marked = true;      // whether the buy's mark reaches the server
};

std::ostream& operator<<(std::ostream& os, const FaultCase& c) { return os << c.name; }

Json timeline_for(const FaultCase& c) {
    Json buy_expect = Json::parse(R"({"orders": [{"action": "BUY", "type": "MKT", "quantity": 26}],
        "report": {"success": true, "action": "BUY", "quantity": 26}, "reports": 1, "notice": "trade_open"})");
    buy_expect["marked"] = c.buy_marked;
    Json timeline = Json::array();
    timeline.push_back(Json{{"at", 0},
                            {"label", "buy"},
                            {"signal", {{"id", 301}, {"action", "BUY"}, {"symbol", "AAPL"}, {"capital_pct", 0.05},
                                        {"current_price", 190.0}}},
                            {"expect", buy_expect}});
    timeline.push_back(Json{{"at", 0},
                            {"label", "sell"},
                            {"signal", {{"id", 302}, {"action", "SELL"}, {"symbol", "AAPL"}, {"current_price", 190.0}}},
                            {"expect", Json::parse(R"({"orders": [{"action": "SELL", "type": "MKT", "quantity": 26}],
                                "report": {"success": true, "action": "SELL", "quantity": 26}, "reports": 1,
                                "marked": true, "notice": "close_reason_auto_close"})")}});
    return timeline;
}

std::size_t calls_for(const tools::SessionReadback& r, const std::string& endpoint, long long id) {
    std::size_t n = 0;
    for (const auto* c : r.calls_to(endpoint))
        n += c->body.is_object() && c->body.value("signal_id", 0LL) == id ? 1 : 0;
    return n;
}

class ServerFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ServerFault, TheClientRunsOnAndNeverSendsAnOrderTwice) {
    const FaultCase& c = GetParam();
    tools::TradingSession session(options_for(scenario_with(timeline_for(c), Json{{"positions", Json::object()}}), "fault-" + c.name));
    KeepOnFailure keep(session);
    ASSERT_NO_THROW(session.start_simulators());
    const tools::JsonHttp& server = session.server().control();
    if (c.before_client) server.post_ok("/faults", c.fault);
    ASSERT_NO_THROW(session.start_client());
    ASSERT_NO_THROW(session.wait_for_token(Millis(90000)));
    ASSERT_NO_THROW(session.wait_for_first_poll(Millis(120000)));
    if (!c.before_client) server.post_ok("/faults", c.fault);
    EXPECT_TRUE(session.play(Millis(60000))) << "the signals did not come to their end";
    ASSERT_TRUE(session.client().running()) << "the client ended during the session";

    const tools::SessionReadback r = session.read_back();
    std::cout << tools::render_summary(session.scenario(), r);
    expect_session_as_planned(session.scenario(), r);
    // The fault really happened.
    bool hit = false;
    for (const auto& call : r.calls) hit = hit || call.faulted;
    EXPECT_TRUE(hit) << "the fault was never applied";
    // One order per signal, and reports, marks and notices are sent once, never retried.
    EXPECT_EQ(r.orders_for("AAPL").size(), 2u);
    for (long long id : {301LL, 302LL}) {
        EXPECT_EQ(calls_for(r, "/api/report_execution", id), 1u) << "signal " << id;
        EXPECT_EQ(calls_for(r, "/api/mark_signal_processed", id), 1u) << "signal " << id;
        ASSERT_TRUE(r.signals.count(id));
        EXPECT_EQ(r.signals.at(id).notices.size(), 1u) << "signal " << id;
    }
    if (!c.buy_marked) {
        // The server still offers the buy; the client skipped it from its own cache.
        EXPECT_NE(session.client().output(tools::Stream::err).find("[SKIP] Senal 301 ya procesada (cache local)"),
                  std::string::npos);
    }
    expect_orderly_shutdown(session);
}

Json fault(const std::string& endpoint, const std::string& kind, Json extra = Json::object()) {
    Json f = Json{{"endpoint", endpoint}, {"kind", kind}};
    for (auto it = extra.begin(); it != extra.end(); ++it) f[it.key()] = it.value();
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, ServerFault,
    ::testing::Values(
        FaultCase{"session_start_refused", fault("/api/session/start", "status", {{"status", 500}}), true},
        FaultCase{"recovery_data_refused", fault("/api/signal_recovery_data", "status", {{"status", 500}}), true},
        FaultCase{"fetch_refused_twice", fault("/api/get_pending_signals", "status", {{"status", 500}, {"times", 2}})},
        FaultCase{"fetch_garbled", fault("/api/get_pending_signals", "malformed", {{"times", 2}})},
        FaultCase{"report_refused", fault("/api/report_execution", "status", {{"status", 500}, {"times", 1}})},
        FaultCase{"report_dropped", fault("/api/report_execution", "drop", {{"times", 1}, {"partial", true}})},
        FaultCase{"notice_refused", fault("/api/notify_client", "status", {{"status", 502}})},
        FaultCase{"mark_refused", fault("/api/mark_signal_processed", "status", {{"status", 500}, {"times", 1}}), false,
                  false},
        FaultCase{"mark_too_slow", fault("/api/mark_signal_processed", "delay", {{"delay_ms", 7000}, {"times", 1}})},
        FaultCase{"balance_refused", fault("/api/update_balance", "status", {{"status", 500}})},
        FaultCase{"sync_refused", fault("/api/sync_positions", "status", {{"status", 500}})},
        FaultCase{"heartbeat_refused", fault("/api/heartbeat", "status", {{"status", 500}}), true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// A refused registration ends the start before anything connects, with status 0.
TEST(ServerFaultAtStart, ARefusedRegistrationEndsTheStartBeforeTheBrokerConnects) {
    tools::TradingSession session(options_for(scenario_with(Json::array()), "fault-registration"));
    KeepOnFailure keep(session);
    ASSERT_NO_THROW(session.start_simulators());
    session.server().control().post_ok("/faults", fault("/api/register_client", "status", {{"status", 500}}));
    ASSERT_NO_THROW(session.start_client());
    const auto status = session.client().wait_exit(Millis(60000));
    ASSERT_TRUE(status.has_value()) << "the client did not end";
    EXPECT_EQ(*status, 0);
    const auto lines = nonempty_lines(session.client().output());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[ERROR] Failed to register with server");
    EXPECT_TRUE(session.tws().control().get_ok("/connections").empty()) << "the client reached TWS";
    EXPECT_TRUE(session.tws().control().get_ok("/orders").empty());
}

}  // namespace
}  // namespace tandrel::e2e
