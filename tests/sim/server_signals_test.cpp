// Pending signals per token, the mark rule, release times, recovery data and the legacy path.
#include "server_test_support.h"

namespace tandrel::sim::testing {
namespace {

class SimServerSignals : public ::testing::Test {
protected:
    void SetUp() override { ct = register_full(sim, "M1"); }

    std::vector<Json> ids(const std::string& token) {
        Http r = sim.get("/api/get_pending_signals/" + token);
        EXPECT_EQ(r.status, 200);
        std::vector<Json> out;
        const Json answer = r.json();
        for (const Json& s : answer["signals"]) out.push_back(s.is_object() ? s.value("id", Json(nullptr)) : s);
        return out;
    }
    Http mark(const std::string& token, const Json& id) {
        return sim.post("/api/mark_signal_processed/" + token, Json{{"signal_id", id}});
    }
    void enqueue(const std::string& token, const Json& signals, double release_after = 0) {
        sim.control("POST", "/signals",
                    Json{{"token", token}, {"signals", signals}, {"release_after_seconds", release_after}});
    }

    SimServerProcess sim;
    std::string ct;
};

TEST_F(SimServerSignals, MarkedSignalIsNoLongerOfferedToThatToken) {
    enqueue("M1", Json::array({Json{{"id", 11}, {"action", "BUY"}, {"symbol", "AAPL"}},
                               Json{{"id", 12}, {"action", "SELL"}, {"symbol", "MSFT"}}}));
    EXPECT_EQ(ids(ct), (std::vector<Json>{11, 12}));
    Http r = mark(ct, 11);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["already_marked"], false);
    EXPECT_EQ(ids(ct), (std::vector<Json>{12}));
    // Marks are per polling token: the master token still sees both.
    EXPECT_EQ(ids("M1"), (std::vector<Json>{11, 12}));
    // Marking again is harmless and says so.
    EXPECT_EQ(mark(ct, 11).json()["already_marked"], true);
    // The connection token of the same account after a new registration keeps its marks.
    EXPECT_EQ(register_full(sim, "M1"), ct);
    EXPECT_EQ(ids(ct), (std::vector<Json>{12}));
    Json marks = sim.control("GET", "/marks")["marks"];
    EXPECT_EQ(marks[ct], Json::array({11}));
    EXPECT_TRUE(sim.violations().empty()) << sim.violations().dump(2);
}

TEST_F(SimServerSignals, SignalsQueuedForAConnectionTokenReachOnlyIt) {
    const std::string other_ct = register_full(sim, "M1", "DU7777777");
    enqueue(ct, Json::array({Json{{"id", 1}, {"action", "BUY"}}}));
    enqueue("M1", Json::array({Json{{"id", 2}, {"action", "BUY"}}}));
    EXPECT_EQ(ids(ct), (std::vector<Json>{1, 2}));
    EXPECT_EQ(ids(other_ct), (std::vector<Json>{2}));
    EXPECT_EQ(ids("M1"), (std::vector<Json>{2}));
}

TEST_F(SimServerSignals, MalformedSignalsAreOfferedAsQueuedAndCannotBeMarkedAway) {
    enqueue("M1", Json::array({"not an object", Json{{"action", "BUY"}}, Json{{"id", "7"}, {"action", "BUY"}},
                               Json{{"id", 8}, {"action", "BUY"}}}));
    Http r = sim.get("/api/get_pending_signals/" + ct);
    ASSERT_EQ(r.json()["signals"].size(), 4u);
    EXPECT_EQ(r.json()["signals"][0], "not an object");
    EXPECT_EQ(mark(ct, 8).status, 200);
    EXPECT_EQ(sim.get("/api/get_pending_signals/" + ct).json()["signals"].size(), 3u);
    // A text id is not an integer: the mark is refused.
    EXPECT_EQ(mark(ct, "7").status, 400);
}

TEST_F(SimServerSignals, MarkingAnIdNeverQueuedIsFlagged) {
    EXPECT_EQ(mark(ct, 999).status, 200);
    Json v = sim.violations("?kind=unknown_signal");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]["severity"], "warning");
}

TEST_F(SimServerSignals, ReleaseTimeHoldsASignalBackUntilTheClockReachesIt) {
    enqueue("M1", Json::array({Json{{"id", 5}, {"action", "BUY"}}}), 30);
    EXPECT_TRUE(ids(ct).empty());
    sim.control("POST", "/time/advance", Json{{"seconds", 29}});
    EXPECT_TRUE(ids(ct).empty());
    sim.control("POST", "/time/advance", Json{{"seconds", 2}});
    EXPECT_EQ(ids(ct), (std::vector<Json>{5}));
}

