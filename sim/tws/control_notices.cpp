#include "control_notices.h"

#include <algorithm>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "json_reply.h"
#include "platform/json_read.h"
#include "simulator.h"

namespace tandrel::sim::tws {

namespace {

namespace jr = platform::json_read;

}  // namespace

void add_notice_routes(httplib::Server& server, Simulator& sim) {
    // {"client_id", "code", "message"?, "id"? (an order or request id of that client; -1)}
    server.Post("/notices", [&sim](const httplib::Request& req, httplib::Response& res) {
        const auto body = jr::parse(req.body);
        if (!body || !body->is_object()) return reply(res, {{"ok", false}, {"error", "the body is not a JSON object"}}, 400);
        const auto client = jr::opt_int(*body, "client_id");
        const auto code = jr::opt_int(*body, "code");
        if (!client || !code) return reply(res, {{"ok", false}, {"error", "client_id and code are required"}}, 400);
        const long long id = jr::get_int(*body, "id", -1);
        const std::string text = jr::get_string(*body, "message", "Simulated notice");
        const bool sent = sim.call([&] {
            Engine& e = sim.engine();
            const auto ids = e.client_ids();
            if (std::find(ids.begin(), ids.end(), static_cast<int>(*client)) == ids.end()) return false;
            // Connection 0 names none: the message goes to whoever holds the client id.
            e.order_error(static_cast<int>(*client), 0, static_cast<int>(id), static_cast<int>(*code), text);
            return true;
        });
        if (!sent) return reply(res, {{"ok", false}, {"error", "no connection of that client id"}}, 404);
        reply(res, {{"ok", true}}, 200);
    });
}

}  // namespace tandrel::sim::tws
