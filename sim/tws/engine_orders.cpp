// Order requests: placeOrder, cancelOrder, open orders, executions, order ids.
#include <fmt/format.h>

#include "engine.h"
#include "messages.h"
#include "protocol.h"
#include "requests.h"

namespace tandrel::sim::tws {

void Engine::on_place_order(ClientLink& link, std::string_view payload) {
    ReceivedOrder rec;
    rec.seq = ++received_seq_;
    rec.connection = link.id();
    rec.client_id = link.client_id();
    rec.server_version = link.server_version();
    rec.time_unix = clock_.unix_now();
    try {
        rec.ticket = decode_place_order(payload, link.server_version());
    } catch (const wire::DecodeError& e) {
        // Keep what arrived for the record, then answer as TWS does to an unreadable request.
        rec.ticket.raw = split_fields(payload);
        rec.outcome = std::string("unreadable: ") + e.what();
        received_.push_back(std::move(rec));
        throw;
    }
    rec.outcome = orders_.place(link.client_id(), link.id(), rec.ticket);
    received_.push_back(rec);
    duplicate_if_armed(link, rec);
}

void Engine::on_cancel_order(ClientLink& link, std::string_view payload) {
    const CancelOrderRequest req = decode_cancel_order(payload, link.server_version());
    orders_.cancel(link.client_id(), link.id(), req.order_id);
}

void Engine::on_open_orders(ClientLink& link, bool all_clients) {
    const auto orders = orders_.open_orders(all_clients ? std::nullopt : std::optional<int>(link.client_id()));
    for (const SimOrder* o : orders) {
        send_open_order(link, *o);
        link.send(msg_order_status(link.server_version(), *o));
    }
    link.send(msg_open_order_end());
}

void Engine::on_executions(ClientLink& link, std::string_view payload) {
    const ExecutionsRequest req = decode_req_executions(payload);
    for (const Execution& e : orders_.executions()) {
        // A client sees its own executions of the day, also from a new connection; the master
        // client sees everyone's, narrowed by the filter's client id when it names one.
        const bool master = cfg_.master_client_id >= 0 && link.client_id() == cfg_.master_client_id;
        if (!master && e.client_id != link.client_id()) continue;
        if (master && req.client_id != 0 && e.client_id != req.client_id) continue;
        if (!req.account.empty() && req.account != e.account) continue;
        const Instrument* ins = market_.find(e.symbol);
        if (!req.symbol.empty() && upper(req.symbol) != (ins ? ins->info.symbol : e.symbol)) continue;
        if (!req.sec_type.empty() && ins && upper(req.sec_type) != ins->info.sec_type) continue;
        if (!req.side.empty() && !((req.side == "BUY" && e.side == "BOT") || (req.side == "SELL" && e.side == "SLD")))
            continue;
        link.send(msg_execution(link.server_version(), req.req_id, e, ins));
        link.send(msg_commission_report(e));
    }
    link.send(msg_execution_end(req.req_id));
}

void Engine::on_completed_orders(ClientLink& link, std::string_view payload) {
    (void)payload;  // apiOnly: every order here came through the API
    for (const SimOrder& o : orders_.orders())
        if (!o.active()) link.send(msg_completed_order(link.server_version(), o, market_.find(o.ticket.contract.symbol)));
    link.send(msg_completed_orders_end());
}

void Engine::on_req_ids(ClientLink& link) { link.send(msg_next_valid_id(orders_.next_order_id())); }

}  // namespace tandrel::sim::tws
