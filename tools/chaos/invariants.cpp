#include "chaos/invariants.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "journal/order_ref.h"

namespace tandrel::chaos {

namespace {

using tools::BrokerOrder;

bool near(double a, double b) { return std::fabs(a - b) < 1e-6; }

std::string qty(double q) {
    if (near(q, std::round(q))) return fmt::format("{:.0f}", q);
    return fmt::format("{:.4f}", q);
}

int order_side(const BrokerOrder& o) { return o.action == "BUY" ? 1 : -1; }

const ReportRecord* last_report(const ChaosRecords& r, long long id) {
    const ReportRecord* last = nullptr;
    for (const auto& rep : r.reports)
        if (rep.signal_id == id) last = &rep;
    return last;
}

double filled_for(const std::vector<BrokerOrder>& orders) {
    double f = 0;
    for (const auto& o : orders) f += o.filled;
    return f;
}

// Orders are told apart by their place among the orders of every TWS instance (seq restarts with
// a new TWS), kept here as (connection, client id, order id, seq).
using OrderKey = std::tuple<int, int, long long, long long>;
OrderKey key_of(const BrokerOrder& o) { return {o.connection, o.client_id, o.order_id, o.seq}; }

std::set<OrderKey> reversal_close_keys(const Plan& plan, const ChaosRecords& records) {
    std::set<OrderKey> keys;
    const std::vector<bool> closes = reversal_closes(plan, records);
    for (std::size_t i = 0; i < records.orders.size(); ++i)
        if (closes[i]) keys.insert(key_of(records.orders[i]));
    return keys;
}

bool opening(Effect e) { return e == Effect::opens_long || e == Effect::opens_short || e == Effect::adds_long; }

using Check = std::function<void(const Plan&, const ChaosRecords&, const std::map<long long, std::vector<BrokerOrder>>&,
                                 std::vector<Violation>&)>;

void check_one_order(const Plan& plan, const ChaosRecords& records,
                     const std::map<long long, std::vector<BrokerOrder>>& by_signal, std::vector<Violation>& out) {
    const std::set<OrderKey> reversal = reversal_close_keys(plan, records);
    for (const auto& [id, orders] : by_signal) {
        if (id == 0 || id == kUnreferencedOrders) continue;
        std::map<std::string, std::vector<const BrokerOrder*>> taken;
        for (const auto& o : orders)
            if (order_taken(o) && !reversal.count(key_of(o))) taken[o.symbol].push_back(&o);
        for (const auto& [symbol, list] : taken) {
            if (list.size() <= 1) continue;
            std::string detail = fmt::format("{} orders for {} reached TWS and were taken:", list.size(), symbol);
            for (const auto* o : list) detail += "\n      " + describe_order(*o);
            out.push_back(Violation{"one-order", id, detail, list[1]->time_ms});
        }
    }
}

void check_no_stray_order(const Plan& plan, const ChaosRecords&,
                          const std::map<long long, std::vector<BrokerOrder>>& by_signal, std::vector<Violation>& out) {
    for (const auto& [id, orders] : by_signal) {
        if (id == kUnreferencedOrders) continue;
        const PlannedSignal* s = id ? plan.find(id) : nullptr;
        for (const auto& o : orders) {
            if (id == 0) {
                out.push_back(Violation{"no-stray-order", 0,
                                        fmt::format("an order whose reference \"{}\" names no signal: {}", o.reference,
                                                    describe_order(o)),
                                        o.time_ms});
                continue;
            }
            if (!s || s->effect == Effect::close_all) continue;
            const int want = broker_side(s->effect);
            if (want == 0 || want != order_side(o) || o.symbol != s->symbol)
                out.push_back(Violation{"no-stray-order", id,
                                        fmt::format("the signal ({} {}: {}) asks for {}, TWS received {}", s->body.value("action", ""),
                                                    s->symbol, effect_name(s->effect),
                                                    want == 0 ? "no order" : want > 0 ? "a buy" : "a sell", describe_order(o)),
                                        o.time_ms});
        }
    }
}

void check_reported(const Plan& plan, const ChaosRecords& records,
                    const std::map<long long, std::vector<BrokerOrder>>& by_signal, std::vector<Violation>& out) {
    static const std::vector<BrokerOrder> none;
    const std::set<OrderKey> reversal = reversal_close_keys(plan, records);
    for (const auto& wave : plan.waves) {
        for (const auto& s : wave.signals) {
            const auto released = records.released_ms.find(s.id);
            if (released == records.released_ms.end()) continue;  // never sent (the session was cut short)
            const auto found = by_signal.find(s.id);
            const auto& orders = found == by_signal.end() ? none : found->second;
            // A reversal reports its opening; its close is checked by the positions.
            std::vector<BrokerOrder> reported_orders;
            for (const auto& o : orders)
                if (!reversal.count(key_of(o))) reported_orders.push_back(o);
            const double filled = filled_for(reported_orders);
            const ReportRecord* rep = last_report(records, s.id);
            if (!rep) {
                out.push_back(Violation{"reported", s.id,
                                        fmt::format("no execution report reached the server ({} filled at TWS)", qty(filled)),
                                        released->second});
                continue;
            }
            if (!rep->success) {
                if (filled > 0)
                    out.push_back(Violation{"reported", s.id,
                                            fmt::format("reported FAILED (\"{}\") but TWS filled {} for it", rep->failure_reason,
                                                        qty(filled)),
                                            rep->time_ms});
                continue;
            }
            if (s.effect == Effect::close_all || s.effect == Effect::none) continue;
            if (!near(filled, rep->quantity))
                out.push_back(Violation{"reported", s.id,
                                        fmt::format("reported executed {} {} but TWS filled {} for it", rep->action,
                                                    qty(rep->quantity), qty(filled)),
                                        rep->time_ms});
        }
    }
}

// What the executed signals add up to, per symbol: each signal once, as its last accepted report
// says (after its reversal's close, as TWS filled it), in the order of those reports; a close-all
// reported executed, and the orders without a reference, as TWS filled their orders, at the
// moment TWS received them.
std::map<std::string, double> reported_book(const Plan& plan, const ChaosRecords& records) {
    std::map<long long, std::size_t> last;  // signal id -> index of its last report
    for (std::size_t i = 0; i < records.reports.size(); ++i) last[records.reports[i].signal_id] = i;
    const std::vector<bool> closes = reversal_closes(plan, records);
    std::map<long long, double> reversal_fill;  // signal id -> signed fill of its reversal's close
    struct Step {
        long long time_ms;
        std::size_t report = 0;          // index into reports, when from a report
        const BrokerOrder* order = nullptr;  // an unreferenced order
    };
    std::vector<Step> steps;
    // A close-all reports how many positions it closed, not what: its orders count as TWS filled them.
    auto executed_close_all = [&](long long id) {
        const PlannedSignal* s = plan.find(id);
        const auto it = last.find(id);
        return s && s->effect == Effect::close_all && it != last.end() && records.reports[it->second].success;
    };
    for (std::size_t i = 0; i < records.orders.size(); ++i) {
        const BrokerOrder& o = records.orders[i];
        const auto id = signal_of_ref(o.reference);
        if (o.reference.empty() || (id && executed_close_all(*id))) {
            steps.push_back({o.time_ms, 0, &o});
        } else if (closes[i] && id) {
            reversal_fill[*id] += order_side(o) * o.filled;
        }
    }
    for (std::size_t i = 0; i < records.reports.size(); ++i) steps.push_back({records.reports[i].time_ms, i, nullptr});
    std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.time_ms < b.time_ms; });

