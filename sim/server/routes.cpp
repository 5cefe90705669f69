#include "server/routes.h"

namespace tandrel::sim {

const std::vector<Route>& routes() {
    using B = BearerRule;
    using T = TokenFrom;
    using K = TokenKinds;
    static const std::vector<Route> kRoutes = {
        {"POST", "/api/register_client", false, B::required, T::body, K::master, handle_register_client, true},
        {"GET", "/api/verify_token_exists", true, B::none, T::handler, K::master, handle_verify_token_exists},
        {"POST", "/api/heartbeat", false, B::required, T::body, K::master, handle_heartbeat},
        {"POST", "/api/session/start", false, B::required, T::body, K::master, handle_session_start},
        {"POST", "/api/session/end", false, B::required, T::body, K::master, handle_session_end},
        {"POST", "/api/risk_event", false, B::required, T::body, K::master, handle_risk_event},
        {"POST", "/api/telegram/send_daily_summary", false, B::required, T::body, K::master, handle_daily_summary},
        {"POST", "/api/disclaimer_acceptance", false, B::required, T::body, K::master,
         handle_disclaimer_acceptance},
        {"GET", "/api/get_latest_signal", false, B::required, T::bearer, K::master, handle_get_latest_signal},
        {"POST", "/api/report_trade", false, B::required, T::body, K::master, handle_report_trade},
        {"POST", "/api/report_failed_trade", false, B::required, T::body, K::master, handle_report_failed_trade},
        {"POST", "/api/check_updates", false, B::required, T::body, K::master, handle_check_updates},
        {"GET", "/api/get_pending_signals", true, B::none, T::path, K::any, handle_get_pending_signals},
        {"POST", "/api/mark_signal_processed", true, B::none, T::path, K::any, handle_mark_signal_processed},
        {"GET", "/api/signal_recovery_data", false, B::none, T::query, K::any, handle_signal_recovery_data},
        {"POST", "/api/report_execution", false, B::none, T::body, K::any, handle_report_execution},
        {"POST", "/api/notify_client", false, B::optional, T::body, K::any, handle_notify_client},
        {"POST", "/api/update_balance", false, B::none, T::body, K::any, handle_update_balance},
        {"POST", "/api/sync_positions", false, B::optional, T::body, K::any, handle_sync_positions},
        {"POST", "/api/rs_event", false, B::none, T::body, K::any, handle_rs_event},
        {"GET", "/api/get_slave_positions", false, B::none, T::query, K::master_preferred,
         handle_get_slave_positions},
        {"POST", "/api/orphan/detected", false, B::none, T::body, K::master_preferred, handle_orphan_detected},
        {"POST", "/api/orphan/transfer", false, B::none, T::body, K::master_preferred, handle_orphan_transfer},
        {"POST", "/api/orphan/partial_close", false, B::none, T::body, K::master_preferred,
         handle_orphan_partial_close},
        {"POST", "/api/orphan/closed", false, B::none, T::body, K::master_preferred, handle_orphan_closed},
        {"GET", "/files", true, B::optional, T::handler, K::master, handle_file_download},
    };
    return kRoutes;
}

const Route* find_route(const std::string& path, std::string& path_token) {
    for (const Route& r : routes()) {
        if (!r.token_segment) {
            if (path == r.path) return &r;
            continue;
        }
        if (path.size() > r.path.size() && path.compare(0, r.path.size(), r.path) == 0 &&
            path[r.path.size()] == '/') {
            std::string rest = path.substr(r.path.size() + 1);
            if (rest.find('/') != std::string::npos) continue;
            path_token = rest;
            return &r;
        }
    }
    return nullptr;
}

std::optional<Reply> authenticate(Call& call, const Route& route) {
    if (call.req.has_header("Authorization")) {
        call.bearer_sent = true;
        const std::string h = call.req.get_header_value("Authorization");
        if (h.size() > 7 && h.compare(0, 7, "Bearer ") == 0 && h.find_first_not_of(' ', 7) != std::string::npos)
            call.bearer = h.substr(7);
    }
    const bool check_bearer =
        route.bearer == BearerRule::required || (route.bearer == BearerRule::optional && call.bearer_sent);
    if (check_bearer && !call.bearer) {
        const std::string why = call.bearer_sent ? "malformed Authorization header (expected \"Bearer <token>\")"
                                                 : "missing Authorization header";
        call.violation("auth", "Authorization", why);
        return Reply::error(401, why);
    }

    std::string token;
    switch (route.token_from) {
        case TokenFrom::handler:
            return std::nullopt;
        case TokenFrom::bearer:
            token = *call.bearer;
            break;
        case TokenFrom::path:
            token = call.path_token;
            if (token.empty()) {
                call.violation("missing_token", "token", "no token in the path");
                return Reply::error(404, "no token in the path");
            }
            break;
        case TokenFrom::query:
            if (!call.req.has_param("token")) {
                call.violation("missing_key", "token", "missing query parameter 'token'");
                return Reply::error(400, "missing query parameter 'token'");
            }
            token = call.req.get_param_value("token");
            break;
        case TokenFrom::body: {
            auto it = call.body.find("token");
            if (it == call.body.end()) {
                call.violation("missing_key", "token", "missing key 'token'");
                return call.bad_request();
            }
            if (!it->is_string()) {
                call.violation("wrong_type", "token", "key 'token' should be string, got " + type_name(*it));
                return call.bad_request();
            }
            token = it->get<std::string>();
            break;
        }
    }

    if (check_bearer && route.token_from != TokenFrom::bearer && *call.bearer != token) {
        call.violation("auth", "Authorization", "the bearer token is not the token of the body");
        return Reply::error(401, "the bearer token is not the token of the body");
    }

    std::optional<TokenRef> ref = call.state.resolve(token);
    if (!ref && route.creates_client && call.state.settings.auto_create_clients && !token.empty() &&
        !call.state.connection_tokens.count(token)) {
        bool created = false;
        Client& c = call.state.add_client(token, &created);
        if (created && call.state.settings.link_new_clients) c.telegram_chat_id = "sim-chat-" + std::to_string(c.id);
        call.client_created = created;
        ref = TokenRef{&c, nullptr, token};
    }
    if (!ref) {
        call.violation("unknown_token", "token", "token not registered with the server", Severity::warning);
        return Reply::error(404, "token not registered");
    }
    if (ref->connection) {
        if (route.kinds == TokenKinds::master || check_bearer) {
            const std::string why = "a broker connection token where the master token belongs";
            call.violation("auth", "token", why);
            return Reply::error(401, why);
        }
        if (route.kinds == TokenKinds::master_preferred) {
            call.violation("token_kind", "token", "this call uses the master token, not a broker connection token",
                           Severity::warning);
        }
    }
    call.who = *ref;
    return std::nullopt;
}

}  // namespace tandrel::sim
