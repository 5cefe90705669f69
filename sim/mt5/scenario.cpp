// Scripting the terminal: the scenario document, and the control forms that change the
// terminal, the account, a symbol, a price, a position, the faults and the settings. Wrong types
// keep what was there; unknown names are reported.
#include <algorithm>
#include <cmath>

#include "platform/json_read.h"
#include "terminal.h"

namespace tandrel::sim::mt5 {

namespace jr = platform::json_read;

namespace {

template <class T>
void take(const Json& form, const char* key, T& out) {
    if constexpr (std::is_same_v<T, bool>) {
        if (auto v = jr::opt_bool(form, key)) out = *v;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (auto v = jr::opt_string(form, key)) out = *v;
    } else if constexpr (std::is_floating_point_v<T>) {
        if (auto v = jr::opt_double(form, key)) out = *v;
    } else {
        if (auto v = jr::opt_int(form, key)) out = static_cast<T>(*v);
    }
}

// A value given as a number or by one of its names.
void take_named(const Json& form, const char* key, int& out, const std::map<std::string, int>& names) {
    if (auto v = jr::opt_int(form, key)) out = static_cast<int>(*v);
    if (auto v = jr::opt_string(form, key)) {
        if (auto it = names.find(*v); it != names.end()) out = it->second;
    }
}

const std::map<std::string, int> kTradeModes = {{"disabled", mql::kTradeDisabled}, {"long_only", mql::kTradeLongOnly},
                                                {"short_only", mql::kTradeShortOnly}, {"close_only", mql::kTradeCloseOnly},
                                                {"full", mql::kTradeFull}};
const std::map<std::string, int> kExecutions = {{"request", mql::kExecRequest}, {"instant", mql::kExecInstant},
                                                {"market", mql::kExecMarket}, {"exchange", mql::kExecExchange}};
const std::map<std::string, int> kPositionTypes = {{"buy", mql::kBuy}, {"sell", mql::kSell}};
const std::map<std::string, int> kOrderTypes = {{"buy_limit", mql::kBuyLimit}, {"sell_limit", mql::kSellLimit},
                                                {"buy_stop", mql::kBuyStop}, {"sell_stop", mql::kSellStop}};

void apply_account(Account& a, const Json& form) {
    take(form, "login", a.login);
    take(form, "name", a.name);
    take(form, "server", a.server);
    take(form, "company", a.company);
    take(form, "currency", a.currency);
    take(form, "leverage", a.leverage);
    take(form, "balance", a.balance);
    take(form, "credit", a.credit);
    take_named(form, "trade_mode", a.trade_mode, {{"demo", mql::kAccountDemo}, {"contest", 1}, {"real", mql::kAccountReal}});
    take_named(form, "margin_mode", a.margin_mode, {{"netting", mql::kMarginNetting}, {"exchange", 1}, {"hedging", mql::kMarginHedging}});
    take(form, "trade_allowed", a.trade_allowed);
    take(form, "trade_expert", a.trade_expert);
}

void apply_terminal(TerminalState& t, const Json& form) {
    take(form, "running", t.running);
    take(form, "logged_in", t.logged_in);
    take(form, "algo_trading", t.algo_trading);
    take(form, "login_after_ms", t.login_after_ms);
    if (t.login_after_ms > 0 && !form.contains("logged_in")) t.logged_in = false;
}

void apply_symbol(Symbol& s, const Json& form) {
    take(form, "description", s.description);
    take(form, "path", s.path);
    take(form, "currency_base", s.currency_base);
    take(form, "currency_profit", s.currency_profit);
    take(form, "currency_margin", s.currency_margin);
    take(form, "digits", s.digits);
    take_named(form, "trade_mode", s.trade_mode, kTradeModes);
    take(form, "filling_mode", s.filling_mode);
    take_named(form, "trade_exemode", s.trade_exemode, kExecutions);
    take(form, "volume_min", s.volume_min);
    take(form, "volume_max", s.volume_max);
    take(form, "volume_step", s.volume_step);
    take(form, "contract_size", s.contract_size);
    take(form, "trade_stops_level", s.stops_level);
    take(form, "margin_rate", s.margin_rate);
    take(form, "commission_per_lot", s.commission_per_lot);
    take(form, "swap_long", s.swap_long);
    take(form, "swap_short", s.swap_short);
    take(form, "bid", s.bid);
    take(form, "ask", s.ask);
    take(form, "volatility", s.volatility);
    take(form, "ticks", s.ticks);
    take(form, "visible", s.visible);
    take(form, "session_open", s.session_open);
}

std::optional<Fault> fault_from(const Json& form, std::string& error) {
    Fault f;
    take(form, "call", f.call);
    if (f.call.empty()) {
        error = "a fault needs 'call'";
        return std::nullopt;
    }
    take(form, "symbol", f.symbol);
    take(form, "count", f.count);
    take(form, "delay_ms", f.delay_ms);
    take(form, "exit", f.exit);
    if (auto v = jr::opt_int(form, "retcode")) f.retcode = static_cast<int>(*v);
    if (auto it = form.find("fail"); it != form.end()) {
        if (!it->is_array() || it->size() != 2 || !(*it)[0].is_number_integer() || !(*it)[1].is_string()) {
            error = "'fail' is [code, \"text\"]";
            return std::nullopt;
        }
        f.fail = std::make_pair((*it)[0].get<int>(), (*it)[1].get<std::string>());
    }
    if (auto it = form.find("result"); it != form.end()) f.result = *it;
    if (auto v = jr::opt_double(form, "fill_volume")) {
        if (*v <= 0) {
            error = "'fill_volume' must be above 0";
            return std::nullopt;
        }
        f.fill_volume = *v;
    }
    if (f.count == 0) f.count = 1;
    return f;
}

// Each form of `value` (one object or a list of them) through f; the first error stops.
template <class F>
std::string each(const Json& value, F&& f) {
    if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (std::string e = f(value[i]); !e.empty()) return "[" + std::to_string(i) + "] " + e;
        }
        return "";
    }
    if (!value.is_object()) return "a form is a JSON object";
    return f(value);
}

}  // namespace

