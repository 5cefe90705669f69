// Client notices: the suppression window per notification type, the relayed Telegram
// messages, the checks of the notice form, and the daily summary.
#include "server_test_support.h"

namespace tandrel::sim::testing {
namespace {

class SimServerNotices : public ::testing::Test {
protected:
    void SetUp() override {
        sim.control("POST", "/clients", Json{{"token", "M1"}, {"telegram_chat_id", "5551234"}});
        ct = register_full(sim, "M1");
    }
    // A shell notice (bearer, master token) or a poller notice (connection token, no bearer).
    Json notify(const std::string& type, std::optional<int> minutes, bool from_shell) {
        Json body{{"token", from_shell ? std::string("M1") : ct},
                  {"message", "<b>" + type + "</b>"},
                  {"notification_type", type},
                  {"suppress_if_recent", minutes.has_value()}};
        if (minutes) body["suppress_minutes"] = *minutes;
        Http r = sim.post("/api/notify_client", body,
                          from_shell ? std::optional<std::string>("M1") : std::nullopt);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    }
    void advance_minutes(double m) { sim.control("POST", "/time/advance", Json{{"seconds", m * 60}}); }

    SimServerProcess sim;
    std::string ct;
};

TEST_F(SimServerNotices, RepeatWithinTheWindowIsSuppressedAndAfterItSentAgain) {
    EXPECT_EQ(notify("risk_circuit_breaker", 60, true)["status"], "sent");
    advance_minutes(10);
    Json second = notify("risk_circuit_breaker", 60, true);
    EXPECT_EQ(second["status"], "suppressed");
    EXPECT_NEAR(second["minutes_since_last"].get<double>(), 10.0, 0.2);
    // Another kind has its own window.
    EXPECT_EQ(notify("risk_drawdown_limit", 120, true)["status"], "sent");
    advance_minutes(50.5);
    EXPECT_EQ(notify("risk_circuit_breaker", 60, true)["status"], "sent");
    // Without suppress_if_recent nothing is suppressed.
    EXPECT_EQ(notify("trade_open", std::nullopt, false)["status"], "sent");
    EXPECT_EQ(notify("trade_open", std::nullopt, false)["status"], "sent");

    Json messages = sim.control("GET", "/telegram")["messages"];
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[0]["chat_id"], "5551234");
    EXPECT_EQ(messages[0]["text"], "<b>risk_circuit_breaker</b>");
    Json notices = sim.control("GET", "/notices?status=suppressed")["notices"];
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]["notification_type"], "risk_circuit_breaker");
    EXPECT_TRUE(sim.violations().empty()) << sim.violations().dump(2);
}

TEST_F(SimServerNotices, SuppressedNoticesDoNotMoveTheWindow) {
    EXPECT_EQ(notify("market_lateral", 60, false)["status"], "sent");
    advance_minutes(40);
    EXPECT_EQ(notify("market_lateral", 60, false)["status"], "suppressed");
    advance_minutes(25);  // 65 minutes after the one that went out
    EXPECT_EQ(notify("market_lateral", 60, false)["status"], "sent");
}

TEST_F(SimServerNotices, ClientWithoutTelegramIsSkipped) {
    sim.control("POST", "/clients", Json{{"token", "M1"}, {"linked", false}});
    Json r = notify("trade_open", std::nullopt, false);
    EXPECT_EQ(r["status"], "skipped");
    EXPECT_EQ(r["reason"], "sin Telegram");
    EXPECT_TRUE(sim.control("GET", "/telegram")["messages"].empty());
    EXPECT_EQ(sim.control("GET", "/notices")["notices"].size(), 1u);
}

