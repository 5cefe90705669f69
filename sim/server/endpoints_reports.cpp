// Execution reports, client notices with their suppression window, balances and risk-selector
// events.
#include <chrono>
#include <cmath>
#include <cstring>

#include "server/routes.h"
#include "server/telegram.h"
#include "server/validation.h"

namespace tandrel::sim {

namespace {

struct NoticeKind {
    const char* name;
    bool prefix;       // name is a prefix ("close_reason_")
    bool suppress;     // sent with suppress_if_recent true
    int minutes;       // its suppress_minutes
    bool from_shell;   // sent by the shell, with the bearer header
};

const NoticeKind kNoticeKinds[] = {
    {"market_lateral", false, true, 60, false},
    {"trade_open", false, false, 0, false},
    {"broker_price_veto", false, true, 30, false},
    {"close_reason_", true, false, 0, false},
    {"risk_circuit_breaker", false, true, 60, true},
    {"risk_drawdown_limit", false, true, 120, true},
    {"market_status_", true, true, 60, true},
};

const NoticeKind* notice_kind(const std::string& type) {
    for (const NoticeKind& k : kNoticeKinds) {
        if (k.prefix ? type.rfind(k.name, 0) == 0 && type.size() > std::strlen(k.name) : type == k.name) return &k;
    }
    return nullptr;
}

void check_notice_form(Call& call, const std::string& type, bool suppress, bool has_minutes) {
    const NoticeKind* kind = notice_kind(type);
    if (!kind) {
        call.violation("unknown_value", "notification_type", "unknown notification_type \"" + type + "\"",
                       Severity::warning);
        return;
    }
    if (kind->prefix && type != to_lower(type))
        call.violation("unknown_value", "notification_type",
                       "notification_type \"" + type + "\" should be lower case", Severity::warning);
    if (suppress != kind->suppress)
        call.violation("mismatch", "suppress_if_recent",
                       std::string("\"") + kind->name + "\" notices are sent with suppress_if_recent " +
                           (kind->suppress ? "true" : "false"),
                       Severity::warning);
    if (kind->suppress && suppress && has_minutes) {
        const long long minutes = call.body["suppress_minutes"].get<long long>();
        if (minutes != kind->minutes)
            call.violation("mismatch", "suppress_minutes",
                           std::string("\"") + kind->name + "\" notices use suppress_minutes " +
                               std::to_string(kind->minutes) + ", got " + std::to_string(minutes),
                           Severity::warning);
    }
    if (kind->from_shell && !call.bearer_sent)
        call.violation("missing_bearer", "Authorization",
                       std::string("the shell sends \"") + kind->name + "\" notices with the bearer header",
                       Severity::warning);
    if (!kind->from_shell && call.bearer_sent)
        call.violation("unexpected_bearer", "Authorization",
                       std::string("the signal poller sends \"") + kind->name + "\" notices without a bearer header",
                       Severity::warning);
}

void check_brokers_info(Call& call, const Json& info) {
    if (info.is_array()) {
        for (std::size_t i = 0; i < info.size(); ++i) {
            const std::string where = "brokers_info[" + std::to_string(i) + "]";
            check_keys(call, info[i], {{"broker", kString}, {"balance", kNumber}, {"mode", kString}}, where);
            check_enum(call, info[i], "mode", {"PAPER", "LIVE"}, where);
        }
        return;
    }
    if (!info.is_object()) return;
    for (auto it = info.begin(); it != info.end(); ++it) {
        const std::string where = "brokers_info." + it.key();
        if (it.key() == "combined_usd") {
            if (!it->is_number()) call.violation("wrong_type", where, where + " should be number, got " + type_name(*it));
            continue;
        }
        check_keys(call, *it,
                   {{"balance", kNumber}, {"equity", kNumber}, {"currency", kString}, {"balance_usd", kNumber},
                    {"unrealized_pnl", kNumber}, {"realized_pnl", kNumber}, {"buying_power", kNumber}},
                   where);
    }
}

}  // namespace

Reply handle_report_execution(Call& call) {
    const Json& b = call.body;
    check_keys(call, b,
               {{"token", kString}, {"signal_id", kInteger}, {"success", kBool}, {"symbol", kString},
                {"action", kString}, {"quantity", kNumber}, {"execution_price", kNumber | kNull},
                {"failure_reason", kString | kNull}, {"commission", kNumber}, {"slippage", kNumber},
                {"stop_loss_price", kNumber | kNull}, {"take_profit_price", kNumber | kNull},
                {"broker_type", kString}, {"close_source", kString}, {"ibkr_exec_id", kNull},
                {"sell_percentage", kNumber | kNull}, {"kelly_fraction", kNumber}, {"timestamp", kString}});
    check_enum(call, b, "broker_type", {"IBKR", "MT5", "MULTI:IBKR", "MULTI:MT5"});
    check_iso_utc(call, b, "timestamp");
    if (call.failed()) return call.bad_request();
    if (!b["success"].get<bool>() && b["failure_reason"].is_null())
        call.violation("mismatch", "failure_reason", "a failed execution is reported with its failure text",
                       Severity::warning);
    const long long id = call.record("executions");
    Reply r;
    r.body["status"] = "ok";
    r.body["report_id"] = id;
    return r;
}

Reply handle_notify_client(Call& call) {
    const Json& b = call.body;
    check_keys(call, b,
               {{"token", kString}, {"message", kString}, {"notification_type", kString},
                {"suppress_if_recent", kBool}, {"suppress_minutes", kInteger, false}});
    if (call.failed()) return call.bad_request();
    const std::string type = b["notification_type"].get<std::string>();
    const std::string message = b["message"].get<std::string>();
    const bool suppress = b["suppress_if_recent"].get<bool>();
    const bool has_minutes = b.contains("suppress_minutes");
    if (has_minutes && !suppress)
        call.violation("unexpected_key", "suppress_minutes",
                       "suppress_minutes is sent only together with suppress_if_recent true", Severity::warning);
    if (suppress && !has_minutes)
        call.violation("missing_key", "suppress_minutes", "suppress_if_recent true comes with suppress_minutes",
                       Severity::warning);
    check_notice_form(call, type, suppress, has_minutes);

    Client& c = call.client();
    const long long window = has_minutes ? call.body["suppress_minutes"].get<long long>() : 60;
    Json details = Json::object();
    details["suppress_if_recent"] = suppress;
    details["suppress_minutes"] = has_minutes ? Json(window) : Json(nullptr);
    details["bearer"] = call.bearer_sent;

    Reply r;
    r.body["notification_type"] = type;
    auto last = c.last_sent_notice.find(type);
    if (suppress && last != c.last_sent_notice.end()) {
        const double minutes_since =
            std::chrono::duration<double>(call.now() - last->second).count() / 60.0;
        if (minutes_since < static_cast<double>(window)) {
            details["minutes_since_last"] = round_to(minutes_since, 1);
            log_suppressed_notice(call, c, type, message, details);
            r.body["status"] = "suppressed";
            r.body["minutes_since_last"] = round_to(minutes_since, 1);
            return r;
        }
    }
    const std::string status = relay_to_telegram(call, c, type, message, details);
    r.body["status"] = status;
    if (status == "skipped") r.body["reason"] = kNoTelegramReason;
    if (status == "sent") r.body["message_id"] = call.state.telegram.next_index() - 1;
    return r;
}

Reply handle_update_balance(Call& call) {
    const Json& b = call.body;
    check_keys(call, b,
               {{"token", kString}, {"current_balance", kNumber}, {"brokers_info", kObject | kArray, false},
                {"daily_realized_pnl", kNumber, false}, {"daily_realized_pnl_by_broker", kObject, false}});
    if (b.contains("brokers_info")) check_brokers_info(call, b["brokers_info"]);
    if (b.contains("daily_realized_pnl_by_broker") && b["daily_realized_pnl_by_broker"].is_object()) {
        for (auto it = b["daily_realized_pnl_by_broker"].begin(); it != b["daily_realized_pnl_by_broker"].end(); ++it) {
            if (!it->is_number())
                call.violation("wrong_type", "daily_realized_pnl_by_broker." + it.key(),
                               "daily_realized_pnl_by_broker values are numbers, got " + type_name(*it));
        }
    }
    if (call.failed()) return call.bad_request();
    Client& c = call.client();
    c.balance = b;
    c.balance_date = utc_date(call.now());
    call.record("balances");
    Reply r;
    r.body["status"] = "ok";
    r.body["current_balance"] = b["current_balance"];
    return r;
}

Reply handle_rs_event(Call& call) {
    const Json& b = call.body;
    const std::string event = string_or(b, "event", "");
    if (event == "rs_position_open") {
        check_keys(call, b,
                   {{"token", kString}, {"event", kString}, {"symbol", kString}, {"direction", kString},
                    {"entry_price", kNumber}, {"quantity", kNumber}, {"stop_loss", kNumber},
                    {"opened_at", kString}, {"rs_level", kInteger}});
    } else if (event == "rs_position_close") {
        check_keys(call, b,
                   {{"token", kString}, {"event", kString}, {"symbol", kString}, {"direction", kString},
                    {"entry_price", kNumber}, {"quantity", kNumber}, {"close_price", kNumber}, {"pnl", kNumber},
                    {"close_reason", kString}, {"opened_at", kString}, {"closed_at", kString},
                    {"rs_level", kInteger}});
        check_iso_utc(call, b, "closed_at");
        if (b.contains("pnl") && b["pnl"].is_number()) {
            const double pnl = b["pnl"].get<double>();
            if (std::fabs(pnl - round_to(pnl, 4)) > 1e-12)
                call.violation("not_rounded", "pnl", "pnl is sent rounded to 4 decimals", Severity::warning);
        }
    } else {
        call.violation(b.contains("event") ? "unknown_value" : "missing_key", "event",
                       "event should be \"rs_position_open\" or \"rs_position_close\"");
    }
    check_enum(call, b, "direction", {"LONG", "SHORT"});
    check_iso_utc(call, b, "opened_at");
    if (b.contains("rs_level") && b["rs_level"].is_number_integer()) {
        const long long level = b["rs_level"].get<long long>();
        if (level < 1 || level > 4)
            call.violation("unknown_value", "rs_level", "rs_level is 1 to 4 while positions are opened",
                           Severity::warning);
    }
    if (call.failed()) return call.bad_request();
    call.record("rs_events");
    Reply r;
    r.body["status"] = "ok";
    return r;
}

}  // namespace tandrel::sim
