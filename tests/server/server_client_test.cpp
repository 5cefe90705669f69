// The signal server's client without a server: each endpoint's request as sent (URL, body in
// its key order, time-out, bearer), the one success rule, and how answers are read.
#include "server/server_client.h"

#include <functional>

#include <gtest/gtest.h>

namespace tandrel::server {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Records the one request and answers with a canned response.
class RecordingHttp : public platform::HttpClient {
public:
    platform::HttpResponse get(const std::string& url, const platform::HttpRequest& request) override {
        record("GET", url, nullptr, request);
        return response;
    }
    platform::HttpResponse post_json(const std::string& url, const ordered_json& body,
                                     const platform::HttpRequest& request) override {
        record("POST", url, &body, request);
        return response;
    }

    platform::HttpResponse response = answer(200, "{}");
    std::string method;
    std::string url;
    std::string body;  // "" for a GET
    long long timeout_ms = 0;
    std::optional<std::string> bearer;

    static platform::HttpResponse answer(long status, std::string body) {
        platform::HttpResponse r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }

private:
    void record(const char* m, const std::string& u, const ordered_json* b, const platform::HttpRequest& request) {
        method = m;
        url = u;
        body = b ? b->dump() : "";
        timeout_ms = request.timeout.count();
        bearer = request.bearer;
    }
};

constexpr const char* kBase = "http://srv:5000/";

// --- requests ---------------------------------------------------------------------------------

struct RequestCase {
    const char* name;
    std::function<Reply(ServerClient&)> call;
    const char* method;
    const char* url;
    const char* body;
    int timeout_s;
    std::optional<std::string> bearer;
};

std::vector<RequestCase> request_cases() {
    FullRegistration full{"M1", "host", "Linux", std::nullopt, "UNKNOWN", "unknown", "1.0", "T", "paper", std::nullopt};
    FullRegistration full_ibkr{"M1", "host", "Linux", "ibkr", "IBKR", "DU1", "1.0", "T", "paper", "DU1"};
    Heartbeat beat{"M1", "ibkr", "PAPER", "1.0", "T", {{"AAPL", 2, 10, 11, 2, "ibkr"}},
                   std::vector<std::pair<std::string, std::string>>{{"ibkr", "PAPER"}}, "DU1"};
    ExecutionReport report;
    report.token = "C1";
    report.signal_id = 7;
    report.success = true;
    report.symbol = "AAPL";
    report.action = "BUY";
    report.quantity = 3;
    report.execution_price = 10.5;
    report.broker_type = "IBKR";
    report.close_source = "bot";
    report.kelly_fraction = 0.25;
    report.timestamp = "T";
    BalanceUpdate multi_balance{"C1", 100, ordered_json::array({{{"broker", "IBKR"}}}), 1.5,
                                std::vector<std::pair<std::string, double>>{{"ibkr", 1.5}}};
    PositionSync poller_sync{"C1", {{"AAPL", -2, 10, 9, 2}}, "IBKR", "IBKR:DU1", "PAPER", false};
    PositionSync startup_sync{"M1", {}, "IBKR", std::nullopt, "LIVE", std::nullopt};
    return {
        {"full registration, no broker",
         [=](ServerClient& s) { return s.register_client(full); }, "POST", "http://srv:5000/api/register_client",
         R"({"token":"M1","hostname":"host","platform":"Linux","broker":null,"broker_type":"UNKNOWN","broker_account_id":"unknown","version":"1.0","timestamp":"T","account_mode":"paper"})",
         10, "M1"},
        {"full registration with the account id",
         [=](ServerClient& s) { return s.register_client(full_ibkr); }, "POST", "http://srv:5000/api/register_client",
         R"({"token":"M1","hostname":"host","platform":"Linux","broker":"ibkr","broker_type":"IBKR","broker_account_id":"DU1","version":"1.0","timestamp":"T","account_mode":"paper","ibkr_id":"DU1"})",
         10, "M1"},
        {"automatic registration",
         [](ServerClient& s) { return s.register_client(AutomaticRegistration{"M1", "host", "Linux", "unknown", "1.0", "T", {}}); },
         "POST", "http://srv:5000/api/register_client",
         R"({"token":"M1","hostname":"host","platform":"Linux","broker":"unknown","version":"1.0","timestamp":"T"})", 10,
         "M1"},
        {"initial registration",
         [](ServerClient& s) { return s.register_client(InitialRegistration{"M1", "host", "Linux", "1.0", "T", "paper"}); },
         "POST", "http://srv:5000/api/register_client",
         R"({"token":"M1","hostname":"host","platform":"Linux","version":"1.0","timestamp":"T","account_mode":"paper"})",
         10, "M1"},
        {"token check with a chat id",
         [](ServerClient& s) { return s.verify_token_exists(TokenCheck{"M 1", "-100 5"}); }, "GET",
         "http://srv:5000/api/verify_token_exists/M%201?chat_id=-100%205", "", 5, std::nullopt},
        {"token check without chat id",
         [](ServerClient& s) { return s.verify_token_exists(TokenCheck{"M1", ""}); }, "GET",
         "http://srv:5000/api/verify_token_exists/M1", "", 5, std::nullopt},
        {"heartbeat", [=](ServerClient& s) { return s.heartbeat(beat); }, "POST", "http://srv:5000/api/heartbeat",
         R"({"token":"M1","broker":"ibkr","trading_mode":"PAPER","version":"1.0","timestamp":"T","positions":[{"symbol":"AAPL","quantity":2.0,"entry_price":10.0,"current_price":11.0,"unrealized_pnl":2.0,"broker":"ibkr"}],"broker_symbols":["AAPL"],"broker_modes":{"ibkr":"PAPER"},"ibkr_id":"DU1"})",
         5, "M1"},
        {"session start", [](ServerClient& s) { return s.session_start(SessionEvent{"M1", 100.5}); }, "POST",
         "http://srv:5000/api/session/start", R"({"token":"M1","balance":100.5})", 10, "M1"},
        {"session end", [](ServerClient& s) { return s.session_end(SessionEvent{"M1", 0}); }, "POST",
         "http://srv:5000/api/session/end", R"({"token":"M1","balance":0.0})", 10, "M1"},
        {"risk event with signal id",
         [](ServerClient& s) { return s.risk_event(RiskEvent{"M1", "CIRCUIT_BREAKER", json{{"b", 1}, {"a", 2}}, 42}); }, "POST",
         "http://srv:5000/api/risk_event",
         R"({"token":"M1","event_type":"CIRCUIT_BREAKER","details":{"a":2,"b":1},"signal_id":42})", 10, "M1"},
        {"risk event without signal id",
         [](ServerClient& s) { return s.risk_event(RiskEvent{"M1", "MAX_EXPOSURE", json::object(), std::nullopt}); }, "POST",
         "http://srv:5000/api/risk_event", R"({"token":"M1","event_type":"MAX_EXPOSURE","details":{},"signal_id":null})",
         10, "M1"},
        {"daily summary", [](ServerClient& s) { return s.send_daily_summary(DailySummaryRequest{"M1"}); }, "POST",
         "http://srv:5000/api/telegram/send_daily_summary", R"({"token":"M1"})", 15, "M1"},
        {"terms acceptance",
         [](ServerClient& s) {
             return s.disclaimer_acceptance(DisclaimerAcceptance{"M1", "15.0", "T", nullptr, ordered_json::object()});
         },
         "POST", "http://srv:5000/api/disclaimer_acceptance",
         R"({"token":"M1","disclaimer_version":"15.0","accepted_at":"T","ip_address":null,"system_info":{}})", 10,
         "M1"},
        {"terms acceptance without token: no bearer",
         [](ServerClient& s) {
             return s.disclaimer_acceptance(DisclaimerAcceptance{"", "15.0", nullptr, nullptr, ordered_json::object()});
         },
         "POST", "http://srv:5000/api/disclaimer_acceptance",
         R"({"token":"","disclaimer_version":"15.0","accepted_at":null,"ip_address":null,"system_info":{}})", 10,
         std::nullopt},
        {"pending signals", [](ServerClient& s) { return s.get_pending_signals("C/1"); }, "GET",
         "http://srv:5000/api/get_pending_signals/C%2F1", "", 10, std::nullopt},
        {"mark processed", [](ServerClient& s) { return s.mark_signal_processed("C1", 9); }, "POST",
         "http://srv:5000/api/mark_signal_processed/C1", R"({"signal_id":9})", 5, std::nullopt},
        {"recovery data", [](ServerClient& s) { return s.signal_recovery_data("C1"); }, "GET",
         "http://srv:5000/api/signal_recovery_data?token=C1", "", 10, std::nullopt},
        {"execution report", [=](ServerClient& s) { return s.report_execution(report); }, "POST",
         "http://srv:5000/api/report_execution",
         R"({"token":"C1","signal_id":7,"success":true,"symbol":"AAPL","action":"BUY","quantity":3.0,"execution_price":10.5,"failure_reason":null,"commission":0.0,"slippage":0.0,"stop_loss_price":null,"take_profit_price":null,"broker_type":"IBKR","close_source":"bot","ibkr_exec_id":null,"sell_percentage":null,"kelly_fraction":0.25,"timestamp":"T"})",
         10, std::nullopt},
        {"poller notice, not suppressed",
         [](ServerClient& s) { return s.notify_client(ClientNotice{"C1", "hi", "trade_open", false, 60}, NoticeBearer::none); },
         "POST", "http://srv:5000/api/notify_client",
         R"({"token":"C1","message":"hi","notification_type":"trade_open","suppress_if_recent":false})", 10,
         std::nullopt},
        {"shell notice, suppressed, with bearer",
         [](ServerClient& s) {
             return s.notify_client(ClientNotice{"M1", "hi", "market_status_closed", true, 60}, NoticeBearer::token);
         },
         "POST", "http://srv:5000/api/notify_client",
         R"({"token":"M1","message":"hi","notification_type":"market_status_closed","suppress_if_recent":true,"suppress_minutes":60})",
         10, "M1"},
        {"balance, balance only", [](ServerClient& s) { return s.update_balance(BalanceUpdate{"C1", 100, {}, {}, {}}); },
         "POST", "http://srv:5000/api/update_balance", R"({"token":"C1","current_balance":100.0})", 10, std::nullopt},
        {"balance, multi-broker", [=](ServerClient& s) { return s.update_balance(multi_balance); }, "POST",
         "http://srv:5000/api/update_balance",
         R"({"token":"C1","current_balance":100.0,"brokers_info":[{"broker":"IBKR"}],"daily_realized_pnl":1.5,"daily_realized_pnl_by_broker":{"ibkr":1.5}})",
         10, std::nullopt},
        {"poller sync", [=](ServerClient& s) { return s.sync_positions(poller_sync, SyncForm::poller); }, "POST",
         "http://srv:5000/api/sync_positions",
         R"({"token":"C1","positions":[{"symbol":"AAPL","quantity":-2.0,"entry_price":10.0,"current_price":9.0,"unrealized_pnl":2.0}],"broker":"IBKR","account_key":"IBKR:DU1","account_mode":"PAPER","skip_orphan_close":false})",
         15, std::nullopt},
        {"single adapter's start-up sync",
         [=](ServerClient& s) { return s.sync_positions(startup_sync, SyncForm::single_adapter_startup); }, "POST",
         "http://srv:5000/api/sync_positions", R"({"token":"M1","positions":[],"broker":"IBKR","account_mode":"LIVE"})",
         15, "M1"},
        {"multi-broker start-up sync",
         [=](ServerClient& s) { return s.sync_positions(startup_sync, SyncForm::multi_broker_startup); }, "POST",
         "http://srv:5000/api/sync_positions", R"({"token":"M1","positions":[],"broker":"IBKR","account_mode":"LIVE"})",
         10, std::nullopt},
        {"risk selector open",
         [](ServerClient& s) { return s.rs_event(RsPositionOpened{"C1", "NVDA", "LONG", 100, 5, 95, "T0", 2}); }, "POST",
         "http://srv:5000/api/rs_event",
         R"({"token":"C1","event":"rs_position_open","symbol":"NVDA","direction":"LONG","entry_price":100.0,"quantity":5.0,"stop_loss":95.0,"opened_at":"T0","rs_level":2})",
         5, std::nullopt},
        {"risk selector close",
         [](ServerClient& s) {
             return s.rs_event(RsPositionClosed{"C1", "NVDA", "SHORT", 100, 5, 90, 50.1234, "TRAILING", "T0", "T1", 4});
         },
         "POST", "http://srv:5000/api/rs_event",
         R"({"token":"C1","event":"rs_position_close","symbol":"NVDA","direction":"SHORT","entry_price":100.0,"quantity":5.0,"close_price":90.0,"pnl":50.1234,"close_reason":"TRAILING","opened_at":"T0","closed_at":"T1","rs_level":4})",
         5, std::nullopt},
        {"known positions", [](ServerClient& s) { return s.get_slave_positions("M1"); }, "GET",
         "http://srv:5000/api/get_slave_positions?token=M1", "", 10, std::nullopt},
        {"orphan detected",
         [](ServerClient& s) { return s.orphan_detected(OrphanDetected{"M1", "XOM", 12, "LONG", 101.5, std::nullopt, "IBKR"}); },
         "POST", "http://srv:5000/api/orphan/detected",
         R"({"token":"M1","symbol":"XOM","quantity":12.0,"direction":"LONG","entry_price":101.5,"current_price":null,"broker":"IBKR"})",
         10, std::nullopt},
        {"orphan transfer",
         [](ServerClient& s) { return s.orphan_transfer(OrphanTransfer{"M1", "XOM", 3, std::nullopt, "IBKR", "SHORT", 4}); },
         "POST", "http://srv:5000/api/orphan/transfer",
         R"({"token":"M1","symbol":"XOM","trade_id":3,"signal_id":null,"broker":"IBKR","direction":"SHORT","quantity":4.0})",
         10, std::nullopt},
        {"orphan partial close",
         [](ServerClient& s) {
             return s.orphan_partial_close(OrphanPartialClose{"M1", std::nullopt, "XOM", 2, 5, 99, "SL", -3});
         },
         "POST", "http://srv:5000/api/orphan/partial_close",
         R"({"token":"M1","trade_id":null,"symbol":"XOM","quantity_closed":2.0,"quantity_remaining":5.0,"close_price":99.0,"close_reason":"SL","net_profit":-3.0})",
         10, std::nullopt},
        {"orphan closed", [](ServerClient& s) { return s.orphan_closed(OrphanClosed{"M1", 3, "XOM", 99, "SL", -3}); }, "POST",
         "http://srv:5000/api/orphan/closed",
         R"({"token":"M1","trade_id":3,"symbol":"XOM","close_price":99.0,"close_reason":"SL","net_profit":-3.0})", 10,
         std::nullopt},
    };
}

TEST(ServerClientRequests, EachEndpointSendsItsBodyAsTheTableSays) {
    for (const RequestCase& c : request_cases()) {
        SCOPED_TRACE(c.name);
        RecordingHttp http;
        ServerClient server(http, kBase);
        c.call(server);
        EXPECT_EQ(http.method, c.method);
        EXPECT_EQ(http.url, c.url);
        EXPECT_EQ(http.body, c.body);
        EXPECT_EQ(http.timeout_ms, c.timeout_s * 1000);
        EXPECT_EQ(http.bearer, c.bearer);
    }
}

// --- the success rule -------------------------------------------------------------------------

TEST(ServerClientSuccess, AnyTwoHundredIsSuccessForEveryEndpoint) {
    struct Case {
        long status;
        platform::HttpErrorKind error;
        bool ok;
    };
    const Case cases[] = {
        {200, platform::HttpErrorKind::none, true},      {201, platform::HttpErrorKind::none, true},
        {204, platform::HttpErrorKind::none, true},      {299, platform::HttpErrorKind::none, true},
        {199, platform::HttpErrorKind::none, false},     {300, platform::HttpErrorKind::none, false},
        {404, platform::HttpErrorKind::none, false},     {500, platform::HttpErrorKind::none, false},
        {0, platform::HttpErrorKind::timeout, false},    {0, platform::HttpErrorKind::connection, false},
    };
    for (const Case& c : cases) {
        if (c.error == platform::HttpErrorKind::none) {
            EXPECT_EQ(is_success_status(c.status), c.ok);
        }
        for (const RequestCase& endpoint : request_cases()) {
            SCOPED_TRACE(std::string(endpoint.name) + " / " + std::to_string(c.status));
            RecordingHttp http;
            http.response = RecordingHttp::answer(c.status, "{}");
            http.response.error = c.error;
            ServerClient server(http, kBase);
            EXPECT_EQ(endpoint.call(server).ok(), c.ok);
        }
    }
}

TEST(ServerClientSuccess, FailureTextOfThePollersLogLines) {
    Reply no_answer;
    no_answer.error = platform::HttpErrorKind::connection;
    EXPECT_EQ(failure_text(no_answer), "request failed");
    no_answer.error_message = "Couldn't connect";
    EXPECT_EQ(failure_text(no_answer), "Couldn't connect");
    Reply refused;
    refused.status = 503;
    EXPECT_EQ(failure_text(refused), "HTTP 503");
}

// --- reading answers --------------------------------------------------------------------------

TEST(ServerClientAnswers, RecordReadOnlyFromASuccessfulJsonAnswer) {
    struct Case {
        const char* name;
        long status;
        std::string body;
        bool data;
        long long closed;
    };
    const Case cases[] = {
        {"counts", 200, R"({"created":1,"updated":2,"closed":3})", true, 3},
        {"201 counts as success", 201, R"({"closed":4})", true, 4},
        {"missing keys take 0", 200, R"({})", true, 0},
        {"wrong types take 0", 200, R"({"closed":"3"})", true, 0},
        {"not an object: defaults", 200, R"([1])", true, 0},
        {"empty body: no record", 200, "", false, 0},
        {"garbage: no record", 200, "<html>", false, 0},
        {"too deep: no record", 200, std::string(100, '[') + std::string(100, ']'), false, 0},
        {"error status: no record", 500, R"({"closed":3})", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHttp http;
        http.response = RecordingHttp::answer(c.status, c.body);
        const auto answer = ServerClient(http, kBase).sync_positions(PositionSync{}, SyncForm::poller);
        ASSERT_EQ(answer.data.has_value(), c.data);
        if (answer.data) {
            EXPECT_EQ(answer.data->closed, c.closed);
        }
    }
}

TEST(ServerClientAnswers, EachRecordTakesItsDefaults) {
    RecordingHttp http;
    ServerClient server(http, kBase);
    http.response = RecordingHttp::answer(200, R"({"status":null})");

    const auto registration = server.register_client(InitialRegistration{});
    EXPECT_EQ(registration.data->connection_token, "");
    EXPECT_EQ(registration.data->authorization_code, "");
    EXPECT_TRUE(server.verify_token_exists(TokenCheck{}).data->available);
    EXPECT_EQ(server.session_end(SessionEvent{}).data->verified_pnl, 0.0);
    EXPECT_EQ(server.risk_event(RiskEvent{}).data->events_today, 0);
    const auto summary = server.send_daily_summary(DailySummaryRequest{});
    EXPECT_EQ(summary.data->reason, "sin Telegram");
    EXPECT_EQ(summary.data->trades, 0);
    const auto notice = server.notify_client(ClientNotice{}, NoticeBearer::none);
    EXPECT_EQ(notice.data->status, "");
    EXPECT_EQ(notice.data->minutes_since_last, "?");
    EXPECT_EQ(notice.data->reason, "desconocido");
    EXPECT_TRUE(server.get_pending_signals("C1").data->signals.empty());
    EXPECT_FALSE(server.orphan_detected(OrphanDetected{}).data->trade_id);

    http.response = RecordingHttp::answer(
        202, R"({"status":"authorization_required","authorization_code":12345,"minutes_since_last":7})");
    EXPECT_EQ(server.register_client(InitialRegistration{}).data->authorization_code, "12345");
    EXPECT_EQ(server.notify_client(ClientNotice{}, NoticeBearer::none).data->minutes_since_last, "7");
}

TEST(ServerClientAnswers, PendingSignalsTellAMissingListFromAWrongOne) {
    RecordingHttp http;
    ServerClient server(http, kBase);
    http.response = RecordingHttp::answer(200, R"({"signals":[{"id":1},{"id":2}]})");
    EXPECT_EQ(server.get_pending_signals("C1").data->signals.size(), 2u);
    http.response = RecordingHttp::answer(200, R"({"signals":null})");
    EXPECT_FALSE(server.get_pending_signals("C1").data->not_a_list);
    http.response = RecordingHttp::answer(200, R"({"signals":{"id":1}})");
    const auto wrong = server.get_pending_signals("C1");
    EXPECT_TRUE(wrong.data->not_a_list);
    EXPECT_TRUE(wrong.data->signals.empty());
}

TEST(ServerClientAnswers, RecoveryDataNeedsAnObject) {
    RecordingHttp http;
    ServerClient server(http, kBase);
    http.response = RecordingHttp::answer(200, R"([1])");
    EXPECT_FALSE(server.signal_recovery_data("C1").data);
    http.response = RecordingHttp::answer(200, R"({"session_start_balance":"1000.5","active_buy_signals":[{}]})");
    const auto data = server.signal_recovery_data("C1").data;
    ASSERT_TRUE(data);
    EXPECT_DOUBLE_EQ(data->session_start_balance, 1000.5);
    EXPECT_EQ(data->active_buy_signals.size(), 1u);
}

TEST(ServerClientAnswers, KnownPositionsWithTheirDefaults) {
    RecordingHttp http;
    http.response = RecordingHttp::answer(
        200, R"({"positions":[{"symbol":"XOM","quantity":12,"trade_id":3,"is_orphan":true},{},7],"count":3})");
    const auto known = ServerClient(http, kBase).get_slave_positions("M1");
    ASSERT_EQ(known.data->positions.size(), 2u);
    const SlavePosition& xom = known.data->positions[0];
    EXPECT_EQ(xom.symbol, "XOM");
    EXPECT_EQ(xom.broker, "UNKNOWN");
    EXPECT_EQ(xom.direction, "LONG");
    EXPECT_DOUBLE_EQ(xom.quantity, 12.0);
    EXPECT_EQ(xom.trade_id, 3);
    EXPECT_TRUE(xom.is_orphan);
    EXPECT_FALSE(known.data->positions[1].trade_id);
}

// --- body builders ----------------------------------------------------------------------------

TEST(NotifyClientBody, SuppressMinutesOnlyWithSuppression) {
    EXPECT_EQ(notify_client_body(ClientNotice{"tok", "m", "trade_open", false}).dump(),
              R"({"token":"tok","message":"m","notification_type":"trade_open","suppress_if_recent":false})");
    EXPECT_EQ(notify_client_body(ClientNotice{"tok", "m", "market_lateral", true, 60}).dump(),
              R"({"token":"tok","message":"m","notification_type":"market_lateral","suppress_if_recent":true,"suppress_minutes":60})");
}

}  // namespace
}  // namespace tandrel::server