std::string Terminal::reset() {
    Lock lock(mutex_);
    const Json scenario = initial_scenario_;
    if (scenario.is_object() && scenario.contains("settings")) {
        Json s = scenario["settings"];
        take(s, "profile", settings_.profile);
        if (auto v = jr::opt_int(s, "seed"); v && *v >= 0) settings_.seed = static_cast<std::uint64_t>(*v);
        take(s, "tick_ms", settings_.tick_ms);
        take(s, "max_orders_per_second", settings_.max_orders_per_second);
    }
    if (scenario.is_object()) take(scenario, "profile", settings_.profile);
    profile_ = find_profile(settings_.profile).value_or(*find_profile("metaquotes"));
    settings_.profile = profile_.key;
    account_ = Account{};
    account_.server = profile_.server;
    account_.company = profile_.company;
    terminal_ = TerminalState{};
    symbols_ = profile_.symbols;
    positions_.clear();
    orders_.clear();
    history_orders_.clear();
    deals_.clear();
    faults_.clear();
    recent_trades_ms_.clear();
    next_ticket_ = 1000001;
    next_request_id_ = 1;
    clock_offset_ms_ = 0;
    rng_ = Rng(settings_.seed);
    started_ms_ = now_ms();
    logged_in_at_ms_ = 0;
    // The opening balance is the first deal of the history, as on a real account.
    Deal opening;
    opening.ticket = next_ticket_++;
    opening.time_ms = started_ms_ - 86400000LL;
    opening.type = mql::kDealBalance;
    opening.profit = account_.balance;
    opening.comment = "Initial deposit";
    deals_.push_back(opening);
    lock.unlock();
    return scenario.is_object() ? apply_scenario(scenario) : std::string();
}

std::string Terminal::apply_scenario(const Json& doc) {
    if (!doc.is_object()) return "a scenario is a JSON object";
    std::vector<std::string> problems;
    auto note = [&](const std::string& where, const std::string& e) {
        if (!e.empty()) problems.push_back(where + ": " + e);
    };
    static const char* kKeys[] = {"settings", "profile", "account", "terminal", "symbols", "prices",
                                  "positions", "orders", "faults"};
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        if (std::find(std::begin(kKeys), std::end(kKeys), it.key()) == std::end(kKeys)) {
            problems.push_back("unknown key '" + it.key() + "'");
        }
    }
    if (doc.contains("account")) note("account", set_account(doc["account"]));
    if (doc.contains("account") && jr::opt_double(doc["account"], "balance")) {
        Lock lock(mutex_);
        if (!deals_.empty() && deals_.front().type == mql::kDealBalance) deals_.front().profit = account_.balance;
    }
    if (doc.contains("terminal")) note("terminal", set_terminal(doc["terminal"]));
    if (doc.contains("symbols")) note("symbols", each(doc["symbols"], [&](const Json& f) { return set_symbol(f); }));
    if (doc.contains("prices")) note("prices", each(doc["prices"], [&](const Json& f) { return set_price(f); }));
    if (doc.contains("positions")) note("positions", each(doc["positions"], [&](const Json& f) { return add_position(f); }));
    if (doc.contains("orders")) note("orders", each(doc["orders"], [&](const Json& f) { return add_position(f); }));
    if (doc.contains("faults")) note("faults", each(doc["faults"], [&](const Json& f) { return add_fault(f); }));
    std::string out;
    for (const std::string& p : problems) out += (out.empty() ? "" : "; ") + p;
    return out;
}

