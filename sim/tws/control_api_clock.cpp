// Control API: the simulator's clock (GET/POST /clock) and the realism switches
// (GET/POST /realism).
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "control_api.h"
#include "json_reply.h"
#include "platform/json_read.h"
#include "simulator.h"

namespace tandrel::sim::tws {

namespace {

namespace jr = platform::json_read;
using ojson = nlohmann::ordered_json;

std::optional<nlohmann::json> object_body(const httplib::Request& req, httplib::Response& res) {
    if (req.body.empty()) return nlohmann::json::object();
    auto parsed = jr::parse(req.body);
    if (!parsed || !parsed->is_object()) {
        fail(res, "the body is not a JSON object");
        return std::nullopt;
    }
    return parsed;
}

}  // namespace

void ControlApi::clock_routes() {
    httplib::Server& s = *server_;

    s.Get("/clock", [&sim = sim_](const httplib::Request&, httplib::Response& res) {
        reply(res, sim.call([&sim] { return sim.engine().clock_json(); }));
    });

    // {"advance_seconds": n} (may be fractional or negative) or {"set": "<ISO time>"}; what the
    // open or close passed over does happens before the answer.
    s.Post("/clock", [&sim = sim_](const httplib::Request& req, httplib::Response& res) {
        const auto b = object_body(req, res);
        if (!b) return;
        const auto advance = jr::opt_double(*b, "advance_seconds");
        const auto set_text = jr::opt_string(*b, "set");
        if (advance.has_value() == set_text.has_value()) return fail(res, "give either advance_seconds or set");
        std::optional<std::chrono::sys_seconds> target;
        if (set_text) {
            target = parse_clock_time(*set_text);
            if (!target) return fail(res, "set is not an ISO time (2026-03-09T09:25:00-04:00)");
        }
        if (advance && (*advance < -3.2e8 || *advance > 3.2e8)) return fail(res, "advance_seconds is out of range");
        reply(res, sim.call([&] {
            Engine& e = sim.engine();
            if (target) e.clock().set(*target);
            else e.clock().advance(std::chrono::milliseconds(static_cast<long long>(*advance * 1000.0)));
            e.sync_session();
            return e.clock_json();
        }));
    });

    s.Get("/realism", [&sim = sim_](const httplib::Request&, httplib::Response& res) {
        reply(res, sim.call([&sim] { return realism_json(sim.engine().realism()); }));
    });

    // Any subset of the switches; the others keep their values.
    s.Post("/realism", [&sim = sim_](const httplib::Request& req, httplib::Response& res) {
        const auto b = object_body(req, res);
        if (!b) return;
        RealismConfig updated = sim.call([&sim] { return sim.engine().realism(); });
        const auto problems = apply_realism_json(updated, *b);
        if (!problems.empty()) return fail(res, problems.front());
        reply(res, sim.call([&] {
            sim.engine().realism() = updated;
            // Switching the trading hours settles orders and feeds at once.
            sim.engine().sync_session();
            return realism_json(sim.engine().realism());
        }));
    });
}

}  // namespace tandrel::sim::tws
