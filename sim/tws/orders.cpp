#include "orders.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "platform/clock.h"
#include "protocol.h"

namespace tandrel::sim::tws {

bool is_unset(double v) { return v == wire::kUnsetDouble || std::isnan(v); }

namespace {

double snap_qty(double q) { return std::round(q * 1e8) / 1e8; }

bool known_type(const std::string& t) {
    return t == "MKT" || t == "LMT" || t == "STP" || t == "STP LMT" || t == "TRAIL";
}

// Fill price of a marketable order: the far side of the quote, or last when there is no quote.
double market_price(const Quote& q, bool buy) {
    const double side = buy ? q.ask : q.bid;
    return side > 0 ? side : q.last;
}

// The price increment an order price must keep: the instrument's tick, 0.0001 below 1 USD.
bool on_tick(double price, double min_tick) {
    const double tick = price < 1.0 ? 0.0001 : (min_tick > 0 ? min_tick : 0.01);
    const double steps = price / tick;
    // Prices travel as decimal texts: a millionth of a tick is rounding, not a price.
    return std::fabs(steps - std::round(steps)) < 1e-6;
}

// Limit and stop / aux prices (a trailing amount included) on the instrument's tick.
bool prices_on_tick(const OrderTicket& t, const Instrument& ins) {
    for (const double p : {t.lmt_price, t.aux_price}) {
        if (is_unset(p) || p <= 0) continue;
        if (!on_tick(p, ins.info.min_tick)) return false;
    }
    return true;
}

}  // namespace

OrderBook::OrderBook(const SimConfig& cfg, Market& market, std::map<std::string, Account>& accounts,
                     OrderEvents& events, const OrderSession& session, Scheduler schedule)
    : cfg_(cfg), market_(market), accounts_(accounts), events_(events), session_(session),
      schedule_(std::move(schedule)),
      next_order_id_(cfg.next_order_id) {
    faults_.fill_delay_ms = cfg.fill_delay_ms;
    if (cfg.partial_fill_ratio < 1.0) {
        faults_.partial_ratio = cfg.partial_fill_ratio;
        faults_.partial_count = -1;
    }
}

SimOrder* OrderBook::find(int client_id, int order_id) {
    for (auto& o : orders_)
        if (o.client_id == client_id && o.ticket.order_id == order_id) return &o;
    return nullptr;
}

std::string OrderBook::validate(const OrderTicket& t, const Instrument* ins, std::string& account) const {
    if (t.action != "BUY" && t.action != "SELL" && t.action != "SSHORT")
        return fmt::format("Invalid action '{}'", t.action);
    if (!known_type(t.order_type))
        return fmt::format("Order type {} is not supported by this simulator", t.order_type);
    const bool cash = !is_unset(t.cash_qty) && t.cash_qty > 0;
    const bool has_qty = !is_unset(t.total_quantity) && t.total_quantity > 0;
    if (!cash && !has_qty) return "Order quantity must be greater than zero";
    if (cash && t.order_type != "MKT" && t.order_type != "LMT")
        return "Cash quantity is only accepted on market and limit orders";
    if ((t.order_type == "LMT" || t.order_type == "STP LMT") && (is_unset(t.lmt_price) || t.lmt_price <= 0))
        return "Limit price is missing";
    if ((t.order_type == "STP" || t.order_type == "STP LMT") && (is_unset(t.aux_price) || t.aux_price <= 0))
        return "Stop price is missing";
    if (t.order_type == "TRAIL" && (is_unset(t.aux_price) || t.aux_price <= 0) &&
        (is_unset(t.trailing_percent) || t.trailing_percent <= 0))
        return "Trailing amount or trailing percent is missing";
    account = t.account;
    if (account.empty()) {
        account = accounts_.empty() ? std::string() : cfg_.accounts.front().id;
    } else if (!accounts_.count(account)) {
        return fmt::format("Account {} is not managed by this login", account);
    }
    (void)ins;
    return {};
}

void OrderBook::set_status(SimOrder& o, const std::string& status) { o.status = status; }

std::string OrderBook::place(int client_id, std::uint64_t connection, const OrderTicket& ticket) {
    note_order_id(ticket.order_id);
    Instrument* ins = nullptr;
    const ContractFields& c = ticket.contract;
    if (c.sec_type.empty() || c.sec_type == "STK") {
        ins = c.symbol.empty() ? market_.find_con_id(c.con_id) : market_.find(c.symbol);
        if (ins && ins->info.sec_type != "STK") ins = nullptr;
    } else if (c.sec_type == "OPT" || c.sec_type == "FUT") {
        // Options and futures the account knows (from its holdings or the symbols) trade.
        ins = market_.find_derivative(c.sec_type, c.con_id, c.symbol, c.last_trade_date, c.strike, c.right,
                                      c.multiplier);
    }
    SimOrder* existing = find(client_id, ticket.order_id);
    if (existing && !existing->active()) {
        events_.order_error(client_id, connection, ticket.order_id, err::duplicate_order_id,
                            err::duplicate_order_id_text);
        return "rejected: duplicate order id";
    }
    if (cfg_.realism.tick_check && ins && !prices_on_tick(ticket, *ins)) {
        // TWS refuses the order before it exists (a modification leaves the order as it was).
        events_.order_error(client_id, connection, ticket.order_id, err::price_off_tick, err::price_off_tick_text);
        return "rejected: price does not conform to the minimum price variation";
    }
    const bool tif_preset = ticket.tif.empty();
    if (existing) {
        // A placeOrder for a working order's id modifies it.
        const bool was_held = existing->phase == Phase::held;
        existing->ticket = ticket;
        if (tif_preset) tif_preset_applied(*existing);
        if (!existing->cash_order || existing->filled == 0) {
            existing->cash_order = !is_unset(ticket.cash_qty) && ticket.cash_qty > 0 &&
                                   (is_unset(ticket.total_quantity) || ticket.total_quantity <= 0);
            existing->quantity = existing->cash_order ? 0.0 : ticket.total_quantity;
        }
        events_.order_changed(*existing);
        if (was_held && ticket.transmit) transmit(*existing);
        else if (existing->phase == Phase::working) evaluate(*existing);
        return "modified";
    }
    if (!ins) {
        events_.order_error(client_id, connection, ticket.order_id, err::no_security_definition,
                            err::no_security_definition_text);
        return "rejected: no security definition";
    }

    orders_.push_back(SimOrder{});
    SimOrder& o = orders_.back();
    o.ticket = ticket;
    o.ticket.contract.symbol = ins->key;
    o.client_id = client_id;
    o.connection = connection;
    o.perm_id = next_perm_id_++;
    o.cash_order = !is_unset(ticket.cash_qty) && ticket.cash_qty > 0 &&
                   (is_unset(ticket.total_quantity) || ticket.total_quantity <= 0);
    o.quantity = o.cash_order ? 0.0 : (is_unset(ticket.total_quantity) ? 0.0 : ticket.total_quantity);
    if (ticket.action == "SSHORT") o.ticket.action = "SELL";

    std::string account;
    std::string problem = validate(ticket, ins, account);
    o.account = account;
    if (problem.empty() && o.cash_order && !cfg_.cash_qty_stock_orders) {
        // Through the API IB takes cash quantities only for forex and crypto; TWS cancels a
        // stock order sized in money at once.
        o.phase = Phase::done;
        o.done_unix = session_.time().time_since_epoch().count();
        set_status(o, "Cancelled");
        events_.order_error(client_id, connection, ticket.order_id, err::cash_qty_not_allowed,
                            err::cash_qty_not_allowed_text);
        events_.order_changed(o);
        return std::string("rejected: ") + err::cash_qty_not_allowed_text;
    }
    if (problem.empty()) {
        const auto rs = faults_.reject_symbols.find(ins->info.symbol);
        if (rs != faults_.reject_symbols.end()) {
            problem = rs->second;
        } else if (faults_.reject_next > 0) {
            --faults_.reject_next;
            problem = faults_.reject_next_reason;
        }
    }
    if (problem.empty() && ticket.parent_id != 0) {
        const SimOrder* parent = find(client_id, ticket.parent_id);
        if (!parent) problem = fmt::format("Parent order {} is not found", ticket.parent_id);
        else if (parent->status == "Cancelled" || parent->status == "Inactive")
            problem = fmt::format("Parent order {} is no longer working", ticket.parent_id);
    }
    if (!problem.empty()) {
        reject(o, err::order_rejected, "Order rejected - reason:" + problem);
        return "rejected: " + problem;
    }
    if (tif_preset) tif_preset_applied(o);
    if (faults_.partial_count != 0) {
        o.partial_ratio = faults_.partial_ratio;
        if (faults_.partial_count > 0) --faults_.partial_count;
    }

    if (!ticket.transmit) {
        o.phase = Phase::held;
        set_status(o, "PendingSubmit");
        events_.order_changed(o);
        return "accepted (held until transmitted)";
    }
    if (ticket.parent_id != 0) {
        SimOrder* parent = find(client_id, ticket.parent_id);
        if (parent->phase == Phase::held) {
            // The last child of a group transmits the parent and every child held with it.
            o.phase = Phase::held;
            transmit(*parent);
            return "accepted";
        }
    }
    activate(o);
    return "accepted";
}

void OrderBook::reject(SimOrder& o, int code, const std::string& text) {
    o.phase = Phase::done;
    o.done_unix = session_.time().time_since_epoch().count();
    set_status(o, faults_.reject_status);
    events_.order_error(o.client_id, o.connection, o.ticket.order_id, code, text);
    events_.order_changed(o);
}

void OrderBook::transmit(SimOrder& parent) {
    activate(parent);
    for (auto& child : orders_) {
        if (child.client_id == parent.client_id && child.ticket.parent_id == parent.ticket.order_id &&
            child.phase == Phase::held)
            activate(child);
    }
}

void OrderBook::tif_preset_applied(SimOrder& o) {
    // TWS's order preset gives an order without a time in force DAY.
    o.ticket.tif = "DAY";
    if (cfg_.realism.tif_preset_warning)
        events_.order_error(o.client_id, o.connection, o.ticket.order_id, err::tif_preset, err::tif_preset_text);
}

void OrderBook::activate(SimOrder& o) {
    const SimOrder* parent = o.ticket.parent_id != 0 ? find(o.client_id, o.ticket.parent_id) : nullptr;
    const bool parent_done = parent && parent->status == "Filled";
    if (parent && !parent_done) {
        o.phase = Phase::waiting_parent;
        set_status(o, "PreSubmitted");
        events_.order_changed(o);
        return;
    }
    if (!may_trade(o)) {
        // Outside its session the order waits at IB until the open, with warning 399.
        o.phase = Phase::waiting_open;
        set_status(o, "PreSubmitted");
        events_.order_error(o.client_id, o.connection, o.ticket.order_id, err::order_message, hours_warning(o));
        events_.order_changed(o);
        return;
    }
    start_working(o);
}

void OrderBook::start_working(SimOrder& o) {
    o.phase = Phase::working;
    const std::string& type = o.ticket.order_type;
    const bool simulated_stop = type == "STP" || type == "STP LMT" || type == "TRAIL";
    if (!simulated_stop && cfg_.realism.presubmitted_first && o.status != "PreSubmitted") {
        set_status(o, "PreSubmitted");
        events_.order_changed(o);
    }
    set_status(o, simulated_stop ? "PreSubmitted" : "Submitted");
    if (const Instrument* ins = market_.find(o.ticket.contract.symbol)) o.trail_extreme = ins->quote.last;
    if (!is_unset(o.ticket.trail_stop_price)) o.trail_stop = o.ticket.trail_stop_price;
    o.ready_at = platform::clock().now_steady() + std::chrono::milliseconds(faults_.fill_delay_ms);
    events_.order_changed(o);
    if (faults_.fill_delay_ms > 0) {
        schedule_(std::chrono::milliseconds(faults_.fill_delay_ms));
        return;
    }
    evaluate(o);
}

void OrderBook::evaluate(SimOrder& o) {
    if (o.phase != Phase::working || o.partial_hold) return;
    if (!may_trade(o)) return;
    if (platform::clock().now_steady() < o.ready_at) return;
    Instrument* ins = market_.find(o.ticket.contract.symbol);
    if (!ins) return;
    const Quote& q = ins->quote;
    const bool buy = o.is_buy();
    const std::string& type = o.ticket.order_type;
    bool marketable = false;
    double price = market_price(q, buy);

    if (type == "TRAIL" && !o.triggered) {
        const double last = q.last;
        o.trail_extreme = buy ? std::min(o.trail_extreme > 0 ? o.trail_extreme : last, last)
                              : std::max(o.trail_extreme, last);
        const double amount = !is_unset(o.ticket.aux_price) && o.ticket.aux_price > 0
                                  ? o.ticket.aux_price
                                  : o.trail_extreme * o.ticket.trailing_percent / 100.0;
        const double natural = buy ? o.trail_extreme + amount : o.trail_extreme - amount;
        if (is_unset(o.trail_stop)) o.trail_stop = natural;
        else o.trail_stop = buy ? std::min(o.trail_stop, natural) : std::max(o.trail_stop, natural);
        if (buy ? last >= o.trail_stop : last <= o.trail_stop) o.triggered = true;
        if (!o.triggered) return;
    }
    if ((type == "STP" || type == "STP LMT") && !o.triggered) {
        if (buy ? q.last >= o.ticket.aux_price : q.last <= o.ticket.aux_price) o.triggered = true;
        if (!o.triggered) return;
        if (type == "STP LMT") {
            set_status(o, "Submitted");
            events_.order_changed(o);
        }
    }
    if (type == "MKT" || type == "STP" || type == "TRAIL") {
        marketable = price > 0;
    } else {  // LMT, triggered STP LMT
        const double limit = o.ticket.lmt_price;
        marketable = price > 0 && (buy ? price <= limit : price >= limit);
    }
    if (!marketable) return;

    double quantity = o.remaining();
    if (o.cash_order && o.quantity == 0) {
        // Cash quantity buys the fractional shares the cash pays for, to 4 decimals.
        const double basis = type == "LMT" ? std::min(price, o.ticket.lmt_price) : price;
        o.quantity = std::floor(o.ticket.cash_qty / basis * 1e4) / 1e4;
        quantity = o.quantity;
        if (quantity <= 0) {
            reject(o, err::order_rejected, "Order rejected - reason:Cash quantity buys no shares");
            return;
        }
    }
    if (o.partial_ratio < 1.0 && o.filled == 0) {
        const double part = snap_qty(o.quantity * o.partial_ratio);
        if (part > 0 && part < quantity) {
            quantity = part;
            o.partial_hold = true;
        }
    }
    fill(o, quantity, price);
}

double OrderBook::commission_for(double quantity, double price) const {
    const double raw = std::max(cfg_.commission.minimum, quantity * cfg_.commission.per_share);
    const double cap = cfg_.commission.max_fraction * quantity * price;
    return std::round(std::min(raw, cap > 0 ? cap : raw) * 100.0) / 100.0;
}

std::string OrderBook::make_exec_id() {
    ++exec_counter_;
    return fmt::format("{:08x}.{:08x}.01.01", static_cast<unsigned>(mix_seed(cfg_.seed, "exec") & 0xffffffffu),
                       static_cast<unsigned>(exec_counter_));
}

void OrderBook::fill(SimOrder& o, double quantity, double price) {
    quantity = snap_qty(quantity);
    if (quantity <= 0) return;
    Account& account = accounts_.at(o.account);
    const Instrument* ins = market_.find(o.ticket.contract.symbol);
    const double multiplier = ins ? ins->info.multiplier : 1.0;
    const double commission = commission_for(quantity, price * multiplier);
    const FillOutcome outcome = account.apply_fill(o.ticket.contract.symbol, o.is_buy() ? quantity : -quantity,
                                                   price * multiplier, commission,
                                                   ins && ins->info.sec_type == "FUT");

    const double before = o.filled;
    o.filled = snap_qty(o.filled + quantity);
    o.avg_fill_price = (before * o.avg_fill_price + quantity * price) / o.filled;
    o.last_fill_price = price;
    const bool complete = o.remaining() <= 1e-9;
    if (complete) {
        o.phase = Phase::done;
        o.done_unix = session_.time().time_since_epoch().count();
        set_status(o, "Filled");
    } else {
        set_status(o, "Submitted");
    }

    Execution e;
    e.exec_id = make_exec_id();
    e.time_unix = session_.time().time_since_epoch().count();
    e.account = o.account;
    e.symbol = o.ticket.contract.symbol;
    e.side = o.is_buy() ? "BOT" : "SLD";
    e.shares = quantity;
    e.price = price;
    e.cum_qty = o.filled;
    e.avg_price = o.avg_fill_price;
    e.perm_id = o.perm_id;
    e.order_id = o.ticket.order_id;
    e.client_id = o.client_id;
    e.order_ref = o.ticket.order_ref;
    e.commission = commission;
    e.realized = outcome.reduced ? outcome.realized : wire::kUnsetDouble;
    o.executions.push_back(e);
    executions_.push_back(e);
    events_.order_filled(o, e);

    if (complete) {
        // Children of a filled parent start working; a filled child ends its siblings.
        for (auto& child : orders_) {
            if (child.client_id == o.client_id && child.ticket.parent_id == o.ticket.order_id &&
                child.phase == Phase::waiting_parent)
                activate(child);
        }
        if (o.ticket.parent_id != 0) {
            for (auto& sibling : orders_) {
                if (&sibling != &o && sibling.client_id == o.client_id &&
                    sibling.ticket.parent_id == o.ticket.parent_id && sibling.active())
                    finish_cancel(sibling, false);
            }
        }
        cancel_oca(o);
    }
}

void OrderBook::cancel_oca(const SimOrder& filled) {
    if (filled.ticket.oca_group.empty()) return;
    for (auto& other : orders_) {
        if (&other != &filled && other.active() && other.client_id == filled.client_id &&
            other.ticket.oca_group == filled.ticket.oca_group)
            finish_cancel(other, false);
    }
}

void OrderBook::finish_cancel(SimOrder& o, bool tell_error, const char* status) {
    o.phase = Phase::done;
    o.done_unix = session_.time().time_since_epoch().count();
    set_status(o, status);
    events_.order_changed(o);
    if (tell_error)
        events_.order_error(o.client_id, o.connection, o.ticket.order_id, err::order_cancelled,
                            "Order Canceled - reason:");
    cancel_children(o);
}

void OrderBook::cancel_children(const SimOrder& parent) {
    for (auto& child : orders_) {
        if (child.client_id == parent.client_id && child.ticket.parent_id == parent.ticket.order_id &&
            child.active() && child.phase != Phase::working)
            finish_cancel(child, true);
    }
}

void OrderBook::cancel(int client_id, std::uint64_t connection, int order_id) {
    SimOrder* o = find(client_id, order_id);
    if (!o) {
        events_.order_error(client_id, connection, order_id, err::cancel_not_found,
                            fmt::format("OrderId {} that needs to be cancelled is not found.", order_id));
        return;
    }
    if (!o->active()) {
        events_.order_error(client_id, connection, order_id, err::cancel_not_cancellable,
                            fmt::format("OrderId {} that needs to be cancelled cannot be cancelled, state: {}.",
                                        order_id, o->status));
        return;
    }
    api_cancel(*o);
}

void OrderBook::api_cancel(SimOrder& o) {
    // An order that never reached the exchange (not transmitted, or waiting for its session)
    // ends ApiCancelled; one at the exchange Cancelled. Either shows PendingCancel first.
    const bool reached_exchange = o.phase != Phase::held && o.phase != Phase::waiting_open;
    if (cfg_.realism.pending_cancel) {
        set_status(o, "PendingCancel");
        events_.order_changed(o);
    }
    finish_cancel(o, true, !reached_exchange && cfg_.realism.api_cancelled ? "ApiCancelled" : "Cancelled");
}

void OrderBook::global_cancel() {
    for (auto& o : orders_)
        if (o.active()) api_cancel(o);
}

void OrderBook::on_prices(const std::vector<std::string>& symbols) {
    if (in_evaluation_) return;
    in_evaluation_ = true;
    for (auto& o : orders_) {
        if (o.phase != Phase::working) continue;
        if (std::find(symbols.begin(), symbols.end(), o.ticket.contract.symbol) == symbols.end()) continue;
        evaluate(o);
    }
    in_evaluation_ = false;
}

void OrderBook::on_timer() {
    for (auto& o : orders_)
        if (o.phase == Phase::working) evaluate(o);
}

bool OrderBook::manual_fill(int client_id, int order_id, std::optional<double> quantity,
                            std::optional<double> price, std::string& error) {
    SimOrder* o = find(client_id, order_id);
    if (!o) { error = "no such order"; return false; }
    if (o->phase != Phase::working) { error = "the order is not working (status " + o->status + ")"; return false; }
    const Instrument* ins = market_.find(o->ticket.contract.symbol);
    const double p = price.value_or(ins ? market_price(ins->quote, o->is_buy()) : 0.0);
    if (!(p > 0)) { error = "no price to fill at"; return false; }
    if (o->cash_order && o->quantity == 0) o->quantity = std::floor(o->ticket.cash_qty / p * 1e4) / 1e4;
    const double q = std::min(quantity.value_or(o->remaining()), o->remaining());
    if (!(q > 0)) { error = "nothing left to fill"; return false; }
    fill(*o, q, p);
    return true;
}

bool OrderBook::system_cancel(int client_id, int order_id, std::string& error) {
    SimOrder* o = find(client_id, order_id);
    if (!o) { error = "no such order"; return false; }
    if (!o->active()) { error = "the order is already " + o->status; return false; }
    finish_cancel(*o, true);
    return true;
}

std::vector<const SimOrder*> OrderBook::open_orders(std::optional<int> client_id) const {
    std::vector<const SimOrder*> out;
    for (const auto& o : orders_)
        if (o.active() && (!client_id || *client_id == o.client_id)) out.push_back(&o);
    return out;
}

}  // namespace tandrel::sim::tws