    std::map<std::string, double> book;
    for (const Step& step : steps) {
        if (step.order) {
            book[step.order->symbol] += order_side(*step.order) * step.order->filled;
            continue;
        }
        const ReportRecord& rep = records.reports[step.report];
        if (last[rep.signal_id] != step.report || !rep.success) continue;
        const PlannedSignal* s = plan.find(rep.signal_id);
        if (!s) continue;
        if (s->effect == Effect::close_all) continue;  // its orders are in the steps
        int sign = 0;
        const std::string& a = rep.action;
        // The client reports a partial cover as BUY_PARTIAL_SHORT.
        if (a == "BUY" || a == "BUY_INCREASE" || a == "COVER_SHORT" || a == "COVER_PARTIAL" || a == "BUY_PARTIAL_SHORT")
            sign = 1;
        else if (a == "SELL" || a == "SELL_PARTIAL" || a == "SHORT") sign = -1;
        else if (a == "PLACE_LIMIT") sign = broker_side(s->effect);
        if (const auto it = reversal_fill.find(rep.signal_id); it != reversal_fill.end()) book[s->symbol] += it->second;
        book[s->symbol] += sign * rep.quantity;
    }
    for (auto it = book.begin(); it != book.end();) it = near(it->second, 0) ? book.erase(it) : std::next(it);
    return book;
}

// A signal executed once is reported executed once: a second accepted success report counts the
// trade twice on the server.
void check_one_report(const Plan&, const ChaosRecords& records, const std::map<long long, std::vector<BrokerOrder>>&,
                      std::vector<Violation>& out) {
    std::map<long long, std::vector<const ReportRecord*>> successes;
    for (const auto& rep : records.reports)
        if (rep.success) successes[rep.signal_id].push_back(&rep);
    for (const auto& [id, list] : successes) {
        if (list.size() <= 1) continue;
        out.push_back(Violation{"one-report", id,
                                fmt::format("the server accepted {} success reports of it ({} {})", list.size(),
                                            list[0]->action, qty(list[0]->quantity)),
                                list[1]->time_ms});
    }
}

