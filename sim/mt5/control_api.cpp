// The control API: scripts the terminal and reads back everything it received. The stand-in
// package never calls it.
#include <httplib.h>

#include "platform/json_read.h"
#include "simulator.h"

namespace tandrel::sim::mt5 {

namespace {

void reply(httplib::Response& res, const Json& body, int status = 200) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void done(httplib::Response& res, const std::string& error) {
    if (error.empty()) reply(res, Json{{"status", "ok"}});
    else reply(res, Json{{"error", error}}, 400);
}

// The request's JSON body, or a 400 answer and no value.
std::optional<Json> body_of(const httplib::Request& req, httplib::Response& res, bool allow_empty = false) {
    if (req.body.empty() && allow_empty) return Json::object();
    auto doc = platform::json_read::parse(req.body);
    if (!doc) {
        reply(res, Json{{"error", "the body is not JSON"}}, 400);
        return std::nullopt;
    }
    return doc;
}

// Applies f to one form or to each form of a list.
template <class F>
std::string each_form(const Json& body, F&& f) {
    if (!body.is_array()) return f(body);
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (std::string e = f(body[i]); !e.empty()) return "[" + std::to_string(i) + "] " + e;
    }
    return "";
}

}  // namespace

void add_control_routes(httplib::Server& server, Terminal& t) {
    server.Get("/state", [&t](const httplib::Request&, httplib::Response& res) { reply(res, t.state_json()); });
    server.Get("/requests", [&t](const httplib::Request& req, httplib::Response& res) {
        long long since = 0;
        if (req.has_param("since")) {
            try {
                since = std::stoll(req.get_param_value("since"));
            } catch (...) {
                return reply(res, Json{{"error", "'since' must be a whole number"}}, 400);
            }
        }
        Json out = t.requests_json(since);
        if (req.has_param("call")) {
            Json kept = Json::array();
            for (const Json& r : out["requests"]) {
                if (r["call"] == req.get_param_value("call")) kept.push_back(r);
            }
            out["requests"] = kept;
        }
        reply(res, out);
    });
    server.Get("/symbols", [&t](const httplib::Request&, httplib::Response& res) { reply(res, Json{{"symbols", t.symbols_json()}}); });
    server.Get("/faults", [&t](const httplib::Request&, httplib::Response& res) { reply(res, Json{{"faults", t.faults_json()}}); });
    server.Get("/settings", [&t](const httplib::Request&, httplib::Response& res) { reply(res, t.settings_json()); });

    auto post = [&server](const char* path, std::function<std::string(const Json&)> apply) {
        server.Post(path, [apply](const httplib::Request& req, httplib::Response& res) {
            if (auto body = body_of(req, res)) done(res, each_form(*body, apply));
        });
    };
    post("/terminal", [&t](const Json& f) { return t.set_terminal(f); });
    post("/account", [&t](const Json& f) { return t.set_account(f); });
    post("/symbols", [&t](const Json& f) { return t.set_symbol(f); });
    post("/prices", [&t](const Json& f) { return t.set_price(f); });
    post("/positions", [&t](const Json& f) { return t.add_position(f); });
    post("/orders", [&t](const Json& f) { return t.add_position(f); });
    post("/faults", [&t](const Json& f) { return t.add_fault(f); });
    post("/settings", [&t](const Json& f) { return t.set_settings(f); });
    post("/scenario", [&t](const Json& f) { return t.load_scenario(f); });
    server.Post("/login", [&t](const httplib::Request&, httplib::Response& res) {
        done(res, t.set_terminal(Json{{"logged_in", true}, {"login_after_ms", 0}}));
    });
    server.Post("/logout", [&t](const httplib::Request&, httplib::Response& res) {
        done(res, t.set_terminal(Json{{"logged_in", false}, {"login_after_ms", 0}}));
    });
    server.Delete("/faults", [&t](const httplib::Request&, httplib::Response& res) {
        t.clear_faults();
        done(res, "");
    });
    server.Post("/reset", [&t](const httplib::Request&, httplib::Response& res) {
        t.reset();
        done(res, "");
    });
    server.Post("/market/advance", [&t](const httplib::Request& req, httplib::Response& res) {
        auto body = body_of(req, res, true);
        if (!body) return;
        const long long steps = platform::json_read::get_int(*body, "steps", 1);
        if (steps < 0 || steps > 100000) return done(res, "'steps' must be between 0 and 100000");
        t.advance_market(static_cast<int>(steps));
        done(res, "");
    });
    server.Post("/clock", [&t](const httplib::Request& req, httplib::Response& res) {
        auto body = body_of(req, res);
        if (!body) return;
        auto seconds = platform::json_read::opt_int(*body, "advance_seconds");
        if (!seconds) return done(res, "'advance_seconds' must be a whole number");
        t.advance_clock(*seconds);
        done(res, "");
    });
}

}  // namespace tandrel::sim::mt5
