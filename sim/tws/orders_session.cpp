// The order engine and the trading calendar: which orders may work in the session at hand,
// warning 399 for those that wait, what the open and the close do to them.
#include <fmt/format.h>

#include "orders.h"

namespace tandrel::sim::tws {

bool OrderBook::may_trade(const SimOrder& o) const {
    switch (session_.phase()) {
        case SessionPhase::regular: return true;
        case SessionPhase::pre_market:
        case SessionPhase::after_hours:
            // Market orders never work outside regular hours; others only with outsideRth.
            return o.ticket.outside_rth && o.ticket.order_type != "MKT";
        case SessionPhase::closed: return false;
    }
    return false;
}

std::string OrderBook::hours_warning(const SimOrder& o) const {
    const SysSeconds now = session_.time();
    const bool extended = o.ticket.outside_rth && o.ticket.order_type != "MKT";
    const SysSeconds until = extended ? next_extended_open(now) : next_regular_open(now);
    const Instrument* ins = market_.find(o.ticket.contract.symbol);
    const std::string primary = ins ? ins->info.primary_exchange : std::string("SMART");
    const std::string exchange = primary == "NASDAQ" ? "NASDAQ.NMS" : primary;
    const std::string size = o.cash_order ? fmt::format("{} USD", o.ticket.cash_qty) : fmt::format("{}", o.quantity);
    return fmt::format("Order Message:\n{} {} {} {}\nWarning: your order will not be placed at the exchange until {} "
                       "US/Eastern",
                       o.ticket.action, size, o.ticket.contract.symbol, exchange, new_york_text(until));
}

void OrderBook::on_session_change() {
    if (in_evaluation_) return;
    in_evaluation_ = true;
    for (auto& o : orders_) {
        if (o.phase == Phase::waiting_open && may_trade(o)) start_working(o);
        else if (o.phase == Phase::working) evaluate(o);
    }
    in_evaluation_ = false;
}

void OrderBook::expire_day_orders(bool extended_end) {
    for (auto& o : orders_) {
        if (o.phase != Phase::working && o.phase != Phase::waiting_parent) continue;
        if (o.ticket.tif != "DAY" || o.ticket.outside_rth != extended_end) continue;
        finish_cancel(o, true);
    }
}

}  // namespace tandrel::sim::tws
