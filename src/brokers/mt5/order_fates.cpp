/*
 * Searches the terminal for one reference in a fixed order: resting orders, then deals and
 * finished orders of the look-back window, then open positions; the first place that settles the
 * fate ends the search. A read that fails returns no value at once instead of moving on, because
 * an incomplete view could pass for not_found. The result is built up in one local fate, so
 * nothing is remembered between calls.
 */
#include "brokers/mt5/order_fates.h"

#include "platform/log.h"

namespace tandrel::brokers::mt5 {

namespace {

// MQL5 order states. A finished order in another state decides nothing by itself in the search
// below.
constexpr int kOrderStateCanceled = 2, kOrderStateFilled = 4, kOrderStateRejected = 5, kOrderStateExpired = 6;

// MQL5 numbers buy kinds even and sell kinds odd: buy 0, buy limit 2 and buy stop 4 against 1, 3
// and 5. Deals and positions use 0 and 1, so one test serves all three.
std::string side_of(int type) { return type % 2 == 0 ? "BUY" : "SELL"; }

}  // namespace

Mt5OrderFates::Mt5OrderFates(Mt5Connection& connection) : log_(platform::get_logger("mt5")), connection_(connection) {}

std::optional<model::BrokerOrderFate> Mt5OrderFates::find_order(const std::string& broker_ref) {
    // An empty reference would match any order without a comment.
    if (broker_ref.empty() || !connection_.is_connected()) return std::nullopt;
    terminal::TerminalClient& t = connection_.terminal();
    model::BrokerOrderFate fate;
    fate.broker_ref = broker_ref;

    const auto pending = t.orders_get();
    if (!pending.ok()) return std::nullopt;
    for (const terminal::Order& o : *pending.value) {
        if (o.comment != broker_ref) continue;
        fate.state = model::BrokerOrderState::working;
        fate.order_id = std::to_string(o.ticket);
        fate.side = side_of(o.type);
        fate.quantity = o.volume_initial;
        // What is gone from the initial volume has been filled: 1.0 initial with 0.4 left gives
        // 0.6. The fate stays working, and average price and commission are not filled in on this
        // path.
        fate.filled_quantity = o.volume_initial - o.volume_current;
        return fate;
    }

    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(connection_.clock().now_utc().time_since_epoch()).count();
    terminal::HistoryQuery range;
    range.date_from = now - std::chrono::duration_cast<std::chrono::seconds>(kFateLookback).count();
    // The range ends a day ahead of this clock, so that records stamped later, as by a server in
    // another time zone, are still included.
    range.date_to = now + 86400;
    const auto deals = t.history_deals_get(range);
    const auto orders = t.history_orders_get(range);
    if (!deals.ok() || !orders.ok()) return std::nullopt;

    double value = 0.0;
    for (const terminal::Deal& d : *deals.value) {
        // Types 0 and 1 are buys and sells; other deal types, such as balance entries, are no
        // fills. One order may fill in several deals, so volumes are added and prices weighted:
        // 0.6 at 100 and 0.4 at 105 average to 102.
        if (d.comment != broker_ref || (d.type != 0 && d.type != 1)) continue;
        fate.filled_quantity += d.volume;
        value += d.volume * d.price;
        fate.commission += d.commission;
        if (fate.order_id.empty()) fate.order_id = std::to_string(d.order);
        if (fate.side.empty()) fate.side = side_of(d.type);
    }
    bool cancelled = false, rejected = false, filled_order = false;
    for (const terminal::Order& o : *orders.value) {
        if (o.comment != broker_ref) continue;
        fate.quantity += o.volume_initial;
        if (fate.order_id.empty()) fate.order_id = std::to_string(o.ticket);
        if (fate.side.empty()) fate.side = side_of(o.type);
        cancelled = cancelled || o.state == kOrderStateCanceled || o.state == kOrderStateExpired;
        rejected = rejected || o.state == kOrderStateRejected;
        filled_order = filled_order || o.state == kOrderStateFilled;
    }
    // Fills are judged before refusals, so traded volume is not lost behind a rejected record. An
    // order cancelled after a partial fill comes back as cancelled with filled_quantity above
    // zero; readers must look at both.
    if (fate.filled_quantity > 0) {
        fate.average_price = value / fate.filled_quantity;
        fate.state = cancelled ? model::BrokerOrderState::cancelled : model::BrokerOrderState::filled;
        // The order record may be absent while its deals are listed; quantity is then raised to
        // what was filled.
        if (fate.quantity < fate.filled_quantity) fate.quantity = fate.filled_quantity;
        return fate;
    }
    if (rejected) {
        fate.state = model::BrokerOrderState::rejected;
        return fate;
    }
    if (cancelled) {
        fate.state = model::BrokerOrderState::cancelled;
        return fate;
    }

    const auto open = t.positions_get();
    if (!open.ok()) return std::nullopt;
    for (const terminal::Position& p : *open.value) {
        if (p.comment != broker_ref) continue;
        fate.state = model::BrokerOrderState::filled;
        fate.order_id = std::to_string(p.ticket);
        fate.side = side_of(p.type);
        fate.quantity += p.volume;
        fate.filled_quantity += p.volume;
        fate.average_price = p.price_open;
    }
    if (fate.state == model::BrokerOrderState::filled) return fate;
    if (filled_order) {
        // A filled order whose deals the history does not list yet: filled, amount unknown.
        fate.state = model::BrokerOrderState::filled;
        fate.filled_quantity = fate.quantity;
        return fate;
    }
    // An order record in an undecided state may have left its id, side and quantity in fate; they
    // are cleared so that not_found carries none of them.
    fate.state = model::BrokerOrderState::not_found;
    fate.order_id.clear();
    fate.side.clear();
    fate.quantity = 0.0;
    log_->info("[MT5] Orden {}: no consta en el terminal", broker_ref);
    return fate;
}

}  // namespace tandrel::brokers::mt5