TEST_F(SimServerNotices, WrongNoticeFormsAreFlagged) {
    struct Case {
        const char* type;
        std::optional<int> minutes;
        bool from_shell;
        const char* kind;  // expected violation kind
    };
    const Case cases[] = {
        {"market_lateral", std::nullopt, false, "mismatch"},
        {"broker_price_veto", 60, false, "mismatch"},
        {"risk_circuit_breaker", 60, false, "missing_bearer"},
        {"trade_open", std::nullopt, true, "unexpected_bearer"},
        {"close_reason_TIER_2", std::nullopt, false, "unknown_value"},
        {"something_else", std::nullopt, false, "unknown_value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const long long since = sim.control("GET", "/violations")["next"];
        notify(c.type, c.minutes, c.from_shell);
        Json v = sim.violations("?since=" + std::to_string(since));
        ASSERT_EQ(v.size(), 1u) << v.dump(2);
        EXPECT_EQ(v[0]["kind"], c.kind);
        EXPECT_EQ(v[0]["severity"], "warning");
    }
    // suppress_minutes without suppress_if_recent true
    Json body{{"token", ct}, {"message", "m"}, {"notification_type", "trade_open"}, {"suppress_if_recent", false},
              {"suppress_minutes", 5}};
    EXPECT_EQ(sim.post("/api/notify_client", body).status, 200);
    EXPECT_FALSE(sim.violations("?kind=unexpected_key").empty());
}

TEST_F(SimServerNotices, DailySummaryIsSentOncePerDayWithTheDaysTrades) {
    Json report{{"token", ct},         {"signal_id", 1},      {"success", true},     {"symbol", "AAPL"},
                {"action", "BUY"},     {"quantity", 10},      {"execution_price", 190.0},
                {"failure_reason", nullptr}, {"commission", 0.0}, {"slippage", 0.01}, {"stop_loss_price", nullptr},
                {"take_profit_price", nullptr}, {"broker_type", "IBKR"}, {"close_source", "bot"},
                {"ibkr_exec_id", nullptr}, {"sell_percentage", nullptr}, {"kelly_fraction", 0.1},
                {"timestamp", "2026-12-18T15:00:00Z"}};
    ASSERT_EQ(sim.post("/api/report_execution", report).status, 200);
    report["success"] = false;
    report["failure_reason"] = "No hay posicion";
    ASSERT_EQ(sim.post("/api/report_execution", report).status, 200);
    sim.post("/api/update_balance", Json{{"token", ct}, {"current_balance", 1000.0}, {"daily_realized_pnl", 42.126}});

    Http first = sim.post("/api/telegram/send_daily_summary", Json{{"token", "M1"}}, "M1");
    EXPECT_EQ(first.json()["status"], "sent");
    EXPECT_EQ(first.json()["trades"], 1);
    EXPECT_EQ(first.json()["pnl"], 42.13);
    EXPECT_EQ(sim.post("/api/telegram/send_daily_summary", Json{{"token", "M1"}}, "M1").json()["status"], "suppressed");
    EXPECT_EQ(sim.control("GET", "/telegram?type=daily_summary")["messages"].size(), 1u);

    sim.control("POST", "/clients", Json{{"token", "M1"}, {"linked", false}});
    sim.control("POST", "/time/advance", Json{{"seconds", 86400}});
    Http skipped = sim.post("/api/telegram/send_daily_summary", Json{{"token", "M1"}}, "M1");
    EXPECT_EQ(skipped.json()["status"], "skipped");
    EXPECT_EQ(skipped.json()["reason"], "sin Telegram");
}

TEST_F(SimServerNotices, SessionEndVerifiesThePnlAgainstTheSessionStart) {
    sim.post("/api/session/start", Json{{"token", "M1"}, {"balance", 10000.0}}, "M1");
    Http end = sim.post("/api/session/end", Json{{"token", "M1"}, {"balance", 10123.456}}, "M1");
    EXPECT_EQ(end.status, 200);
    EXPECT_DOUBLE_EQ(end.json()["verified_pnl"].get<double>(), 123.46);
    Json risk{{"token", "M1"}, {"event_type", "CIRCUIT_BREAKER"}, {"details", {{"daily_pnl_pct", -2.1}}},
              {"signal_id", nullptr}};
    sim.post("/api/risk_event", risk, "M1");
    Json second = sim.post("/api/risk_event", risk, "M1").json();
    EXPECT_EQ(second["events_today"], 2);
    EXPECT_EQ(second["total_events"], 2);
}

}  // namespace
}  // namespace tandrel::sim::testing
