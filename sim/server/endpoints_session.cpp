// Registration, token check, heartbeat, session notices, risk events, daily summary,
// disclaimer acceptances, update checks and file downloads.
#include <cmath>

#include "server/routes.h"
#include "server/telegram.h"
#include "server/validation.h"

namespace tandrel::sim {

namespace {

bool account_id_known(const std::string& id) { return !id.empty() && to_lower(id) != "unknown"; }

// The account mode a full registration must carry for an account id.
std::string expected_account_mode(const std::string& account_id) {
    if (!account_id_known(account_id)) return "paper";
    const std::string up = to_upper(account_id);
    if (up.rfind("DU", 0) == 0) return "paper";
    if (up.rfind("U", 0) == 0) return "real";
    return "paper";  // "demo" logins and everything else
}

void check_registration_variant(Call& call, const std::string& variant) {
    const Json& b = call.body;
    auto require = [&](const char* key) {
        if (!b.contains(key)) call.violation("missing_key", key, "missing key '" + std::string(key) + "' (" + variant + " registration)");
    };
    auto forbid = [&](const char* key) {
        if (b.contains(key))
            call.violation("unexpected_key", key, "key '" + std::string(key) + "' does not belong to the " + variant +
                                                      " registration", Severity::warning);
    };
    if (variant == "full") {
        require("broker");
        require("broker_account_id");
        require("account_mode");
        check_enum(call, b, "account_mode", {"paper", "real"});
        const std::string account_id = string_or(b, "broker_account_id", "");
        const std::string mode = string_or(b, "account_mode", "");
        if (b.contains("account_mode") && b["account_mode"].is_string() && mode != expected_account_mode(account_id)) {
            call.violation("account_mode_rule", "account_mode",
                           "account id \"" + account_id + "\" registers as \"" + expected_account_mode(account_id) +
                               "\", got \"" + mode + "\"", Severity::warning);
        }
        const Json broker = b.value("broker", Json(nullptr));
        const std::string expected_type = broker.is_string() ? to_upper(broker.get<std::string>()) : "UNKNOWN";
        const std::string type = string_or(b, "broker_type", "");
        if (b["broker_type"].is_string() && type != expected_type) {
            call.violation("unknown_value", "broker_type",
                           "broker_type should be the broker name in upper case (\"" + expected_type + "\"), got \"" +
                               type + "\"", Severity::warning);
        }
        if (b.contains("ibkr_id") && b["ibkr_id"].is_string() && b["ibkr_id"].get<std::string>() != account_id) {
            call.violation("mismatch", "ibkr_id", "ibkr_id differs from broker_account_id", Severity::warning);
        }
        if (b.contains("ibkr_id") && !account_id_known(account_id)) {
            call.violation("unexpected_key", "ibkr_id", "ibkr_id is sent only when the account id is known",
                           Severity::warning);
        }
    } else if (variant == "automatic") {
        forbid("account_mode");
        forbid("broker_account_id");
    } else {
        require("account_mode");
        check_enum(call, b, "account_mode", {"paper"});
        forbid("ibkr_id");
    }
}

Authorization& pending_authorization(Call& call, const std::string& account_key, const std::string& owner) {
    for (Authorization& a : call.state.authorizations) {
        if (!a.approved && a.account_key == account_key && a.requester_token == call.who.token) return a;
    }
    Authorization a;
    a.code = call.state.new_authorization_code();
    a.account_key = account_key;
    a.owner_token = owner;
    a.requester_token = call.who.token;
    call.state.authorizations.push_back(a);
    if (Client* o = call.state.find_client(owner)) {
        relay_to_telegram(call, *o, "authorization_request",
                          "Otro cliente quiere registrar la cuenta " + account_key + ". Codigo de autorizacion: " +
                              a.code);
    }
    return call.state.authorizations.back();
}

void check_positions_list(Call& call, const Json& positions, bool with_broker) {
    if (!positions.is_array()) return;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const std::string where = "positions[" + std::to_string(i) + "]";
        const Json& p = positions[i];
        if (with_broker) {
            check_keys(call, p, {{"symbol", kString}, {"quantity", kNumber}, {"entry_price", kNumber},
                                 {"current_price", kNumber}, {"unrealized_pnl", kNumber}, {"broker", kString}},
                       where);
        } else {
            check_keys(call, p, {{"symbol", kString}, {"quantity", kNumber}, {"entry_price", kNumber},
                                 {"current_price", kNumber}, {"unrealized_pnl", kNumber}},
                       where);
        }
    }
}

}  // namespace