std::string Terminal::load_scenario(const Json& doc) {
    if (!doc.is_object()) return "a scenario is a JSON object";
    {
        Lock lock(mutex_);
        initial_scenario_ = doc;
    }
    return reset();
}

std::string Terminal::set_terminal(const Json& form) {
    if (!form.is_object()) return "a form is a JSON object";
    Lock lock(mutex_);
    apply_terminal(terminal_, form);
    // The delayed login counts from the next initialize.
    logged_in_at_ms_ = 0;
    return "";
}

std::string Terminal::set_account(const Json& form) {
    if (!form.is_object()) return "a form is a JSON object";
    Lock lock(mutex_);
    apply_account(account_, form);
    return "";
}

std::string Terminal::set_symbol(const Json& form) {
    const std::string name = jr::get_string(form, "name");
    if (name.empty()) return "a symbol needs 'name'";
    Lock lock(mutex_);
    Symbol* s = find_symbol(name);
    if (!s) {
        Symbol fresh;
        fresh.name = name;
        fresh.description = name;
        fresh.path = "Custom\\" + name;
        fresh.bid = 100.0;
        fresh.ask = 100.02;
        symbols_.push_back(fresh);
        s = &symbols_.back();
    }
    apply_symbol(*s, form);
    if (s->ask < s->bid) return "ask below bid";
    return "";
}

std::string Terminal::set_price(const Json& form) {
    Lock lock(mutex_);
    Symbol* s = find_symbol(jr::get_string(form, "symbol"));
    if (!s) return "unknown symbol";
    if (auto mid = jr::opt_double(form, "mid")) {
        const double half = (s->ask - s->bid) / 2.0;
        s->bid = *mid - half;
        s->ask = *mid + half;
    }
    take(form, "bid", s->bid);
    take(form, "ask", s->ask);
    s->tick_time_ms = now_ms() - jr::get_int(form, "age_seconds", 0) * 1000;
    trigger_pending();
    return "";
}

// A position or a pending order put on the account directly (no deal, no balance change).
std::string Terminal::add_position(const Json& form) {
    Lock lock(mutex_);
    Symbol* s = find_symbol(jr::get_string(form, "symbol"));
    if (!s) return "unknown symbol";
    int type = mql::kBuy;
    std::map<std::string, int> names = kPositionTypes;
    names.insert(kOrderTypes.begin(), kOrderTypes.end());
    take_named(form, "type", type, names);
    const double volume = jr::get_double(form, "volume", s->volume_min);
    if (volume <= 0) return "volume must be above 0";
    const long long now = now_ms();
    if (type >= mql::kBuyLimit) {
        Order o;
        o.ticket = next_ticket_++;
        o.time_setup_ms = now;
        o.type = type;
        o.volume_initial = o.volume_current = volume;
        o.price_open = jr::get_double(form, "price", type % 2 == 0 ? s->ask * 0.95 : s->bid * 1.05);
        take(form, "sl", o.sl);
        take(form, "tp", o.tp);
        take(form, "magic", o.magic);
        take(form, "comment", o.comment);
        o.symbol = s->name;
        orders_.push_back(o);
        return "";
    }
    Position p;
    p.ticket = next_ticket_++;
    p.time_ms = p.time_update_ms = now;
    p.type = type;
    p.volume = volume;
    p.price_open = jr::get_double(form, "price_open", type == mql::kBuy ? s->ask : s->bid);
    take(form, "sl", p.sl);
    take(form, "tp", p.tp);
    take(form, "swap", p.swap);
    take(form, "magic", p.magic);
    take(form, "comment", p.comment);
    p.symbol = s->name;
    positions_.push_back(p);
    return "";
}

std::string Terminal::add_fault(const Json& form) {
    std::string error;
    auto f = fault_from(form, error);
    if (!f) return error;
    Lock lock(mutex_);
    faults_.push_back(*f);
    return "";
}

std::string Terminal::set_settings(const Json& form) {
    if (!form.is_object()) return "settings are a JSON object";
    Lock lock(mutex_);
    take(form, "tick_ms", settings_.tick_ms);
    take(form, "max_orders_per_second", settings_.max_orders_per_second);
    if (form.contains("profile") || form.contains("seed")) return "profile and seed change with a reset or a scenario";
    return "";
}

Json Terminal::settings_json() {
    Lock lock(mutex_);
    return Json{{"profile", settings_.profile},
                {"seed", settings_.seed},
                {"tick_ms", settings_.tick_ms},
                {"max_orders_per_second", settings_.max_orders_per_second}};
}

}  // namespace tandrel::sim::mt5