void compare_books(const std::string& invariant, const std::string& left_name, const std::map<std::string, double>& left,
                   const std::string& right_name, const std::map<std::string, double>& right, std::vector<Violation>& out) {
    std::set<std::string> symbols;
    for (const auto& [s, q] : left) symbols.insert(s);
    for (const auto& [s, q] : right) symbols.insert(s);
    for (const auto& s : symbols) {
        const double l = left.count(s) ? left.at(s) : 0, r = right.count(s) ? right.at(s) : 0;
        if (!near(l, r))
            out.push_back(Violation{invariant, 0, fmt::format("{}: {} {}, {} {}", s, left_name, qty(l), right_name, qty(r)), 0});
    }
}

void check_positions(const Plan& plan, const ChaosRecords& records, const std::map<long long, std::vector<BrokerOrder>>&,
                     std::vector<Violation>& out) {
    compare_books("positions", "the broker holds", records.broker_positions, "the reported executions add up to",
                  reported_book(plan, records), out);
}

void check_server_view(const Plan&, const ChaosRecords& records, const std::map<long long, std::vector<BrokerOrder>>&,
                       std::vector<Violation>& out) {
    if (!records.final_sync) {
        out.push_back(Violation{"server-view", 0, "the client did not sync its positions after the session", 0});
        return;
    }
    compare_books("server-view", "the server holds", records.server_positions, "the broker holds", records.broker_positions,
                  out);
}

const std::vector<Check>& checks() {
    static const std::vector<Check> list = {check_one_order, check_no_stray_order, check_reported, check_one_report,
                                            check_positions, check_server_view};
    return list;
}

}  // namespace

bool order_taken(const BrokerOrder& o) {
    if (o.filled > 0) return true;
    if (o.outcome.rfind("accepted", 0) != 0 && o.outcome != "modified") return false;
    return o.status != "Cancelled" && o.status != "ApiCancelled" && o.status != "Inactive" && !o.status.empty();
}

std::optional<long long> signal_of_ref(const std::string& order_ref) {
    const auto ref = journal::parse_order_ref(order_ref);
    if (!ref) return std::nullopt;
    return ref->signal_id;
}

std::map<long long, std::vector<BrokerOrder>> attribute_orders(const Plan& plan, const ChaosRecords& records) {
    std::map<long long, std::vector<BrokerOrder>> out;
    for (const auto& o : records.orders) {
        if (o.reference.empty()) {
            out[kUnreferencedOrders].push_back(o);
            continue;
        }
        const auto id = signal_of_ref(o.reference);
        out[id && plan.find(*id) ? *id : 0].push_back(o);
    }
    return out;
}

std::vector<bool> reversal_closes(const Plan& plan, const ChaosRecords& records) {
    std::vector<bool> closes(records.orders.size(), false);
    std::map<std::string, double> held;  // what TWS held before each order, from the fills so far
    std::set<long long> closed_for;      // the signals whose reversal's close was found
    for (std::size_t i = 0; i < records.orders.size(); ++i) {
        const BrokerOrder& o = records.orders[i];
        const double before = held[o.symbol];
        held[o.symbol] += order_side(o) * o.filled;
        const auto id = signal_of_ref(o.reference);
        const PlannedSignal* s = id ? plan.find(*id) : nullptr;
        if (!s || !opening(s->effect) || closed_for.count(*id) || !order_taken(o)) continue;
        // On the signal's side, against a position held on the other side, never more than it.
        const int want = broker_side(s->effect);
        const bool against_held = before * want < 0 && std::fabs(o.filled) <= std::fabs(before) + 1e-6;
        if (order_side(o) == want && against_held) {
            closes[i] = true;
            closed_for.insert(*id);
        }
    }
    return closes;
}

std::vector<Violation> check_invariants(const Plan& plan, const ChaosRecords& records) {
    const auto by_signal = attribute_orders(plan, records);
    std::vector<Violation> out;
    for (const auto& check : checks()) check(plan, records, by_signal, out);
    return out;
}

std::string describe_order(const BrokerOrder& o) {
    std::string size = o.quantity > 0 ? qty(o.quantity) : fmt::format("cash ${:.2f}", o.cash_qty);
    std::string out = fmt::format("{} {} {} {}", o.action, size, o.symbol, o.type);
    if (o.limit_price) out += fmt::format(" @ {:.2f}", *o.limit_price);
    out += " -> " + (o.status.empty() ? o.outcome : o.status);
    if (o.filled > 0) out += fmt::format(" {} filled @ {:.2f}", qty(o.filled), o.avg_fill_price);
    return out + fmt::format(" (client id {}, order {})", o.client_id, o.order_id);
}

}  // namespace tandrel::chaos
