// The terminal's calls: attachment, account, catalogue, tickets, history; the scripted faults
// and the log of every call received.
#include "terminal.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "group_pattern.h"

namespace tandrel::sim::mt5 {

namespace {

const std::pair<int, std::string> kNotFound{-10003, "IPC initialize failed, MetaTrader 5 x64 not found"};
const std::pair<int, std::string> kNoIpc{-10004, "No IPC connection"};
const std::pair<int, std::string> kAuthFailed{-6, "Terminal: Authorization failed"};
const std::pair<int, std::string> kCallFailed{-1, "Terminal: Call failed"};
const std::pair<int, std::string> kInvalidParams{-2, "Terminal: Invalid params"};

CallAnswer answer(Json result) {
    CallAnswer a;
    a.result = std::move(result);
    return a;
}

CallAnswer failure(const std::pair<int, std::string>& error, Json result = nullptr) {
    CallAnswer a;
    a.ok = false;
    a.result = std::move(result);
    a.last_error = error;
    return a;
}

std::string text_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<long long> int_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number()) return std::nullopt;
    return it->is_number_integer() ? it->get<long long>() : static_cast<long long>(it->get<double>());
}

// Calls that need an account logged in.
bool needs_login(const std::string& name) {
    static const char* kCalls[] = {"account_info", "positions_total", "positions_get", "orders_total",
                                   "orders_get", "history_deals_get", "history_orders_get", "order_check"};
    return std::find(std::begin(kCalls), std::end(kCalls), name) != std::end(kCalls);
}

}  // namespace

Terminal::Terminal(Settings settings, Json scenario)
    : settings_(std::move(settings)), initial_scenario_(std::move(scenario)), rng_(settings_.seed) {
    reset();
}

long long Terminal::now_ms() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() + clock_offset_ms_;
}

int Terminal::tick_ms() {
    Lock lock(mutex_);
    return settings_.tick_ms;
}

void Terminal::update_login() {
    if (!terminal_.logged_in && terminal_.login_after_ms > 0 && logged_in_at_ms_ > 0 && now_ms() >= logged_in_at_ms_) {
        terminal_.logged_in = true;
        logged_in_at_ms_ = 0;
    }
}

CallAnswer Terminal::call(const std::string& name, const Json& args) {
    Lock lock(mutex_);
    update_login();
    const std::optional<Fault> fault = take_fault(name, args);
    CallAnswer a;
    if (fault && fault->fail) {
        a = failure(*fault->fail, name == "symbol_select" || name == "initialize" ? Json(false) : Json(nullptr));
    } else if (fault && fault->result) {
        a = answer(*fault->result);
    } else if (fault && fault->retcode && (name == "order_send" || name == "order_check")) {
        const Json request = args.value("request", Json::object());
        const Symbol* s = find_symbol(request.value("symbol", std::string()));
        a = answer(send_result(*fault->retcode, request, 0, 0, 0.0, 0.0, s));
        if (name == "order_check") a.result.erase("deal");
    } else if (fault && fault->fill_volume && name == "order_send") {
        a = partial_fill(args.value("request", Json()), *fault->fill_volume);
    } else {
        a = dispatch(name, args);
    }
    if (fault) {
        a.delay_ms = fault->delay_ms;
        a.exit = fault->exit;
    }
    log_request(name, args, a);
    return a;
}

CallAnswer Terminal::dispatch(const std::string& name, const Json& args) {
    if (name == "initialize") return initialize(args);
    if (!terminal_.running) return failure(kNoIpc);
    if (name == "shutdown") return answer(true);
    if (name == "version") return answer(Json::array({500, 4424, "02 Jan 2027"}));
    if (name == "terminal_info") {
        return answer(Json{{"connected", terminal_.logged_in}, {"trade_allowed", terminal_.algo_trading},
                           {"tradeapi_disabled", false}, {"build", 4424}, {"maxbars", 100000},
                           {"company", profile_.company}, {"name", "MetaTrader 5"}, {"language", "English"},
                           {"path", "C:\\Program Files\\MetaTrader 5"}});
    }
    if (needs_login(name) && !terminal_.logged_in) return failure(kAuthFailed);
    if (name == "account_info") return answer(account_json());
    if (name == "symbols_total") return answer(static_cast<long long>(symbols_.size()));
    if (name == "symbols_get") return symbols_get(args);
    if (name == "symbol_info") return symbol_info(args, false);
    if (name == "symbol_info_tick") return symbol_info(args, true);
    if (name == "symbol_select") return symbol_select(args);
    if (name == "positions_total") return answer(static_cast<long long>(positions_.size()));
    if (name == "positions_get") return positions_get(args);
    if (name == "orders_total") return answer(static_cast<long long>(orders_.size()));
    if (name == "orders_get") return orders_get(args);
    if (name == "history_deals_get") return history_get(args, true);
    if (name == "history_orders_get") return history_get(args, false);
    if (name == "copy_rates_from_pos") return copy_rates(args);
    if (name == "order_send") return order_send(args.value("request", Json()));
    if (name == "order_check") return order_check(args.value("request", Json()));
    return failure({-7, "Terminal: Unsupported"});
}