TEST_F(SimServerSignals, RecoveryDataComesFromTheSessionAndUnmarkedOpeningSignals) {
    Http empty = sim.get("/api/signal_recovery_data?token=" + ct);
    EXPECT_TRUE(empty.json()["session_start_balance"].is_null());
    EXPECT_TRUE(empty.json()["active_buy_signals"].empty());

    sim.post("/api/session/start", Json{{"token", "M1"}, {"balance", 25000.0}}, "M1");
    enqueue("M1", Json::array({Json{{"id", 1}, {"action", "buy"}, {"symbol", "AAPL"}, {"current_price", 190.5},
                                    {"extra_data", {{"capital_pct", 0.03}}}},
                               Json{{"id", 2}, {"action", "SHORT"}, {"symbol", "TSLA"}, {"price", 250.0},
                                    {"capital_pct", 0.02}},
                               Json{{"id", 3}, {"action", "SELL"}, {"symbol", "MSFT"}}}));
    mark(ct, 2);
    Json data = sim.get("/api/signal_recovery_data?token=" + ct).json();
    EXPECT_EQ(data["session_start_balance"], 25000.0);
    ASSERT_EQ(data["active_buy_signals"].size(), 1u);
    EXPECT_EQ(data["active_buy_signals"][0],
              (Json{{"id", 1}, {"symbol", "AAPL"}, {"action", "buy"}, {"entry_price", 190.5}, {"capital_pct", 0.03}}));

    // Set data replaces the derived keys, any JSON allowed.
    sim.control("PUT", "/recovery_data", Json{{"token", "M1"}, {"active_buy_signals", "garbage"}});
    data = sim.get("/api/signal_recovery_data?token=" + ct).json();
    EXPECT_EQ(data["active_buy_signals"], "garbage");
    EXPECT_EQ(data["session_start_balance"], 25000.0);
    sim.control("DELETE", "/recovery_data?token=M1");
    EXPECT_EQ(sim.get("/api/signal_recovery_data?token=" + ct).json()["active_buy_signals"].size(), 1u);
}

TEST_F(SimServerSignals, LegacyLatestSignalHonoursPauseAndMarks) {
    auto latest = [&] { return sim.get("/api/get_latest_signal", "M1").json(); };
    EXPECT_TRUE(latest()["signal"].is_null());
    sim.control("POST", "/latest_signal",
                Json{{"token", "M1"}, {"signal", {{"id", 40}, {"action_type", "BUY"}, {"symbol", "AAPL"}}}});
    sim.control("POST", "/latest_signal",
                Json{{"token", "M1"}, {"signal", {{"id", 41}, {"action_type", "SELL"}, {"symbol", "AAPL"}}}});
    EXPECT_EQ(latest()["signal"]["id"], 41);
    EXPECT_EQ(latest()["trading_paused"], false);
    // Legacy signals are not in the pending list.
    EXPECT_TRUE(ids("M1").empty());

    sim.control("POST", "/trading_paused", Json{{"token", "M1"}, {"paused", true}});
    EXPECT_EQ(latest()["trading_paused"], true);
    EXPECT_TRUE(latest()["signal"].is_null());
    sim.control("POST", "/trading_paused", Json{{"token", "M1"}, {"paused", false}});

    mark("M1", 41);
    EXPECT_TRUE(latest()["signal"].is_null());
}

TEST_F(SimServerSignals, LegacyReportsAreKeptAndChecked) {
    Json report{{"token", "M1"},        {"signal_id", 41},  {"symbol", "AAPL"},
                {"action", "BUY"},      {"quantity", 10},   {"executed", true},
                {"execution_price", 190.1}, {"order_id", 1234}, {"timestamp", "2026-12-18T09:00:00Z"},
                {"error", nullptr}};
    EXPECT_EQ(sim.post("/api/report_trade", report, "M1").status, 200);
    report["executed"] = false;  // a failure without its message
    EXPECT_EQ(sim.post("/api/report_trade", report, "M1").status, 200);
    EXPECT_EQ(sim.violations("?kind=mismatch").size(), 1u);
    Json records = sim.control("GET", "/records/trades")["records"];
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["body"]["order_id"], 1234);
}

}  // namespace
}  // namespace tandrel::sim::testing
