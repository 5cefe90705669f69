// Position sync with the created/updated/closed rule, the server's view of a client's
// positions, and the orphan endpoints.
#include <algorithm>
#include <cmath>
#include <set>

#include "server/routes.h"
#include "server/validation.h"

namespace tandrel::sim {

namespace {

bool same_sign(double a, double b) { return (a < 0) == (b < 0); }

void close_trade(Call& call, Trade& t, const std::string& reason, std::optional<double> price = std::nullopt) {
    t.open = false;
    t.closed_at = call.now_iso();
    t.close_reason = reason;
    t.close_price = price ? *price : t.current_price;
}

Trade make_trade(Call& call, const std::string& broker, const std::string& account_key, const std::string& symbol,
                 double quantity, double entry, double current, const std::string& origin) {
    Trade t;
    t.master_token = call.client().master_token;
    t.broker = broker;
    t.account_key = account_key;
    t.symbol = symbol;
    t.quantity = quantity;
    t.entry_price = entry;
    t.current_price = current;
    t.origin = origin;
    t.opened_at = call.now_iso();
    return t;
}

// An open trade of the sender with this symbol (and broker and direction when given);
// orphans first.
Trade* find_open_trade(Call& call, const std::string& symbol, const std::string& broker = "",
                       const std::string& direction = "") {
    Trade* fallback = nullptr;
    for (Trade& t : call.state.trades) {
        if (!t.open || t.master_token != call.client().master_token || t.symbol != symbol) continue;
        if (!broker.empty() && t.broker != broker) continue;
        if (!direction.empty() && t.direction() != direction) continue;
        if (t.is_orphan) return &t;
        if (!fallback) fallback = &t;
    }
    return fallback;
}

// The trade a close report is about: by trade id when one is given, else by symbol.
Trade* trade_for_report(Call& call) {
    const Json& id = call.body["trade_id"];
    if (id.is_number()) {
        Trade* t = call.state.find_trade(id.get<long long>());
        if (!t || !t->open || t->master_token != call.client().master_token) return nullptr;
        return t;
    }
    return find_open_trade(call, call.body["symbol"].get<std::string>());
}

Json slave_entry(const Trade& t) {
    Json e = Json::object();
    e["symbol"] = t.symbol;
    e["broker"] = t.broker;
    e["direction"] = t.direction();
    e["quantity"] = std::fabs(t.quantity);
    e["trade_id"] = t.trade_id;
    e["entry_price"] = t.entry_price;
    e["is_orphan"] = t.is_orphan;
    return e;
}

}  // namespace

Reply handle_sync_positions(Call& call) {
    const Json& b = call.body;
    check_keys(call, b,
               {{"token", kString}, {"positions", kArray}, {"broker", kString}, {"account_key", kString, false},
                {"account_mode", kString}, {"skip_orphan_close", kBool, false}});
    check_enum(call, b, "broker", {"IBKR", "MT5"});
    check_enum(call, b, "account_mode", {"PAPER", "LIVE"});
    if (b.contains("positions") && b["positions"].is_array()) {
        for (std::size_t i = 0; i < b["positions"].size(); ++i) {
            check_keys(call, b["positions"][i],
                       {{"symbol", kString}, {"quantity", kNumber}, {"entry_price", kNumber},
                        {"current_price", kNumber}, {"unrealized_pnl", kNumber}},
                       "positions[" + std::to_string(i) + "]");
        }
    }
    if (call.bearer_sent) {
        if (b.contains("account_key"))
            call.violation("unexpected_key", "account_key", "the start-up sync of a single adapter sends no account_key",
                           Severity::warning);
        if (b.contains("skip_orphan_close"))
            call.violation("unexpected_key", "skip_orphan_close",
                           "the start-up sync of a single adapter sends no skip_orphan_close", Severity::warning);
    } else if (!b.contains("account_key")) {
        call.violation("missing_key", "account_key", "syncs without the bearer header carry account_key",
                       Severity::warning);
    }
    if (call.failed()) return call.bad_request();

    const std::string broker = to_upper(b["broker"].get<std::string>());
    const std::string key = string_or(b, "account_key", "");
    const bool skip_close = b.value("skip_orphan_close", false);
    const std::string master = call.client().master_token;
    auto in_scope = [&](const Trade& t) {
        return t.open && t.master_token == master && t.broker == broker &&
               (key.empty() || t.account_key == key || t.account_key.empty());
    };

    long long created = 0, updated = 0, closed = 0;
    std::set<long long> seen;
    const Json& positions = b["positions"];
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const Json& p = positions[i];
        const std::string symbol = p["symbol"].get<std::string>();
        const double qty = p["quantity"].get<double>();
        const double entry = p["entry_price"].get<double>();
        const double current = p["current_price"].get<double>();
        const double pnl = p["unrealized_pnl"].get<double>();
        if (qty == 0.0) {
            call.violation("zero_quantity", "positions[" + std::to_string(i) + "].quantity",
                           "a position entry with quantity 0 (ignored)", Severity::warning);
            continue;
        }
        std::optional<std::size_t> found;
        for (std::size_t j = 0; j < call.state.trades.size(); ++j) {
            if (in_scope(call.state.trades[j]) && call.state.trades[j].symbol == symbol) {
                found = j;
                break;
            }
        }
        if (found && seen.count(call.state.trades[*found].trade_id))
            call.violation("duplicate", "positions[" + std::to_string(i) + "].symbol",
                           "symbol " + symbol + " is listed twice", Severity::warning);
        if (found && same_sign(call.state.trades[*found].quantity, qty)) {
            Trade& t = call.state.trades[*found];
            if (std::fabs(t.quantity - qty) > 1e-9 || std::fabs(t.entry_price - entry) > 1e-9) ++updated;
            t.quantity = qty;
            t.entry_price = entry;
            t.current_price = current;
            t.unrealized_pnl = pnl;
            if (!key.empty()) t.account_key = key;
            seen.insert(t.trade_id);
            continue;
        }
        if (found) {  // the side flipped: the old trade ends, a new one begins
            close_trade(call, call.state.trades[*found], "reversed");
            ++closed;
        }
        Trade t = make_trade(call, broker, key, symbol, qty, entry, current, "sync");
        t.unrealized_pnl = pnl;
        seen.insert(call.state.add_trade(std::move(t)).trade_id);
        ++created;
    }
    if (!skip_close) {
        for (Trade& t : call.state.trades) {
            if (in_scope(t) && !seen.count(t.trade_id)) {
                close_trade(call, t, "not_in_sync");
                ++closed;
            }
        }
    }
    call.record("syncs", Json{{"broker", broker},
                              {"account_key", key.empty() ? Json(nullptr) : Json(key)},
                              {"skip_orphan_close", skip_close},
                              {"created", created},
                              {"updated", updated},
                              {"closed", closed}});
    Reply r;
    r.body["status"] = "ok";
    r.body["created"] = created;
    r.body["updated"] = updated;
    r.body["closed"] = closed;
    return r;
}