Reply handle_register_client(Call& call) {
    const Json& b = call.body;
    check_keys(call, b,
               {{"token", kString}, {"hostname", kString}, {"platform", kString}, {"broker", kString | kNull, false},
                {"broker_type", kString, false}, {"broker_account_id", kString, false}, {"version", kString},
                {"timestamp", kString}, {"account_mode", kString, false}, {"ibkr_id", kString, false}});
    check_iso_utc(call, b, "timestamp");
    const std::string variant = b.contains("broker_type") ? "full" : b.contains("broker") ? "automatic" : "initial";
    check_registration_variant(call, variant);
    if (call.failed()) {
        if (call.client_created) call.state.clients.erase(call.who.token);
        return call.bad_request();
    }

    Client& c = call.client();
    c.registration = b;
    ++c.registrations;
    Reply reply;
    reply.status = call.client_created ? 201 : 200;
    reply.body["status"] = "registered";
    reply.body["client_id"] = c.id;
    reply.body["variant"] = variant;

    if (variant == "full") {
        const std::string broker_type = b["broker_type"].get<std::string>();
        const std::string account_id = string_or(b, "broker_account_id", "unknown");
        const std::string key = account_key_of(broker_type, account_id);
        if (account_id_known(account_id)) {
            auto owner = call.state.account_owner.find(key);
            if (owner != call.state.account_owner.end() && owner->second != c.master_token) {
                Authorization& a = pending_authorization(call, key, owner->second);
                Reply r;
                r.status = 202;
                r.body["status"] = "authorization_required";
                r.body["authorization_code"] = a.code;
                r.body["broker_account_id"] = account_id;
                r.body["message"] = "Broker account already registered to another client";
                call.record("registrations", Json{{"variant", variant}, {"outcome", "authorization_required"},
                                                  {"authorization_code", a.code}});
                return r;
            }
            call.state.account_owner[key] = c.master_token;
        }
        if (call.state.settings.issue_connection_tokens) {
            const ConnectionToken& ct =
                call.state.issue_connection_token(c.master_token, broker_type, account_id, string_or(b, "account_mode", ""));
            reply.body["connection_token"] = ct.token;
        }
    }
    reply.body["telegram_linked"] = c.linked();
    call.record("registrations", Json{{"variant", variant}, {"outcome", "registered"},
                                      {"connection_token", reply.body.value("connection_token", Json(nullptr))}});
    return reply;
}

Reply handle_verify_token_exists(Call& call) {
    Client* c = call.state.find_client(call.path_token);
    Reply reply;
    if (!c) {
        reply.status = 404;
        reply.body["exists"] = false;
        reply.body["error"] = "token not found";
        return reply;
    }
    call.who = TokenRef{c, nullptr, c->master_token};
    reply.body["exists"] = true;
    reply.body["available"] = !c->linked();
    reply.body["telegram_linked"] = c->linked();
    return reply;
}

Reply handle_heartbeat(Call& call) {
    const Json& b = call.body;
    check_keys(call, b,
               {{"token", kString}, {"broker", kString}, {"trading_mode", kString}, {"version", kString},
                {"timestamp", kString}, {"positions", kArray}, {"broker_symbols", kArray},
                {"broker_modes", kObject, false}, {"ibkr_id", kString, false}});
    check_enum(call, b, "trading_mode", {"PAPER", "REAL"});
    check_iso_utc(call, b, "timestamp");
    const Json positions = b.value("positions", Json::array());
    check_positions_list(call, positions, true);
    if (positions.is_array()) {
        for (std::size_t i = 0; i < positions.size(); ++i) {
            const Json& p = positions[i];
            if (p.is_object() && p.contains("unrealized_pnl") && p["unrealized_pnl"].is_number()) {
                const double v = p["unrealized_pnl"].get<double>();
                if (std::fabs(v - round_to(v, 2)) > 1e-9)
                    call.violation("not_rounded", "positions[" + std::to_string(i) + "].unrealized_pnl",
                                   "unrealized_pnl is sent rounded to 2 decimals, got " + dump(p["unrealized_pnl"]),
                                   Severity::warning);
            }
        }
    }
    const Json symbols = b.value("broker_symbols", Json::array());
    if (symbols.is_array() && positions.is_array()) {
        Json expected = Json::array();
        for (const Json& p : positions) expected.push_back(p.is_object() ? p.value("symbol", Json(nullptr)) : Json(nullptr));
        if (symbols != expected)
            call.violation("mismatch", "broker_symbols",
                           "broker_symbols should list the positions' symbols in order: " + dump(expected) + ", got " +
                               dump(symbols));
    }
    if (b.contains("broker_modes") && b["broker_modes"].is_object()) {
        for (auto it = b["broker_modes"].begin(); it != b["broker_modes"].end(); ++it) {
            if (!it->is_string())
                call.violation("wrong_type", "broker_modes." + it.key(),
                               "broker_modes values are mode texts, got " + type_name(*it));
        }
    }
    if (call.failed()) return call.bad_request();
    call.client().last_heartbeat = b;
    call.record("heartbeats");
    Reply r;
    r.body["status"] = "ok";
    return r;
}

Reply handle_session_start(Call& call) {
    check_keys(call, call.body, {{"token", kString}, {"balance", kNumber}});
    if (call.failed()) return call.bad_request();
    Client& c = call.client();
    c.session_start_balance = call.body["balance"].get<double>();
    c.session_open = true;
    const long long id = call.record("sessions", Json{{"event", "start"}});
    Reply r;
    r.body["status"] = "ok";
    r.body["session_id"] = id;
    return r;
}

