#include "duplicate_order_fault.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "engine.h"
#include "platform/json_read.h"
#include "simulator.h"

namespace tandrel::sim::tws {

void Engine::duplicate_if_armed(ClientLink& link, const ReceivedOrder& original) {
    if (duplicate_orders_armed_ <= 0 || original.outcome.rfind("accepted", 0) != 0) return;
    --duplicate_orders_armed_;
    ReceivedOrder copy = original;
    copy.seq = ++received_seq_;
    copy.ticket.order_id = orders_.next_order_id();
    copy.outcome = orders_.place(link.client_id(), link.id(), copy.ticket);
    received_.push_back(std::move(copy));
}

void add_duplicate_order_route(httplib::Server& server, Simulator& sim) {
    server.Post("/faults/duplicate-next-order", [&sim](const httplib::Request& req, httplib::Response& res) {
        auto body = req.body.empty() ? std::optional<nlohmann::json>(nlohmann::json::object())
                                     : platform::json_read::parse(req.body);
        const long long count = body && body->is_object() ? platform::json_read::get_int(*body, "count", 1) : -1;
        if (count < 0 || count > 1000) {
            res.status = 400;
            res.set_content(R"({"ok": false, "error": "count must be between 0 and 1000"})", "application/json");
            return;
        }
        sim.call([&] {
            sim.engine().duplicate_orders_armed() = static_cast<int>(count);
            return 0;
        });
        res.set_content(nlohmann::json{{"ok", true}, {"count", count}}.dump(), "application/json");
    });
}

}  // namespace tandrel::sim::tws