Reply handle_get_slave_positions(Call& call) {
    Client& c = call.client();
    Reply r;
    if (c.slave_positions_override) {
        r.body["positions"] = *c.slave_positions_override;
    } else {
        r.body["positions"] = Json::array();
        for (const Trade& t : call.state.trades) {
            if (t.open && t.master_token == c.master_token) r.body["positions"].push_back(slave_entry(t));
        }
    }
    r.body["count"] = r.body["positions"].is_array() ? r.body["positions"].size() : 0;
    return r;
}

Reply handle_orphan_detected(Call& call) {
    const Json& b = call.body;
    check_keys(call, b,
               {{"token", kString}, {"symbol", kString}, {"quantity", kNumber}, {"direction", kString},
                {"entry_price", kNumber}, {"current_price", kNumber | kNull}, {"broker", kString}});
    check_enum(call, b, "direction", {"LONG", "SHORT"});
    check_enum(call, b, "broker", {"IBKR", "MT5", "UNKNOWN"});
    if (call.failed()) return call.bad_request();
    const std::string symbol = b["symbol"].get<std::string>();
    const std::string broker = to_upper(b["broker"].get<std::string>());
    const std::string direction = to_upper(b["direction"].get<std::string>());
    const double qty = std::fabs(b["quantity"].get<double>());
    const double current = b["current_price"].is_number() ? b["current_price"].get<double>() : 0.0;
    long long trade_id = 0;
    if (Trade* t = find_open_trade(call, symbol, broker, direction)) {
        t->is_orphan = true;
        if (current != 0.0) t->current_price = current;
        trade_id = t->trade_id;
    } else {
        Trade fresh = make_trade(call, broker, "", symbol, direction == "SHORT" ? -qty : qty,
                                 b["entry_price"].get<double>(), current, "orphan");
        fresh.is_orphan = true;
        trade_id = call.state.add_trade(std::move(fresh)).trade_id;
    }
    call.record("orphans", Json{{"event", "detected"}, {"trade_id", trade_id}});
    Reply r;
    r.body["status"] = "ok";
    r.body["trade_id"] = trade_id;
    return r;
}

