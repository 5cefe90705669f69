#include "server/control_api.h"

#include <chrono>
#include <cmath>

#include "server/scenario.h"

namespace tandrel::sim {

namespace {

// "[2] <error>": the error of the third form of a list.
std::string at_item(std::size_t i, const std::string& err) {
    std::string out(1, '[');
    out.append(std::to_string(i)).append("] ").append(err);
    return out;
}

Reply ok(Json extra = Json::object()) {
    Reply r;
    r.body["status"] = "ok";
    for (auto it = extra.begin(); it != extra.end(); ++it) r.body[it.key()] = it.value();
    return r;
}

Reply from_error(const std::string& err, Json extra = Json::object()) {
    return err.empty() ? ok(std::move(extra)) : Reply::error(400, err);
}

std::optional<Json> body_json(const httplib::Request& req, bool allow_empty) {
    if (req.body.empty()) {
        if (allow_empty) return Json::object();
        return std::nullopt;
    }
    return parse_json(req.body);
}

// Applies f to one form or to each form of a list (or of the list under `list_key`).
template <class F>
std::string each_form(const Json& body, const char* list_key, F&& f) {
    const Json* list = nullptr;
    if (body.is_array()) list = &body;
    else if (body.is_object() && body.contains(list_key) && body[list_key].is_array()) list = &body[list_key];
    if (!list) return f(body);
    for (std::size_t i = 0; i < list->size(); ++i) {
        std::string err = f((*list)[i]);
        if (!err.empty()) return at_item(i, err);
    }
    return "";
}

std::optional<long long> since_param(const httplib::Request& req) {
    if (!req.has_param("since")) return 0;
    const std::string v = req.get_param_value("since");
    try {
        std::size_t used = 0;
        const long long n = std::stoll(v, &used);
        if (used != v.size() || n < 0) return std::nullopt;
        return n;
    } catch (...) {
        return std::nullopt;
    }
}

Reply read_log(const httplib::Request& req, const EventLog& log, const char* name,
               const std::vector<std::pair<const char*, const char*>>& filters) {
    auto since = since_param(req);
    if (!since) return Reply::error(400, "'since' must be a whole number >= 0");
    std::vector<std::pair<std::string, std::string>> wanted;
    for (const auto& [param, key] : filters) {
        if (req.has_param(param)) wanted.emplace_back(key, req.get_param_value(param));
    }
    Json entries = log.since(*since, [&](const Json& e) {
        for (const auto& [key, value] : wanted) {
            auto it = e.find(key);
            if (it == e.end()) return false;
            if (it->is_string() ? it->get<std::string>() != value : dump(*it) != value) return false;
        }
        return true;
    });
    Reply r;
    r.body[name] = std::move(entries);
    r.body["next"] = log.next_index();
    return r;
}

Json client_json(const State& state, const Client& c) {
    Json j = Json::object();
    j["id"] = c.id;
    j["token"] = c.master_token;
    j["telegram_chat_id"] = c.telegram_chat_id ? Json(*c.telegram_chat_id) : Json(nullptr);
    j["linked"] = c.linked();
    j["registrations"] = c.registrations;
    j["registration"] = c.registration;
    j["trading_paused"] = c.trading_paused;
    j["session_start_balance"] = c.session_start_balance ? Json(*c.session_start_balance) : Json(nullptr);
    j["session_open"] = c.session_open;
    j["balance"] = c.balance;
    j["last_heartbeat"] = c.last_heartbeat;
    j["recovery_override"] = c.recovery_override ? *c.recovery_override : Json(nullptr);
    j["slave_positions_override"] = c.slave_positions_override ? *c.slave_positions_override : Json(nullptr);
    Json tokens = Json::array();
    for (const auto& [token, ct] : state.connection_tokens) {
        if (ct.master_token != c.master_token) continue;
        tokens.push_back(Json{{"connection_token", token},
                              {"broker_type", ct.broker_type},
                              {"broker_account_id", ct.broker_account_id},
                              {"account_mode", ct.account_mode},
                              {"revoked", ct.revoked}});
    }
    j["connection_tokens"] = tokens;
    return j;
}

Json signal_json(const State& state, const Signal& s) {
    Json j = Json::object();
    j["seq"] = s.seq;
    j["token"] = s.target;
    j["legacy"] = s.legacy;
    j["release_at"] = iso_utc(s.release_at);
    j["signal"] = s.body;
    Json marked_by = Json::array();
    if (auto id = s.id()) {
        for (const auto& [token, ids] : state.marks) {
            if (ids.count(*id)) marked_by.push_back(token);
        }
    }
    j["marked_by"] = marked_by;
    return j;
}

// The master token behind a token given in a query, or empty.
std::string master_of(State& state, const std::string& token) {
    if (auto ref = state.resolve(token)) return ref->client->master_token;
    if (state.find_client(token)) return token;
    return "";
}

// Back to an empty state (the start scenario again when asked); the clock offset stays.
Reply reset_state(ControlContext& ctx, bool reload_scenario) {
    ctx.state = State(ctx.state.seed());
    if (reload_scenario && ctx.initial_scenario) {
        auto err = apply_scenario(ctx.state, *ctx.initial_scenario, ctx.clock.now(), ctx.clock.now());
        if (!err.empty()) return Reply::error(400, err);
    }
    return ok();
}

// The state part of a restart (SimServer closes the connections): {"reset"?, "scenario"?}.
Reply restart_state(ControlContext& ctx, const Json& form) {
    if (!form.is_object()) return Reply::error(400, "the restart body must be a JSON object");
    for (auto it = form.begin(); it != form.end(); ++it) {
        if (it.key() != "reset" && it.key() != "scenario") return Reply::error(400, "unknown restart key '" + it.key() + "'");
        if (!it->is_boolean()) return Reply::error(400, "'" + it.key() + "' must be a boolean");
    }
    if (form.value("reset", false)) return reset_state(ctx, form.value("scenario", false));
    return ok();
}

}  // namespace

Reply handle_control(const httplib::Request& req, const std::string& path, ControlContext& ctx) {
    State& state = ctx.state;
    const std::string& m = req.method;
    const bool write = m == "POST" || m == "PUT";
    std::optional<Json> body;
    if (write) {
        body = body_json(req, path == "/reset" || path == "/restart");
        if (!body) return Reply::error(400, "the control body must be JSON");
    }
    const Json& b = body ? *body : Json::object();
    const std::string token_param = req.has_param("token") ? req.get_param_value("token") : "";

    if (path == "/health" && m == "GET") return ok(Json{{"port", ctx.port}, {"seed", state.seed()}});

    if (path == "/reset" && write) return reset_state(ctx, b.is_object() && b.value("scenario", false) == true);
    if (path == "/restart" && m == "POST") return restart_state(ctx, b);
    if (path == "/scenario" && write)
        return from_error(apply_scenario(state, b, ctx.clock.now(), ctx.clock.now()));

    if (path == "/settings") {
        if (write) {
            auto err = apply_settings(state, b);
            if (!err.empty()) return Reply::error(400, err);
        }
        if (write || m == "GET")
            return ok(Json{{"settings",
                            {{"auto_create_clients", state.settings.auto_create_clients},
                             {"issue_connection_tokens", state.settings.issue_connection_tokens},
                             {"link_new_clients", state.settings.link_new_clients},
                             {"compression", state.settings.compression},
                             {"log_limit", state.settings.log_limit}}}});
    }

    if (path == "/clients") {
        if (write) {
            auto err = each_form(b, "clients", [&](const Json& f) { return apply_client(state, f); });
            if (!err.empty()) return Reply::error(400, err);
        }
        if (write || m == "GET") {
            Json list = Json::array();
            for (const auto& [token, c] : state.clients) list.push_back(client_json(state, c));
            return ok(Json{{"clients", list}});
        }
    }
    if (path == "/connection_tokens" && write) {
        std::string issued;
        auto err = apply_connection_token(state, b, &issued);
        return from_error(err, Json{{"connection_token", issued}});
    }
    if (path == "/authorizations" && m == "GET") {
        Json list = Json::array();
        for (const Authorization& a : state.authorizations)
            list.push_back(Json{{"authorization_code", a.code},
                                {"account_key", a.account_key},
                                {"owner_token", a.owner_token},
                                {"requester_token", a.requester_token},
                                {"approved", a.approved}});
        return ok(Json{{"authorizations", list}});
    }
    if (path == "/authorizations/approve" && write) return from_error(approve_authorization(state, b));

    if ((path == "/signals" || path == "/latest_signal") && write) {
        Json seqs = Json::array();
        auto err = each_form(b, "items", [&](const Json& f) {
            return apply_signals(state, f, ctx.clock.now(), path == "/latest_signal", &seqs);
        });
        return from_error(err, Json{{"seqs", seqs}});
    }
    if (path == "/signals" && m == "GET") {
        Json list = Json::array();
        for (const Signal& s : state.signals) {
            if (token_param.empty() || s.target == token_param) list.push_back(signal_json(state, s));
        }
        return ok(Json{{"signals", list}});
    }
    if (path == "/signals" && m == "DELETE") {
        state.signals.clear();
        return ok();
    }
    if (path == "/trading_paused" && write) return from_error(apply_trading_paused(state, b));

    if (path == "/recovery_data") {
        if (write) return from_error(apply_recovery_data(state, b));
        if (m == "DELETE") return from_error(apply_recovery_data(state, Json{{"token", token_param}}));
    }
    if (path == "/slave_positions") {
        if (write) return from_error(apply_slave_positions(state, b));
        if (m == "DELETE") return from_error(apply_slave_positions(state, Json{{"token", token_param}, {"positions", nullptr}}));
    }
    if (path == "/update") {
        if (write) return from_error(apply_update(state, b));
        if (m == "DELETE") return from_error(apply_update(state, nullptr));
        if (m == "GET") return ok(Json{{"update", state.update_answer}});
    }
    if (path == "/files" && write)
        return from_error(each_form(b, "files", [&](const Json& f) { return apply_file(state, f); }));

    if (path == "/requests" && m == "GET")
        return read_log(req, state.requests, "requests", {{"path", "path"}, {"method", "method"}, {"endpoint", "endpoint"}});
    if (path == "/violations" && m == "GET")
        return read_log(req, state.violations, "violations",
                        {{"endpoint", "endpoint"}, {"severity", "severity"}, {"kind", "kind"}});
    if (path == "/notices" && m == "GET")
        return read_log(req, state.notices, "notices",
                        {{"type", "notification_type"}, {"status", "status"}, {"token", "master_token"}});
    if (path == "/telegram" && m == "GET")
        return read_log(req, state.telegram, "messages", {{"type", "notification_type"}, {"token", "master_token"}});
    if (path == "/records" && m == "GET") {
        Json kinds = Json::object();
        for (const auto& [kind, log] : state.records) kinds[kind] = log.next_index();
        return ok(Json{{"kinds", kinds}});
    }
    if (path.rfind("/records/", 0) == 0 && m == "GET") {
        const std::string kind = path.substr(9);
        return read_log(req, state.log_of(kind), "records", {{"token", "master_token"}});
    }

    if (path == "/positions") {
        if (write) {
            Json ids = Json::array();
            auto err = each_form(b, "positions", [&](const Json& f) {
                long long id = 0;
                auto e = apply_position(state, f, ctx.clock.now(), &id);
                if (e.empty()) ids.push_back(id);
                return e;
            });
            return from_error(err, Json{{"trade_ids", ids}});
        }
        if (m == "GET") {
            const std::string master = token_param.empty() ? "" : master_of(state, token_param);
            if (!token_param.empty() && master.empty()) return Reply::error(404, "unknown token");
            const bool include_closed = req.has_param("include_closed") && req.get_param_value("include_closed") != "0";
            Json list = Json::array();
            for (const Trade& t : state.trades) {
                if (!master.empty() && t.master_token != master) continue;
                if (!t.open && !include_closed) continue;
                Json j = t.to_json();
                j["master_token"] = t.master_token;
                list.push_back(j);
            }
            return ok(Json{{"positions", list}});
        }
    }
    if (path == "/balances" && m == "GET") {
        Json out = Json::object();
        for (const auto& [token, c] : state.clients) {
            if (!token_param.empty() && master_of(state, token_param) != token) continue;
            out[token] = c.balance;
        }
        return ok(Json{{"balances", out}});
    }
    if (path == "/marks" && m == "GET") {
        Json out = Json::object();
        for (const auto& [token, ids] : state.marks) {
            if (!token_param.empty() && token != token_param) continue;
            out[token] = Json(ids);
        }
        return ok(Json{{"marks", out}});
    }

    if (path == "/faults") {
        if (write) {
            Json ids = Json::array();
            auto err = each_form(b, "faults", [&](const Json& f) {
                long long id = 0;
                auto e = apply_fault(state, f, &id);
                if (e.empty()) ids.push_back(id);
                return e;
            });
            return from_error(err, Json{{"ids", ids}});
        }
        if (m == "GET") {
            Json list = Json::array();
            for (const Fault& f : state.faults) list.push_back(fault_to_json(f));
            return ok(Json{{"faults", list}});
        }
        if (m == "DELETE") {
            state.faults.clear();
            return ok();
        }
    }
    if (path.rfind("/faults/", 0) == 0 && m == "DELETE") {
        const std::string id_text = path.substr(8);
        for (auto it = state.faults.begin(); it != state.faults.end(); ++it) {
            if (std::to_string(it->id) == id_text) {
                state.faults.erase(it);
                return ok();
            }
        }
        return Reply::error(404, "no fault " + id_text);
    }

    if (path == "/time" && m == "GET")
        return ok(Json{{"now", iso_utc(ctx.clock.now())}, {"offset_ms", ctx.clock.offset().count()}});
    if (path == "/time/advance" && write) {
        auto it = b.find("seconds");
        if (!b.is_object() || it == b.end() || !it->is_number() || !std::isfinite(it->get<double>()) ||
            it->get<double>() < 0)
            return Reply::error(400, "'seconds' (a number >= 0) is required; time only moves forward");
        ctx.clock.advance(std::chrono::milliseconds(static_cast<long long>(std::llround(it->get<double>() * 1000.0))));
        return ok(Json{{"now", iso_utc(ctx.clock.now())}, {"offset_ms", ctx.clock.offset().count()}});
    }

    if (path == "/state" && m == "GET") {
        Json counts = Json::object();
        counts["clients"] = state.clients.size();
        counts["connection_tokens"] = state.connection_tokens.size();
        counts["signals"] = state.signals.size();
        counts["trades"] = state.trades.size();
        counts["faults"] = state.faults.size();
        counts["requests"] = state.requests.next_index();
        counts["violations"] = state.violations.next_index();
        counts["notices"] = state.notices.next_index();
        counts["telegram"] = state.telegram.next_index();
        Json records = Json::object();
        for (const auto& [kind, log] : state.records) records[kind] = log.next_index();
        counts["records"] = records;
        return ok(Json{{"counts", counts}, {"now", iso_utc(ctx.clock.now())}});
    }
    return Reply::error(404, "unknown control call " + m + " /_control" + path);
}

}  // namespace tandrel::sim
