// What a session reports: the derived figures of a trade and a ticker, the bookkeeping of the
// connection's own requests and the lookups of the state.
#include "tws/session_state.h"

#include <algorithm>

namespace tandrel::tws {

namespace {

bool usable(double v) { return !std::isnan(v) && v > 0.0; }

}  // namespace

double Trade::filled_by_fills() const {
    double total = 0.0;
    for (const auto& f : fills) total += f.execution.shares;
    return total;
}

double Ticker::midpoint() const {
    if (usable(bid) && usable(ask)) return (bid + ask) / 2.0;
    return kNaN;
}

double Ticker::market_price() const {
    if (usable(bid) && usable(ask)) {
        if (!std::isnan(last) && bid <= last && last <= ask) return last;
        return midpoint();
    }
    return last;
}

// ---- bookkeeping of requests

void SessionState::begin_contract_details(int req_id) { contract_details_[req_id] = {}; }
void SessionState::begin_history(int req_id) { history_[req_id] = {}; }
void SessionState::begin_account_summary(int req_id) { account_summary_requests_[req_id] = false; }
void SessionState::begin_executions(int req_id) { execution_requests_[req_id] = false; }
void SessionState::end_history(int req_id) { history_.erase(req_id); }
void SessionState::end_contract_details(int req_id) { contract_details_.erase(req_id); }

void SessionState::begin_ticker(int req_id, const Contract& contract) {
    Ticker t;
    t.reqId = req_id;
    t.contract = contract;
    tickers_[req_id] = std::move(t);
}

void SessionState::end_ticker(int req_id) { tickers_.erase(req_id); }

Trade& SessionState::record_placed_order(int client_id, std::int64_t order_id,
                                         const Contract& contract, const Order& order) {
    client_id_ = client_id;
    if (auto found = trade_index(client_id, order_id, 0)) {
        // placeOrder with a known id modifies that order
        Trade* existing = &trades_[*found];
        existing->modifiedHere = true;
        existing->contract = contract;
        existing->order = order;
        existing->order.orderId = order_id;
        existing->order.clientId = client_id;
        return *existing;
    }
    Trade t;
    t.contract = contract;
    t.order = order;
    t.order.orderId = order_id;
    t.order.clientId = client_id;
    t.orderStatus.orderId = order_id;
    t.orderStatus.clientId = client_id;
    t.orderStatus.status = "PendingSubmit";
    t.orderStatus.remaining = order.totalQuantity == kUnsetDecimal ? 0.0 : order.totalQuantity;
    t.placedHere = true;
    t.log.push_back({"PendingSubmit", "", 0});
    return add_trade(std::move(t));
}

// ---- lookups

std::vector<Position> SessionState::positions() const {
    std::vector<Position> out;
    out.reserve(positions_.size());
    for (const auto& [key, p] : positions_) out.push_back(p);
    return out;
}

std::vector<PortfolioItem> SessionState::portfolio() const {
    std::vector<PortfolioItem> out;
    out.reserve(portfolio_.size());
    for (const auto& [key, p] : portfolio_) out.push_back(p);
    return out;
}

std::vector<AccountValue> SessionState::account_values() const {
    std::vector<AccountValue> out;
    for (const auto& [key, v] : account_values_) out.push_back(v);
    return out;
}

std::vector<AccountSummaryRow> SessionState::account_summary() const {
    std::vector<AccountSummaryRow> out;
    for (const auto& [key, v] : account_summary_) out.push_back(v);
    return out;
}

bool SessionState::account_download_end(const std::string& account) const {
    return std::find(account_download_ends_.begin(), account_download_ends_.end(), account) !=
           account_download_ends_.end();
}

std::vector<const Trade*> SessionState::open_trades() const {
    std::vector<const Trade*> out;
    for (const auto& t : trades_) {
        if (!t.is_done()) out.push_back(&t);
    }
    return out;
}

const Trade* SessionState::find_trade(int client_id, std::int64_t order_id) const {
    auto it = trade_by_order_id_.find({client_id, order_id});
    return it == trade_by_order_id_.end() ? nullptr : &trades_[it->second];
}

const ListRequest<ContractDetails>* SessionState::contract_details(int req_id) const {
    auto it = contract_details_.find(req_id);
    return it == contract_details_.end() ? nullptr : &it->second;
}

const HistoryRequest* SessionState::history(int req_id) const {
    auto it = history_.find(req_id);
    return it == history_.end() ? nullptr : &it->second;
}

bool SessionState::account_summary_end(int req_id) const {
    auto it = account_summary_requests_.find(req_id);
    return it != account_summary_requests_.end() && it->second;
}

bool SessionState::executions_end(int req_id) const {
    auto it = execution_requests_.find(req_id);
    return it != execution_requests_.end() && it->second;
}

const Ticker* SessionState::ticker(int req_id) const {
    auto it = tickers_.find(req_id);
    return it == tickers_.end() ? nullptr : &it->second;
}

std::vector<msg::Error> SessionState::errors_for(std::int64_t id) const {
    std::vector<msg::Error> out;
    for (const auto& e : errors_) {
        if (e.id == id) out.push_back(e);
    }
    return out;
}

}  // namespace tandrel::tws