Reply handle_orphan_transfer(Call& call) {
    const Json& b = call.body;
    check_keys(call, b,
               {{"token", kString}, {"symbol", kString}, {"trade_id", kInteger | kNull},
                {"signal_id", kInteger | kNull}, {"broker", kString}, {"direction", kString}, {"quantity", kNumber}});
    check_enum(call, b, "direction", {"LONG", "SHORT"});
    if (call.failed()) return call.bad_request();
    const std::string symbol = b["symbol"].get<std::string>();
    const std::string broker = to_upper(b["broker"].get<std::string>());
    const std::string direction = to_upper(b["direction"].get<std::string>());
    const double qty = std::fabs(b["quantity"].get<double>());
    Trade* t = nullptr;
    if (b["trade_id"].is_number()) {
        t = call.state.find_trade(b["trade_id"].get<long long>());
        if (!t || !t->open || t->master_token != call.client().master_token)
            return Reply::error(404, "trade not found");
    } else {
        t = find_open_trade(call, symbol, broker, direction);
    }
    if (!t) {
        Trade fresh = make_trade(call, broker, "", symbol, direction == "SHORT" ? -qty : qty, 0.0, 0.0, "transfer");
        t = &call.state.add_trade(std::move(fresh));
    }
    t->is_orphan = false;
    if (qty > 0) t->quantity = direction == "SHORT" ? -qty : qty;
    if (b["signal_id"].is_number()) t->transfer_signal_id = b["signal_id"].get<long long>();
    call.record("orphans", Json{{"event", "transfer"}, {"trade_id", t->trade_id}});
    Reply r;
    r.body["status"] = "transferred";
    r.body["trade_id"] = t->trade_id;
    return r;
}

Reply handle_orphan_partial_close(Call& call) {
    const Json& b = call.body;
    check_keys(call, b,
               {{"token", kString}, {"trade_id", kInteger | kNull}, {"symbol", kString},
                {"quantity_closed", kNumber}, {"quantity_remaining", kNumber}, {"close_price", kNumber},
                {"close_reason", kString}, {"net_profit", kNumber}});
    if (call.failed()) return call.bad_request();
    Trade* t = trade_for_report(call);
    if (!t) return Reply::error(404, "trade not found");
    const double closed_qty = b["quantity_closed"].get<double>();
    const double client_remaining = b["quantity_remaining"].get<double>();
    if (closed_qty <= 0)
        call.violation("unknown_value", "quantity_closed", "quantity_closed should be above 0", Severity::warning);
    if (closed_qty > client_remaining + 1e-9)
        call.violation("mismatch", "quantity_closed", "quantity_closed is larger than quantity_remaining",
                       Severity::warning);
    if (std::fabs(std::fabs(t->quantity) - client_remaining) > 1e-9)
        call.violation("mismatch", "quantity_remaining",
                       "the server holds " + dump(Json(std::fabs(t->quantity))) + " of this trade, the report says " +
                           dump(b["quantity_remaining"]),
                       Severity::warning);
    const double left = std::max(0.0, std::fabs(t->quantity) - closed_qty);
    t->realized_pnl += b["net_profit"].get<double>();
    t->current_price = b["close_price"].get<double>();
    const bool done = left <= 1e-9;
    if (done) {
        close_trade(call, *t, b["close_reason"].get<std::string>(), b["close_price"].get<double>());
    } else {
        t->quantity = t->quantity < 0 ? -left : left;
    }
    call.record("orphans", Json{{"event", "partial_close"}, {"trade_id", t->trade_id}, {"closed", done}});
    Reply r;
    r.body["status"] = "ok";
    r.body["trade_id"] = t->trade_id;
    r.body["quantity_remaining"] = left;
    r.body["closed"] = done;
    return r;
}

Reply handle_orphan_closed(Call& call) {
    const Json& b = call.body;
    check_keys(call, b,
               {{"token", kString}, {"trade_id", kInteger | kNull}, {"symbol", kString}, {"close_price", kNumber},
                {"close_reason", kString}, {"net_profit", kNumber}});
    if (call.failed()) return call.bad_request();
    Trade* t = trade_for_report(call);
    if (!t) return Reply::error(404, "trade not found");
    t->realized_pnl += b["net_profit"].get<double>();
    close_trade(call, *t, b["close_reason"].get<std::string>(), b["close_price"].get<double>());
    call.record("orphans", Json{{"event", "closed"}, {"trade_id", t->trade_id}});
    Reply r;
    r.body["status"] = "ok";
    r.body["trade_id"] = t->trade_id;
    return r;
}

}  // namespace tandrel::sim