Reply handle_session_end(Call& call) {
    check_keys(call, call.body, {{"token", kString}, {"balance", kNumber}});
    if (call.failed()) return call.bad_request();
    Client& c = call.client();
    const double balance = call.body["balance"].get<double>();
    const double pnl = c.session_start_balance ? round_to(balance - *c.session_start_balance, 2) : 0.0;
    if (!c.session_open)
        call.violation("no_session", "", "session end without a session start", Severity::warning);
    c.session_open = false;
    call.record("sessions", Json{{"event", "end"}, {"verified_pnl", pnl}});
    Reply r;
    r.body["status"] = "ok";
    r.body["verified_pnl"] = pnl;
    return r;
}

Reply handle_risk_event(Call& call) {
    check_keys(call, call.body,
               {{"token", kString}, {"event_type", kString}, {"details", kObject}, {"signal_id", kInteger | kNull}});
    check_enum(call, call.body, "event_type", {"CIRCUIT_BREAKER", "DRAWDOWN_LIMIT", "MAX_EXPOSURE"});
    if (call.failed()) return call.bad_request();
    Client& c = call.client();
    const std::string today = utc_date(call.now());
    ++c.risk_events_total;
    const long long today_count = ++c.risk_events_by_date[today];
    call.record("risk_events");
    Reply r;
    r.body["status"] = "ok";
    r.body["events_today"] = today_count;
    r.body["total_events"] = c.risk_events_total;
    return r;
}

Reply handle_daily_summary(Call& call) {
    check_keys(call, call.body, {{"token", kString}});
    if (call.failed()) return call.bad_request();
    Client& c = call.client();
    const std::string today = utc_date(call.now());
    Reply r;
    if (!c.linked()) {
        r.body["status"] = "skipped";
        r.body["reason"] = kNoTelegramReason;
    } else if (c.daily_summary_sent_date == today) {
        r.body["status"] = "suppressed";
        r.body["reason"] = "already sent today";
    } else {
        long long trades = 0;
        auto count_today = [&](const char* kind, const char* flag) {
            for (const Json& e : call.state.log_of(kind).entries()) {
                if (e.value("master_token", Json(nullptr)) != Json(c.master_token)) continue;
                if (e.value("time", std::string()).compare(0, 10, today) != 0) continue;
                const Json& body = e["body"];
                if (body.is_object() && body.value(flag, false) == true) ++trades;
            }
        };
        count_today("executions", "success");
        count_today("trades", "executed");
        double pnl = 0.0;
        if (c.balance_date == today) pnl = number_or(c.balance, "daily_realized_pnl", 0.0);
        pnl = round_to(pnl, 2);
        c.daily_summary_sent_date = today;
        const std::string text = "📊 <b>Resumen diario</b>\n\nOperaciones: " + std::to_string(trades) +
                                 "\nPnL: $" + dump(Json(pnl));
        relay_to_telegram(call, c, "daily_summary", text);
        r.body["status"] = "sent";
        r.body["trades"] = trades;
        r.body["pnl"] = pnl;
    }
    call.record("daily_summaries", Json{{"answer", r.body}});
    return r;
}

Reply handle_disclaimer_acceptance(Call& call) {
    const Json& b = call.body;
    check_keys(call, b,
               {{"token", kString}, {"disclaimer_version", kString}, {"accepted_at", kString},
                {"ip_address", kString}, {"system_info", kObject}});
    check_enum(call, b, "disclaimer_version", {"15.0"});
    check_iso_utc(call, b, "accepted_at");
    if (b.contains("system_info") && b["system_info"].is_object()) {
        check_keys(call, b["system_info"],
                   {{"hostname", kString, false}, {"username", kString, false}, {"platform", kString, false},
                    {"platform_version", kString, false}, {"processor", kString, false}, {"machine", kString, false}},
                   "system_info");
    }
    if (call.failed()) return call.bad_request();
    call.record("disclaimers");
    Reply r;
    r.body["status"] = "ok";
    return r;
}

Reply handle_check_updates(Call& call) {
    check_keys(call, call.body, {{"token", kString}, {"current_version", kString}, {"broker", kString}});
    check_enum(call, call.body, "broker", {"unknown"});
    if (call.failed()) return call.bad_request();
    const std::string current = call.body["current_version"].get<std::string>();
    const Json& set = call.state.update_answer;
    Reply r;
    const std::string latest = string_or(set, "latest_version", current);
    const bool available = set.is_object() && set.value("update_available", false) == true && latest != current;
    if (available) {
        for (auto it = set.begin(); it != set.end(); ++it) r.body[it.key()] = it.value();
        r.body["update_available"] = true;
    } else {
        r.body["update_available"] = false;
        r.body["latest_version"] = latest;
    }
    call.record("update_checks", Json{{"answer", r.body}});
    return r;
}

Reply handle_file_download(Call& call) {
    auto it = call.state.files.find(call.path_token);
    if (it == call.state.files.end()) return Reply::error(404, "no such file");
    Reply r;
    r.raw = it->second;
    r.content_type = "application/octet-stream";
    if (auto d = call.state.file_delivery.find(call.path_token); d != call.state.file_delivery.end()) r.delivery = d->second;
    return r;
}

}  // namespace tandrel::sim