CallAnswer Terminal::initialize(const Json& args) {
    if (!terminal_.running) return failure(kNotFound, false);
    if (const auto login = int_arg(args, "login"); login && *login != account_.login) return failure(kAuthFailed, false);
    if (terminal_.login_after_ms > 0 && !terminal_.logged_in && logged_in_at_ms_ == 0) {
        logged_in_at_ms_ = now_ms() + terminal_.login_after_ms;
    }
    return answer(true);
}

CallAnswer Terminal::symbols_get(const Json& args) {
    const std::string group = text_arg(args, "group");
    Json out = Json::array();
    for (const Symbol& s : symbols_) {
        if (group.empty() || group_matches(group, s.name)) out.push_back(symbol_json(s));
    }
    return answer(std::move(out));
}

CallAnswer Terminal::symbol_info(const Json& args, bool tick_only) {
    const Symbol* s = find_symbol(text_arg(args, "symbol"));
    if (!s) return failure(kCallFailed);
    return answer(tick_only ? tick_json(*s) : symbol_json(*s));
}

CallAnswer Terminal::symbol_select(const Json& args) {
    Symbol* s = find_symbol(text_arg(args, "symbol"));
    if (!s) return failure(kCallFailed, false);
    auto it = args.find("enable");
    s->visible = it == args.end() || !it->is_boolean() || it->get<bool>();
    return answer(true);
}

CallAnswer Terminal::positions_get(const Json& args) {
    const std::string symbol = text_arg(args, "symbol");
    const std::string group = text_arg(args, "group");
    const auto ticket = int_arg(args, "ticket");
    Json out = Json::array();
    for (const Position& p : positions_) {
        if (!symbol.empty() && p.symbol != symbol) continue;
        if (!group.empty() && !group_matches(group, p.symbol)) continue;
        if (ticket && p.ticket != *ticket) continue;
        out.push_back(position_json(p));
    }
    return answer(std::move(out));
}

CallAnswer Terminal::orders_get(const Json& args) {
    const std::string symbol = text_arg(args, "symbol");
    const std::string group = text_arg(args, "group");
    const auto ticket = int_arg(args, "ticket");
    Json out = Json::array();
    for (const Order& o : orders_) {
        if (!symbol.empty() && o.symbol != symbol) continue;
        if (!group.empty() && !group_matches(group, o.symbol)) continue;
        if (ticket && o.ticket != *ticket) continue;
        out.push_back(order_json(o));
    }
    return answer(std::move(out));
}

CallAnswer Terminal::history_get(const Json& args, bool deals) {
    const auto ticket = int_arg(args, "ticket");
    const auto position = int_arg(args, "position");
    const auto from = int_arg(args, "date_from");
    const auto to = int_arg(args, "date_to");
    if (!ticket && !position && (!from || !to)) return failure(kInvalidParams);
    const std::string group = text_arg(args, "group");
    auto wanted = [&](long long time_ms, long long order, long long position_id, const std::string& symbol) {
        if (ticket) return order == *ticket;
        if (position) return position_id == *position;
        if (!group.empty() && !group_matches(group, symbol)) return false;
        return time_ms / 1000 >= *from && time_ms / 1000 <= *to;
    };
    Json out = Json::array();
    if (deals) {
        for (const Deal& d : deals_) {
            if (wanted(d.time_ms, d.order, d.position_id, d.symbol)) out.push_back(deal_json(d));
        }
    } else {
        for (const Order& o : history_orders_) {
            if (wanted(o.time_setup_ms, o.ticket, o.position_id, o.symbol)) out.push_back(order_json(o));
        }
    }
    return answer(std::move(out));
}

