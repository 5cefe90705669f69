#include "engine.h"

#include <algorithm>

#include <fmt/format.h>

#include "messages.h"
#include "requests.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "protocol.h"

namespace tandrel::sim::tws {

namespace {

std::optional<SysSeconds> configured_start(const SimConfig& cfg) {
    if (cfg.clock_start.empty()) return std::nullopt;
    const auto t = parse_clock_time(cfg.clock_start);
    if (!t)
        platform::get_logger("sim-tws")->warn("clock start '{}' is not an ISO time; the default start is used",
                                              cfg.clock_start);
    return t;
}

}  // namespace

Engine::Engine(SimConfig cfg, Scheduler schedule, Scheduler schedule_session, Timer timer)
    : cfg_(std::move(cfg)), clock_(configured_start(cfg_)), schedule_session_(std::move(schedule_session)),
      session_checked_(clock_.now_seconds()), status_rng_(mix_seed(cfg_.seed, "order-status")), market_(cfg_),
      orders_(cfg_, market_, accounts_, *this, *this, std::move(schedule)), timer_(std::move(timer)) {
    for (const auto& a : cfg_.accounts) accounts_.emplace(a.id, Account(a.id, a.cash));
    for (const auto& p : cfg_.positions) {
        auto it = accounts_.find(p.account);
        if (it != accounts_.end() && market_.find(p.symbol))
            it->second.set_position(upper(p.symbol), p.quantity, p.avg_cost);
    }
}

std::vector<int> Engine::client_ids() const {
    std::vector<int> ids;
    for (const auto& [id, link] : links_) ids.push_back(link->client_id());
    return ids;
}

bool Engine::attach(ClientLink& link) {
    for (const auto& [id, other] : links_) {
        if (other->client_id() == link.client_id()) {
            link.send(msg_error(link.server_version(), err::no_valid_id, err::client_id_in_use,
                                err::client_id_in_use_text));
            return false;
        }
    }
    links_[link.id()] = &link;
    md_type_[link.id()] = md_type::live;
    std::vector<std::string> ids;
    for (const auto& a : cfg_.accounts) ids.push_back(a.id);
    link.send(msg_managed_accounts(ids));
    link.send(msg_next_valid_id(orders_.next_order_id()));
    const int v = link.server_version();
    link.send(msg_error(v, err::no_valid_id, err::md_farm_ok, "Market data farm connection is OK:usfarm"));
    link.send(msg_error(v, err::no_valid_id, err::hmds_farm_ok, "HMDS data farm connection is OK:ushmds"));
    link.send(msg_error(v, err::no_valid_id, err::sec_def_farm_ok, "Sec-def data farm connection is OK:secdefnj"));
    return true;
}

void Engine::detach(ClientLink& link) {
    const auto it = links_.find(link.id());
    if (it == links_.end() || it->second != &link) return;
    links_.erase(it);
    md_type_.erase(link.id());
    rate_meters_.erase(link.id());
    std::erase_if(mkt_subs_, [&](const MktSub& s) { return s.link == link.id(); });
    position_subs_.erase(link.id());
    account_subs_.erase(link.id());
    std::erase_if(summary_subs_, [&](const auto& kv) { return kv.first.first == link.id(); });
}

void Engine::handle(ClientLink& link, std::string_view payload) {
    if (!pace_message(link)) return;
    int msg_id = 0;
    try {
        wire::FieldReader r(payload);
        msg_id = r.next_int();
    } catch (const wire::DecodeError&) {
    }
    // Without its link to IB, TWS keeps order requests and transmits them once the link is back.
    const bool order_request =
        msg_id == in::place_order || msg_id == in::cancel_order || msg_id == in::req_global_cancel;
    if (!ib_link_up_ && order_request) {
        held_while_down_.push_back({link.id(), link.client_id(), link.server_version(), std::string(payload)});
        return;
    }
    dispatch(link, payload);
}

void Engine::dispatch(ClientLink& link, std::string_view payload) {
    int msg_id = 0;
    try {
        wire::FieldReader r(payload);
        msg_id = r.next_int();
        switch (msg_id) {
            case in::place_order: on_place_order(link, payload); break;
            case in::cancel_order: on_cancel_order(link, payload); break;
            case in::req_open_orders: on_open_orders(link, false); break;
            case in::req_all_open_orders: on_open_orders(link, true); break;
            case in::req_auto_open_orders: break;
            case in::req_executions: on_executions(link, payload); break;
            case in::req_ids: on_req_ids(link); break;
            case in::req_global_cancel: orders_.global_cancel(); break;
            case in::req_positions: on_positions(link, true); break;
            case in::cancel_positions: on_positions(link, false); break;
            case in::req_account_data: on_account_updates(link, payload); break;
            case in::req_account_summary: on_account_summary(link, payload); break;
            case in::cancel_account_summary:
                summary_subs_.erase({link.id(), decode_single_int(payload)});
                break;
            case in::req_managed_accts: on_managed_accounts(link); break;
            case in::req_mkt_data: on_mkt_data(link, payload); break;
            case in::cancel_mkt_data: on_cancel_mkt_data(link, payload); break;
            case in::req_market_data_type: on_market_data_type(link, payload); break;
            case in::req_contract_data: on_contract_details(link, payload); break;
            case in::req_historical_data: on_historical_data(link, payload); break;
            case in::cancel_historical_data: break;
            case in::req_current_time: on_current_time(link); break;
            case in::req_completed_orders: on_completed_orders(link, payload); break;
            case in::start_api: break;  // a second startApi changes nothing
            default:
                platform::get_logger("sim-tws")->info("client {}: message id {} is not simulated; ignored",
                                                      link.client_id(), msg_id);
                break;
        }
    } catch (const wire::DecodeError& e) {
        // TWS answers a request it cannot read with error 320 and goes on.
        link.send(msg_error(link.server_version(), err::no_valid_id, 320,
                            fmt::format("Error reading request. Message id {}. {}", msg_id, e.what())));
    }
}

ClientLink* Engine::link_by_id(std::uint64_t id) const {
    const auto it = links_.find(id);
    return it == links_.end() ? nullptr : it->second;
}

ClientLink* Engine::link_for_order(int client_id, std::uint64_t connection) const {
    if (ClientLink* l = link_by_id(connection)) return l;
    // The owner reconnected: TWS reports to whoever holds the client id now.
    for (const auto& [id, link] : links_)
        if (link->client_id() == client_id) return link;
    return nullptr;
}

// --- order events

void Engine::send_order_status(ClientLink& link, const SimOrder& order) {
    link.send(msg_order_status(link.server_version(), order));
    // TWS often repeats an orderStatus word for word.
    if (cfg_.realism.repeat_status_ratio > 0 && status_rng_.uniform() < cfg_.realism.repeat_status_ratio)
        link.send(msg_order_status(link.server_version(), order));
}

// Without its link to IB, TWS hears nothing of the exchange: orders work on there, their reports
// wait until the link is back.
void Engine::order_changed(const SimOrder& order) {
    if (!ib_link_up_) {
        deferred_reports_.push_back([this, copy = order] { order_changed(copy); });
        return;
    }
    if (ClientLink* link = link_for_order(order.client_id, order.connection)) {
        send_open_order(*link, order);
        send_order_status(*link, order);
    }
}

void Engine::order_error(int client_id, std::uint64_t connection, int order_id, int code, const std::string& text) {
    if (!ib_link_up_) {
        deferred_reports_.push_back(
            [this, client_id, connection, order_id, code, text] { order_error(client_id, connection, order_id, code, text); });
        return;
    }
    if (ClientLink* link = link_for_order(client_id, connection))
        link->send(msg_error(link->server_version(), order_id, code, text));
}

void Engine::order_filled(const SimOrder& order, const Execution& exec) {
    if (!ib_link_up_) {
        deferred_reports_.push_back([this, copy = order, exec] { order_filled(copy, exec); });
        return;
    }
    const Instrument* ins = market_.find(order.ticket.contract.symbol);
    if (ClientLink* link = link_for_order(order.client_id, order.connection)) {
        const int v = link->server_version();
        link->send(msg_execution(v, -1, exec, ins));
        send_open_order(*link, order);
        send_order_status(*link, order);
        link->send(msg_commission_report(exec));
    }
    account_changed(order.account, order.ticket.contract.symbol);
}

void Engine::send_open_order(ClientLink& link, const SimOrder& o) {
    link.send(msg_open_order(link.server_version(), o, market_.find(o.ticket.contract.symbol)));
}

// --- market

bool Engine::ticks_for(const Instrument& ins) const {
    return ins.ticking && !market_faults_.no_ticks && !market_faults_.silent_symbols.count(ins.info.symbol);
}

void Engine::market_step(int steps) {
    for (int i = 0; i < steps; ++i) after_prices(market_.step(clock_.unix_now()));
}

void Engine::after_prices(const std::vector<std::string>& symbols) {
    if (symbols.empty()) return;
    // Without the link to IB no market data reaches TWS; orders still work at the exchange.
    if (!ib_link_up_) {
        orders_.on_prices(symbols);
        return;
    }
    // A silenced feed sends nothing; the market under it still moves and orders still work.
    for (const auto& sub : mkt_subs_) {
        if (std::find(symbols.begin(), symbols.end(), sub.symbol) == symbols.end()) continue;
        const Instrument* ins = market_.find(sub.symbol);
        ClientLink* link = link_by_id(sub.link);
        if (ins && link && !sub.frozen && ticks_for(*ins)) send_ticks(*link, sub, *ins, false);
    }
    orders_.on_prices(symbols);
}

bool Engine::set_price(const std::string& symbol, std::optional<double> last, std::optional<double> bid,
                       std::optional<double> ask, std::optional<double> close) {
    if (!market_.set_price(symbol, last, bid, ask, close, clock_.unix_now())) return false;
    const std::string key = upper(symbol);
    if (!ib_link_up_) {
        orders_.on_prices({key});
        return true;
    }
    // A price set by hand reaches the feed even for a symbol that does not tick by itself,
    // unless the feed is silenced.
    for (const auto& sub : mkt_subs_) {
        if (sub.symbol != key || sub.frozen) continue;
        const Instrument* ins = market_.find(key);
        ClientLink* link = link_by_id(sub.link);
        if (ins && link && !market_faults_.no_ticks && !market_faults_.silent_symbols.count(key))
            send_ticks(*link, sub, *ins, false);
    }
    orders_.on_prices({key});
    for (auto& [id, account] : accounts_)
        if (const Holding* h = account.find(key); h && h->quantity != 0) account_changed(id, key);
    return true;
}

void Engine::add_symbol(const SymbolConfig& s) {
    SymbolConfig copy = s;
    std::vector<SymbolConfig> one{copy};
    SimConfig tmp;
    tmp.symbols = one;
    finish_config(tmp);
    market_.add(tmp.symbols.front(), cfg_.seed);
}

bool Engine::set_position(const std::string& account, const std::string& symbol, double quantity, double avg_cost,
                          std::string& error) {
    const std::string acct = account.empty() ? cfg_.accounts.front().id : account;
    auto it = accounts_.find(acct);
    if (it == accounts_.end()) { error = "unknown account " + acct; return false; }
    if (!market_.find(symbol)) { error = "unknown symbol " + symbol; return false; }
    it->second.set_position(upper(symbol), quantity, avg_cost);
    account_changed(acct, upper(symbol));
    return true;
}

bool Engine::set_account(const std::string& account, std::optional<double> cash,
                         const std::map<std::string, std::string>& values, bool clear_values, std::string& error) {
    const std::string acct = account.empty() ? cfg_.accounts.front().id : account;
    auto it = accounts_.find(acct);
    if (it == accounts_.end()) { error = "unknown account " + acct; return false; }
    if (clear_values) it->second.clear_overrides();
    if (cash) it->second.set_cash(*cash);
    for (const auto& [tag, value] : values) it->second.set_override(tag, value);
    account_changed(acct, "");
    return true;
}

}  // namespace tandrel::sim::tws
