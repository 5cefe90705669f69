#include "brokers/ibkr/order_lookup.h"

#include <chrono>

#include "tws/blocking_requests.h"

namespace tandrel::brokers::ibkr {

using namespace std::chrono_literals;

std::vector<OpenOrderView> all_open_orders(tws::Connection& c) {
    const bool listed = request_all_open_orders(c, 2s);
    const std::uint64_t listing = c.state().open_orders_end_count();
    std::vector<OpenOrderView> out;
    for (const tws::Trade* t : c.open_trades()) {
        const bool own = t->order.clientId == c.client_id() || t->placedHere;
        if (!own && !(listed && t->lastOpenOrderListing == listing)) continue;
        OpenOrderView v;
        v.order_id = t->order.orderId;
        v.client_id = t->order.clientId;
        v.symbol = t->contract.symbol;
        v.action = t->order.action;
        v.quantity = t->order.totalQuantity == tws::kUnsetDecimal ? 0.0 : t->order.totalQuantity;
        v.order_type = t->order.orderType;
        v.status = t->orderStatus.status;
        v.filled = t->orderStatus.filled;
        v.remaining = t->orderStatus.remaining;
        v.aux_price = t->order.auxPrice == tws::kUnsetDouble ? 0.0 : t->order.auxPrice;
        out.push_back(std::move(v));
    }
    return out;
}

const tws::Trade* find_known_trade(const tws::Connection& c, std::int64_t order_id) {
    if (const tws::Trade* own = c.trade(order_id)) return own;
    for (const auto& t : c.trades()) {
        if (t.order.orderId == order_id) return &t;
    }
    return nullptr;
}

}  // namespace tandrel::brokers::ibkr
