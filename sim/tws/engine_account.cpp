// Account requests: positions, account updates (values and portfolio), account summary,
// managed accounts; and the updates every fill or change sends to their subscribers.
#include <fmt/format.h>

#include "engine.h"
#include "history.h"
#include "messages.h"
#include "protocol.h"
#include "requests.h"

namespace tandrel::sim::tws {

namespace {

std::string hh_mm(long long unix_seconds) {
    const std::string t = ny_date_time(unix_seconds);  // "yyyymmdd hh:mm:ss US/Eastern"
    return t.substr(9, 5);
}

}  // namespace

void Engine::on_managed_accounts(ClientLink& link) {
    std::vector<std::string> ids;
    for (const auto& a : cfg_.accounts) ids.push_back(a.id);
    link.send(msg_managed_accounts(ids));
}

void Engine::on_positions(ClientLink& link, bool subscribe) {
    if (!subscribe) {
        position_subs_.erase(link.id());
        return;
    }
    position_subs_.insert(link.id());
    for (const auto& [id, account] : accounts_) {
        for (const Holding& h : account.holdings()) {
            if (const Instrument* ins = market_.find(h.symbol))
                link.send(msg_position(id, *ins, h.quantity, h.avg_cost));
        }
    }
    link.send(msg_position_end());
}

Account* Engine::account_for_updates(const std::string& code) {
    if (code.empty()) return &accounts_.at(cfg_.accounts.front().id);
    const auto it = accounts_.find(code);
    return it == accounts_.end() ? nullptr : &it->second;
}

void Engine::send_account_values(ClientLink& link, const Account& account) {
    const AccountFigures f = compute_figures(account, market_, cfg_.buying_power_multiplier);
    for (const ValueRow& row : account_value_rows(account, f)) link.send(msg_account_value(row, account.id()));
}

void Engine::send_portfolio_line(ClientLink& link, const Account& account, const Holding& h) {
    const Instrument* ins = market_.find(h.symbol);
    if (!ins) return;
    link.send(msg_portfolio(*ins, h, mark_price(market_, h.symbol, h.avg_cost / ins->info.multiplier), account.id()));
}

void Engine::on_account_updates(ClientLink& link, std::string_view payload) {
    const AccountUpdatesRequest req = decode_req_account_updates(payload);
    if (!req.subscribe) {
        account_subs_.erase(link.id());
        return;
    }
    Account* account = account_for_updates(req.account);
    if (!account) {
        link.send(msg_error(link.server_version(), err::no_valid_id, 321,
                            fmt::format("Error validating request.-'bB' : cause - Invalid account code '{}'",
                                        req.account)));
        return;
    }
    account_subs_[link.id()] = account->id();
    send_account_values(link, *account);
    for (const Holding& h : account->holdings())
        if (h.quantity != 0) send_portfolio_line(link, *account, h);
    link.send(msg_account_time(hh_mm(clock_.unix_now())));
    link.send(msg_account_download_end(account->id()));
}

void Engine::send_summary(ClientLink& link, int req_id, const std::string& tags, bool with_end) {
    for (const auto& [id, account] : accounts_) {
        const AccountFigures f = compute_figures(account, market_, cfg_.buying_power_multiplier);
        for (const ValueRow& row : summary_rows(account, f, tags)) link.send(msg_account_summary(req_id, id, row));
    }
    if (with_end) link.send(msg_account_summary_end(req_id));
}

void Engine::on_account_summary(ClientLink& link, std::string_view payload) {
    const AccountSummaryRequest req = decode_req_account_summary(payload);
    summary_subs_[{link.id(), req.req_id}] = req.tags;
    send_summary(link, req.req_id, req.tags, true);
}

void Engine::account_changed(const std::string& account_id, const std::string& symbol) {
    const auto acc = accounts_.find(account_id);
    if (acc == accounts_.end()) return;
    const Account& account = acc->second;
    const Holding* h = symbol.empty() ? nullptr : account.find(symbol);
    const Instrument* ins = symbol.empty() ? nullptr : market_.find(symbol);
    // Positions come at once; TWS batches account values, portfolio lines and summary rows.
    for (const auto link_id : position_subs_) {
        if (ClientLink* link = link_by_id(link_id); link && h && ins)
            link->send(msg_position(account_id, *ins, h->quantity, h->avg_cost));
    }
    if (cfg_.account_update_interval_ms <= 0 || !timer_) {
        send_account_update(account_id, symbol);
        return;
    }
    pending_account_updates_[account_id].insert(symbol);
    schedule_account_flush();
}

void Engine::schedule_account_flush() {
    if (account_flush_scheduled_) return;
    account_flush_scheduled_ = true;
    timer_(std::chrono::milliseconds(cfg_.account_update_interval_ms), [this] {
        account_flush_scheduled_ = false;
        flush_account_updates();
    });
}

void Engine::flush_account_updates() {
    auto pending = std::move(pending_account_updates_);
    pending_account_updates_.clear();
    for (const auto& [account_id, symbols] : pending) {
        // One batch per account: the changed portfolio lines, the values, the summary rows once.
        for (const auto& symbol : symbols)
            if (!symbol.empty()) send_account_update(account_id, symbol, false);
        send_account_update(account_id, "", true);
    }
}

void Engine::send_account_update(const std::string& account_id, const std::string& symbol, bool with_values) {
    const auto acc = accounts_.find(account_id);
    if (acc == accounts_.end()) return;
    const Account& account = acc->second;
    const Holding* h = symbol.empty() ? nullptr : account.find(symbol);
    for (const auto& [link_id, subscribed] : account_subs_) {
        if (subscribed != account_id) continue;
        ClientLink* link = link_by_id(link_id);
        if (!link) continue;
        if (h) send_portfolio_line(*link, account, *h);
        if (with_values) {
            send_account_values(*link, account);
            link->send(msg_account_time(hh_mm(clock_.unix_now())));
        }
    }
    if (!with_values) return;
    for (const auto& [key, tags] : summary_subs_) {
        if (ClientLink* link = link_by_id(key.first)) send_summary(*link, key.second, tags, false);
    }
}

}  // namespace tandrel::sim::tws