CallAnswer Terminal::copy_rates(const Json& args) {
    const Symbol* s = find_symbol(text_arg(args, "symbol"));
    if (!s) return failure(kCallFailed);
    const auto timeframe = int_arg(args, "timeframe");
    const auto start = int_arg(args, "start_pos");
    const auto count = int_arg(args, "count");
    static const std::map<long long, int> kSeconds = {{1, 60},       {5, 300},      {15, 900},  {30, 1800},
                                                      {0x4001, 3600}, {0x4004, 14400}, {0x4018, 86400}};
    if (!timeframe || !kSeconds.count(*timeframe) || !start || *start < 0 || !count || *count <= 0 || *count > 100000) {
        return failure(kInvalidParams);
    }
    return answer(bars(*s, kSeconds.at(*timeframe), *start, *count));
}

std::optional<Fault> Terminal::take_fault(const std::string& name, const Json& args) {
    std::string symbol = text_arg(args, "symbol");
    if (auto it = args.find("request"); it != args.end() && it->is_object()) symbol = it->value("symbol", std::string());
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->call != name || (!it->symbol.empty() && it->symbol != symbol)) continue;
        Fault f = *it;
        if (it->count > 0 && --it->count == 0) faults_.erase(it);
        return f;
    }
    return std::nullopt;
}

void Terminal::log_request(const std::string& name, const Json& args, const CallAnswer& a) {
    Json entry;
    entry["seq"] = static_cast<long long>(requests_.size());
    entry["time_msc"] = now_ms();
    entry["call"] = name;
    entry["args"] = args;
    entry["ok"] = a.ok;
    entry["last_error"] = Json::array({a.last_error.first, a.last_error.second});
    if (a.result.is_object() && a.result.contains("retcode")) entry["retcode"] = a.result["retcode"];
    if (a.exit) entry["caller_killed"] = true;
    requests_.push_back(std::move(entry));
}

Json Terminal::requests_json(long long since) {
    Lock lock(mutex_);
    Json out = Json::array();
    for (std::size_t i = static_cast<std::size_t>(std::max(0LL, since)); i < requests_.size(); ++i) out.push_back(requests_[i]);
    return Json{{"requests", out}, {"next", static_cast<long long>(requests_.size())}};
}

Json Terminal::state_json() {
    Lock lock(mutex_);
    update_login();
    Json positions = Json::array(), orders = Json::array(), history = Json::array(), deals = Json::array();
    for (const Position& p : positions_) positions.push_back(position_json(p));
    for (const Order& o : orders_) orders.push_back(order_json(o));
    for (const Order& o : history_orders_) history.push_back(order_json(o));
    for (const Deal& d : deals_) deals.push_back(deal_json(d));
    return Json{{"profile", profile_.key},
                {"terminal", Json{{"running", terminal_.running}, {"logged_in", terminal_.logged_in},
                                  {"algo_trading", terminal_.algo_trading}}},
                {"account", account_json()},
                {"positions", positions},
                {"orders", orders},
                {"history_orders", history},
                {"deals", deals},
                {"time_msc", now_ms()}};
}

Json Terminal::symbols_json() {
    Lock lock(mutex_);
    Json out = Json::array();
    for (const Symbol& s : symbols_) {
        Json j = symbol_json(s);
        j["session_open"] = s.session_open;
        j["ticks"] = s.ticks;
        j["commission_per_lot"] = s.commission_per_lot;
        j["margin_rate"] = s.margin_rate;
        out.push_back(std::move(j));
    }
    return out;
}

Json Terminal::faults_json() {
    Lock lock(mutex_);
    Json out = Json::array();
    for (const Fault& f : faults_) {
        Json j{{"call", f.call}, {"count", f.count}, {"delay_ms", f.delay_ms}, {"exit", f.exit}};
        if (!f.symbol.empty()) j["symbol"] = f.symbol;
        if (f.retcode) j["retcode"] = *f.retcode;
        if (f.fail) j["fail"] = Json::array({f.fail->first, f.fail->second});
        if (f.result) j["result"] = *f.result;
        if (f.fill_volume) j["fill_volume"] = *f.fill_volume;
        out.push_back(std::move(j));
    }
    return out;
}

void Terminal::clear_faults() {
    Lock lock(mutex_);
    faults_.clear();
}

void Terminal::advance_clock(long long seconds) {
    Lock lock(mutex_);
    clock_offset_ms_ += seconds * 1000;
}

}  // namespace tandrel::sim::mt5
