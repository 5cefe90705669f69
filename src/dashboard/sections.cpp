/*
 * Shapes the client's facts into the JSON that the page shows, one function per section. The
 * functions keep no state and take no lock, so the caller must pass facts that do not change
 * during the call. Live readings are treated in two ways: live positions replace those of the
 * heartbeat outright, while live accounts step in only when the balance updates yield no broker
 * entry.
 */
#include "dashboard/sections.h"

#include <cmath>
#include <map>
#include <set>

#include "model/trading_types.h"

namespace tandrel::dashboard {

using nlohmann::json;

json time_or_null(const std::optional<platform::WallTime>& t) {
    return t ? json(model::iso8601_utc(*t)) : json();
}

namespace {

// The state follows the last call alone: one failure shows "down" and the next success "up",
// whatever the counters say. Before the first call it is "not available", so that a fresh start
// does not look like an outage.
json health_entry(const std::string& name, const CallHealth& h) {
    json e = json::object();
    e["group"] = "Signal server";
    e["name"] = name;
    if (!h.last_call) {
        e["state"] = "not available";
        e["detail"] = "no call yet";
    } else {
        e["state"] = h.last_ok ? "up" : "down";
        e["detail"] = h.last_ok ? "" : h.last_failure;
    }
    e["last"] = time_or_null(h.last_call);
    e["last_success"] = time_or_null(h.last_success);
    e["failures"] = h.failures;
    e["consecutive_failures"] = h.consecutive_failures;
    return e;
}

// The sign comes from the direction alone: SHORT with 50 or -50 gives -50 either way. A row
// without a direction counts as LONG.
double signed_server_quantity(const json& p) {
    const double q = std::fabs(p.value("quantity", 0.0));
    return p.value("direction", std::string("LONG")) == "SHORT" ? -q : q;
}

}  // namespace

json signals_section(const json& journal_signals, const ServerTraffic::Facts& facts) {
    json out = json::array();
    // Each signal is copied, since the input is const and the copy gains two fields.
    for (json signal : journal_signals) {
        const long long id = signal.value("signal_id", 0LL);
        const auto report = facts.reports.find(id);
        if (report != facts.reports.end()) {
            signal["report"] = {{"time", model::iso8601_utc(report->second.time)},
                                {"success", report->second.success},
                                {"delivered", report->second.delivered},
                                {"failure_reason", report->second.failure_reason}};
        } else {
            signal["report"] = nullptr;
        }
        signal["notice"] = nullptr;
        // The loop runs on after a match, so of several notices for one signal the last in the
        // list is shown. Notices without a signal id are passed over.
        for (const NoticeFact& n : facts.notices) {
            if (n.signal_id && *n.signal_id == id) {
                signal["notice"] = {{"time", model::iso8601_utc(n.time)}, {"type", n.type}, {"delivered", n.delivered}};
            }
        }
        out.push_back(std::move(signal));
    }
    return out;
}

// Compares totals per symbol, not single rows. If one broker holds 60 and another 40 of a symbol
// and the server has 100, both rows show a server quantity of 100 and neither differs.
json positions_section(const ServerTraffic::Facts& facts, const std::optional<json>& live,
                       const std::optional<platform::WallTime>& live_time) {
    const json& client = live ? *live : facts.positions;
    // Quantity per symbol on each side: the server keeps one row per symbol and direction.
    std::map<std::string, double> client_by_symbol;
    for (const json& p : client) client_by_symbol[p.value("symbol", "")] += p.value("quantity", 0.0);
    std::map<std::string, double> server_by_symbol;
    // Both directions net into one figure: 100 long and 40 short give 60. The client's quantities
    // are summed as they come, so a short must already be negative there to match.
    for (const json& p : facts.server_positions) server_by_symbol[p.value("symbol", "")] += signed_server_quantity(p);
    const bool server_known = facts.server_view_time.has_value();

    json rows = json::array();
    std::set<std::string> seen;
    for (const json& p : client) {
        json row = p;
        const std::string symbol = p.value("symbol", "");
        seen.insert(symbol);
        // Without a server view there is nothing to compare: the quantity is null and the row is
        // not marked, so that missing data does not look like a mismatch.
        if (server_known) {
            const auto it = server_by_symbol.find(symbol);
            row["server_quantity"] = it == server_by_symbol.end() ? json(0.0) : json(it->second);
            // The tolerance absorbs rounding in sums of fractions, where 0.1 + 0.2 is not exactly
            // 0.3.
            row["differs"] = it == server_by_symbol.end() || std::fabs(it->second - client_by_symbol[symbol]) > 1e-9;
        } else {
            row["server_quantity"] = nullptr;
            row["differs"] = false;
        }
        rows.push_back(std::move(row));
    }
    // What the server holds and the client does not.
    for (const auto& [symbol, quantity] : server_by_symbol) {
        // A symbol whose server rows cancel out, such as 50 long and 50 short, gets no row of its
        // own.
        if (seen.count(symbol) || quantity == 0.0) continue;
        rows.push_back({{"symbol", symbol}, {"broker", ""}, {"quantity", 0.0}, {"entry_price", nullptr},
                        {"current_price", nullptr}, {"unrealized_pnl", nullptr}, {"server_quantity", quantity},
                        {"differs", true}});
    }
    json out = json::object();
    out["rows"] = std::move(rows);
    // The time must come from the same source as the rows; live positions given without a time
    // show null, not the heartbeat's time.
    out["client_time"] = time_or_null(live ? live_time : facts.positions_time);
    out["server_time"] = time_or_null(facts.server_view_time);
    out["sync_time"] = time_or_null(facts.sync_time);
    out["sync_counts"] = facts.sync_counts;
    return out;
}

json accounts_section(const ServerTraffic::Facts& facts, const json& live) {
    json out = json::object();
    out["time"] = time_or_null(facts.balance_time);
    out["balance"] = facts.balance ? json(*facts.balance) : json();
    out["daily_realized_pnl"] = facts.daily_realized_pnl ? json(*facts.daily_realized_pnl) : json();
    json brokers = json::array();
    if (facts.brokers_info.is_object()) {
        for (const auto& [name, info] : facts.brokers_info.items()) {
            // An entry that is not an object is skipped; if none remains, the live readings below
            // take over.
            if (!info.is_object()) continue;
            json b = {{"broker", name}};
            for (const char* key : {"balance", "equity", "buying_power"})
                b[key] = info.contains(key) ? info[key] : json();
            b["daily_realized_pnl"] = facts.daily_realized_pnl_by_broker.contains(name)
                                          ? facts.daily_realized_pnl_by_broker[name]
                                          : json();
            brokers.push_back(std::move(b));
        }
    }
    if (brokers.empty() && live.is_array()) {
        for (const json& b : live) {
            json entry = b;
            // The overall daily figure can be credited to a broker only when there is just one;
            // with two or more the split is unknown and the field is left out.
            if (!entry.contains("daily_realized_pnl") && live.size() == 1)
                entry["daily_realized_pnl"] = out["daily_realized_pnl"];
            brokers.push_back(std::move(entry));
        }
    }
    out["brokers"] = std::move(brokers);
    return out;
}

json equity_section(const ServerTraffic::Facts& facts) {
    json points = json::array();
    // In nlohmann::json this pair becomes a two-element array, [time, value], because its first
    // element is a plain string and not itself a pair.
    for (const EquityPoint& p : facts.equity) points.push_back({model::iso8601_utc(p.time), p.value});
    return {{"points", std::move(points)}};
}

json connections_section(const std::vector<ConnectionState>& brokers, const ServerTraffic::Facts& facts) {
    json list = json::array();
    for (const ConnectionState& c : brokers)
        list.push_back({{"group", c.group}, {"name", c.name}, {"state", c.state}, {"detail", c.detail}});
    list.push_back(health_entry("poll", facts.polls));
    list.push_back(health_entry("heartbeat", facts.heartbeats));
    json out = json::object();
    out["list"] = std::move(list);
    // These totals come from all_calls, not from adding up the poll and heartbeat entries.
    out["server_calls"] = facts.all_calls.calls;
    out["server_failures"] = facts.all_calls.failures;
    return out;
}

json guards_section(const GuardsView& g, const ServerTraffic::Facts& facts) {
    json out = json::object();
    out["next_wave"] = time_or_null(g.next_wave);
    out["next_wave_name"] = g.next_wave_name;
    json breaker = json::object();
    // This tests whether the value is known, not whether it is true: a known false gives
    // "inactive", and only a missing value gives "not available", in which case the other breaker
    // fields are left out.
    if (g.circuit_breaker_active) {
        breaker["state"] = *g.circuit_breaker_active ? "active" : "inactive";
        breaker["until"] = time_or_null(g.circuit_breaker_until);
        breaker["daily_pnl_pct"] = g.daily_pnl_pct ? json(*g.daily_pnl_pct) : json();
        breaker["drawdown_limit_hit"] = g.drawdown_limit_hit.value_or(false);
    } else {
        breaker["state"] = "not available";
    }
    out["circuit_breaker"] = std::move(breaker);
    out["orphan_monitor"] = g.orphan_monitor;
    json orphans = json::array();
    for (const auto& [symbol, o] : facts.orphans) {
        orphans.push_back({{"symbol", o.symbol}, {"broker", o.broker}, {"direction", o.direction},
                           {"quantity", o.quantity}, {"entry_price", o.entry_price}, {"steps_taken", o.steps_taken},
                           {"last_close_reason", o.last_close_reason}, {"stop", "not available"},
                           {"detected_at", model::iso8601_utc(o.detected_at)}});
    }
    out["orphans"] = std::move(orphans);
    return out;
}

json logs_section(const std::vector<std::string>& lines) { return {{"lines", lines}}; }

}  // namespace tandrel::dashboard
