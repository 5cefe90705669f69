// How a session takes in what TWS streams: each decoded message applied to the state, the
// order states that end an order, and the trades of the session found by order id or permanent id.
#include "tws/session_state.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace tandrel::tws {

namespace {

constexpr std::size_t kRecentErrors = 500;

// TWS sends -1 for a price it does not have.
double price_or_nan(double price) { return price == -1.0 ? kNaN : price; }

double size_or_nan(double size) { return size == kUnsetDecimal ? kNaN : size; }

}  // namespace

bool is_done_status(std::string_view status) {
    return status == "Filled" || status == "Cancelled" || status == "ApiCancelled";
}

// ---- trades

std::optional<std::size_t> SessionState::trade_index(int client_id, std::int64_t order_id,
                                                     std::int64_t perm_id) const {
    if (order_id > 0) {
        auto it = trade_by_order_id_.find({client_id, order_id});
        if (it != trade_by_order_id_.end()) return it->second;
    }
    if (perm_id != 0) {
        auto it = trade_by_perm_id_.find(perm_id);
        if (it != trade_by_perm_id_.end()) return it->second;
    }
    return std::nullopt;
}

Trade& SessionState::add_trade(Trade&& trade) {
    const std::size_t index = trades_.size();
    if (trade.order.orderId > 0) {
        trade_by_order_id_[{trade.order.clientId, trade.order.orderId}] = index;
    }
    index_perm_id(trade.order.permId, index);
    trades_.push_back(std::move(trade));
    return trades_.back();
}

void SessionState::index_perm_id(std::int64_t perm_id, std::size_t index) {
    if (perm_id != 0) trade_by_perm_id_[perm_id] = index;
}

// ---- applying messages

namespace {
template <typename T>
constexpr bool is_boxed = false;
template <typename T>
constexpr bool is_boxed<msg::Boxed<T>> = true;
}  // namespace

void SessionState::apply(const msg::Message& m) {
    ++applied_;
    std::visit([this](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (is_boxed<X>) {
            if (x) on(typename X::element_type(*x));  // a copy: the message stays whole
        } else {
            on(x);
        }
    }, m);
}

void SessionState::apply(msg::Message&& m) {
    ++applied_;
    std::visit([this](auto& x) {
        if constexpr (is_boxed<std::decay_t<decltype(x)>>) {
            if (x) on(std::move(*x));
        } else {
            on(std::as_const(x));
        }
    }, m);
}

void SessionState::apply(const msg::AccountLineView& line) {
    ++applied_;
    keep_line(line.summaryReqId ? account_summary_ : account_values_, line.account, line.tag, line.value,
              line.currency);
}

void SessionState::apply(const msg::CommissionReportView& report) {
    ++applied_;
    on_commission(report);
}

void SessionState::apply(const msg::TickStringView& tick) {
    ++applied_;
    on_tick_text(tick.reqId, tick.tickType, tick.value);
}

void SessionState::on(const msg::NextValidId& m) { next_valid_id_ = m.orderId; }

void SessionState::on(const msg::ManagedAccounts& m) {
    managed_accounts_ = m.accounts;
    managed_accounts_received_ = true;
}

void SessionState::on(const msg::CurrentTime& m) {
    current_time_ = m.time;
    ++current_time_count_;
}

void SessionState::on(const msg::Error& e) {
    errors_.push_back(e);
    if (errors_.size() > kRecentErrors) errors_.pop_front();

    const MessageClass cls = classify_message(e.code);
    if (cls == MessageClass::connectivity) {
        if (e.code == kIbLinkLostCode) {
            if (ib_connectivity_) ++ib_link_lost_count_;
            ib_connectivity_ = false;
        }
        if (e.code == kIbLinkRestoredDataLostCode) ++data_lost_count_;
        if (e.code == kIbLinkRestoredDataLostCode || e.code == kIbLinkRestoredCode) ib_connectivity_ = true;
    }
    if (e.id < 0) {
        // Errors of the connection itself: these end a connect attempt.
        if (e.code == 326 || e.code == 502 || e.code == 503) fatal_connect_error_ = e;
        return;
    }
    if (cls == MessageClass::connectivity) return;
    const int req_id = static_cast<int>(e.id);
    if (ends_request(e.code)) {
        if (auto it = contract_details_.find(req_id); it != contract_details_.end()) {
            it->second.error = e;
            it->second.done = true;
            return;
        }
        if (auto it = history_.find(req_id); it != history_.end()) {
            it->second.error = e;
            it->second.done = true;
            return;
        }
        if (auto it = tickers_.find(req_id); it != tickers_.end()) {
            it->second.error = e;
            return;
        }
        if (auto it = account_summary_requests_.find(req_id); it != account_summary_requests_.end()) {
            it->second = true;
            return;
        }
    }
    if (auto found = trade_index(client_id_, e.id, 0)) on_order_error(trades_[*found], e, cls);
}

// Only a code of the refused class ends an order; warnings, notices, refused cancels and
// codes nobody told us of leave it working (it still ends through orderStatus).
void SessionState::on_order_error(Trade& t, const msg::Error& e, MessageClass cls) {
    t.log.push_back({t.orderStatus.status, e.message, e.code});
    if (cls != MessageClass::refused || t.is_done()) return;
    // A refused modification of an order TWS already works on leaves the order as it was.
    const bool working = t.orderStatus.status == "PreSubmitted" || t.orderStatus.status == "Submitted";
    if (t.modifiedHere && working && e.code != kOrderCancelledCode) return;
    t.endedBy = e;
    t.orderStatus.status = e.code == kOrderCancelledCode ? "Cancelled" : "Inactive";
    t.log.push_back({t.orderStatus.status, e.message, e.code});
}

void SessionState::on(msg::PositionData&& m) {
    const AccountKey key{m.position.account, m.position.contract.conId};
    if (m.position.position == 0.0) {
        positions_.erase(key);
    } else {
        positions_[key] = std::move(m.position);
    }
}

void SessionState::on(const msg::PositionEnd&) {
    positions_end_ = true;
    ++positions_end_count_;
}

void SessionState::keep_line(AccountLines& lines, std::string_view account, std::string_view tag,
                             std::string_view value, std::string_view currency) {
    if (auto it = lines.find(ValueKeyView{account, tag, currency}); it != lines.end()) {
        it->second.value.assign(value.data(), value.size());
        return;
    }
    AccountValue line{std::string(account), std::string(tag), std::string(value), std::string(currency)};
    ValueKey key{line.account, line.tag, line.currency};
    lines.emplace(std::move(key), std::move(line));
}

void SessionState::on(const msg::AccountValueData& m) {
    keep_line(account_values_, m.value.account, m.value.tag, m.value.value, m.value.currency);
}

void SessionState::on(msg::PortfolioValue&& m) {
    const AccountKey key{m.item.account, m.item.contract.conId};
    if (m.item.position == 0.0) {
        portfolio_.erase(key);
    } else {
        portfolio_[key] = std::move(m.item);
    }
}

void SessionState::on(const msg::AccountUpdateTime& m) { account_update_time_ = m.time; }

void SessionState::on(const msg::AccountDownloadEnd& m) {
    if (!account_download_end(m.account)) account_download_ends_.push_back(m.account);
}

void SessionState::on(const msg::AccountSummaryData& m) {
    keep_line(account_summary_, m.row.account, m.row.tag, m.row.value, m.row.currency);
}

void SessionState::on(const msg::AccountSummaryEnd& m) { account_summary_requests_[m.reqId] = true; }

void SessionState::on(msg::OpenOrder&& m) {
    if (m.order.whatIf) return;  // a preview, not an order
    const std::int64_t perm_id = m.order.permId;
    const auto found = trade_index(m.order.clientId, m.order.orderId, perm_id);
    if (!found) {
        Trade fresh;
        fresh.orderStatus.orderId = m.order.orderId;
        fresh.orderStatus.clientId = m.order.clientId;
        fresh.orderStatus.permId = perm_id;
        fresh.orderStatus.status = m.state.status;
        fresh.orderStatus.remaining =
            m.order.totalQuantity == kUnsetDecimal ? 0.0 : m.order.totalQuantity;
        fresh.contract = std::move(m.contract);
        fresh.order = std::move(m.order);
        fresh.log.push_back({m.state.status, "", 0});
        fresh.lastOpenOrderListing = open_orders_end_count_ + 1;
        add_trade(std::move(fresh));
        return;
    }
    const std::size_t index = *found;
    Trade* t = &trades_[index];
    t->lastOpenOrderListing = open_orders_end_count_ + 1;
    const bool placed_here = t->placedHere;
    // TWS's view of the order replaces ours, except what only this side knows.
    const std::int64_t parent_id = t->order.parentId;
    t->order = std::move(m.order);
    if (placed_here && t->order.parentId == 0) t->order.parentId = parent_id;
    if (m.contract.conId != 0 || t->contract.symbol.empty()) t->contract = std::move(m.contract);
    if (perm_id != 0) {
        t->orderStatus.permId = perm_id;
        index_perm_id(perm_id, index);
    }
    // The final states come from orderStatus, which carries the filled amount and the average
    // price with them; openOrder only moves a live order between its working states.
    if (!t->is_done() && !m.state.status.empty() && !is_done_status(m.state.status) &&
        m.state.status != t->orderStatus.status) {
        t->orderStatus.status = m.state.status;
        t->log.push_back({m.state.status, "", 0});
    }
}

void SessionState::on(const msg::OpenOrderEnd&) {
    open_orders_end_ = true;
    ++open_orders_end_count_;
}

void SessionState::on(const msg::OrderStatusData& m) {
    const auto& s = m.status;
    msg::OrderStatusView view;
    view.orderId = s.orderId;
    view.status = s.status;
    view.filled = s.filled;
    view.remaining = s.remaining;
    view.avgFillPrice = s.avgFillPrice;
    view.permId = s.permId;
    view.parentId = s.parentId;
    view.lastFillPrice = s.lastFillPrice;
    view.clientId = s.clientId;
    view.whyHeld = s.whyHeld;
    view.mktCapPrice = s.mktCapPrice;
    on_status(view);
}

void SessionState::apply(const msg::OrderStatusView& status) {
    ++applied_;
    on_status(status);
}

void SessionState::on_status(const msg::OrderStatusView& s) {
    const auto found = trade_index(s.clientId, s.orderId, s.permId);
    if (!found) return;  // status of an order never reported by openOrder
    const std::size_t index = *found;
    Trade* t = &trades_[index];
    if (s.permId != 0) index_perm_id(s.permId, index);
    const bool done = is_done_status(s.status);
    if (t->is_done() && !done) return;  // late status of a finished order
    const bool changed = s.status != t->orderStatus.status || s.filled != t->orderStatus.filled;
    t->orderStatus = msg::status_of(s);
    if (changed) t->log.push_back({t->orderStatus.status, "", 0});
}

void SessionState::on(msg::ExecutionData&& m) {
    if (fill_by_exec_id_.count(m.execution.execId) != 0) return;  // told again
    add_fill(std::move(m.contract), std::move(m.execution));
}

void SessionState::apply(const msg::ExecutionView& e) {
    ++applied_;
    if (fill_by_exec_id_.find(e.execId) != fill_by_exec_id_.end()) return;  // told again
    add_fill(msg::contract_of(e), msg::execution_of(e));
}

void SessionState::add_fill(Contract&& contract, Execution&& execution) {
    const auto found = trade_index(execution.clientId, execution.orderId, execution.permId);
    FillRef ref{fills_.size(), std::nullopt, 0};
    Fill& f = fills_.emplace_back();
    f.contract = std::move(contract);
    f.execution = std::move(execution);
    if (found) {
        Trade& t = trades_[*found];
        ref.trade = *found;
        ref.in_trade = t.fills.size();
        t.fills.push_back(f);
    }
    fill_by_exec_id_.emplace(f.execution.execId, ref);
}

void SessionState::on(const msg::ExecutionDataEnd& m) { execution_requests_[m.reqId] = true; }

void SessionState::on(const msg::CommissionReportData& m) {
    msg::CommissionReportView view;
    view.execId = m.report.execId;
    view.commission = m.report.commission;
    view.currency = m.report.currency;
    view.realizedPNL = m.report.realizedPNL;
    view.yield = m.report.yield;
    view.yieldRedemptionDate = m.report.yieldRedemptionDate;
    on_commission(view);
}

void SessionState::on_commission(const msg::CommissionReportView& view) {
    auto it = fill_by_exec_id_.find(view.execId);
    if (it == fill_by_exec_id_.end()) return;
    const FillRef& ref = it->second;
    const CommissionReport report{std::string(view.execId), view.commission, std::string(view.currency),
                                  view.realizedPNL, view.yield, view.yieldRedemptionDate};
    fills_[ref.global].commissionReport = report;
    fills_[ref.global].hasCommissionReport = true;
    if (ref.trade) {
        Fill& f = trades_[*ref.trade].fills[ref.in_trade];
        f.commissionReport = report;
        f.hasCommissionReport = true;
    }
}

void SessionState::on(msg::ContractData&& m) {
    auto it = contract_details_.find(m.reqId);
    if (it != contract_details_.end()) it->second.items.push_back(std::move(m.details));
}

void SessionState::on(const msg::ContractDataEnd& m) {
    auto it = contract_details_.find(m.reqId);
    if (it != contract_details_.end()) it->second.done = true;
}

void SessionState::on(const msg::TickPrice& m) {
    auto it = tickers_.find(m.reqId);
    if (it == tickers_.end()) return;
    Ticker& t = it->second;
    const double price = price_or_nan(m.price);
    const double size = size_or_nan(m.size);
    switch (m.tickType) {
        case tick::bid: case tick::delayed_bid:
            t.bid = price;
            if (m.size != kUnsetDecimal) t.bidSize = size;
            break;
        case tick::ask: case tick::delayed_ask:
            t.ask = price;
            if (m.size != kUnsetDecimal) t.askSize = size;
            break;
        case tick::last: case tick::delayed_last:
            t.last = price;
            if (m.size != kUnsetDecimal) t.lastSize = size;
            break;
        case tick::close: case tick::delayed_close: t.close = price; break;
        case tick::high: case tick::delayed_high: t.high = price; break;
        case tick::low: case tick::delayed_low: t.low = price; break;
        case tick::open: case tick::delayed_open: t.open = price; break;
        default: return;
    }
    ++t.updates;
}

void SessionState::on(const msg::TickSize& m) {
    auto it = tickers_.find(m.reqId);
    if (it == tickers_.end()) return;
    Ticker& t = it->second;
    const double size = size_or_nan(m.size);
    switch (m.tickType) {
        case tick::bid_size: case tick::delayed_bid_size: t.bidSize = size; break;
        case tick::ask_size: case tick::delayed_ask_size: t.askSize = size; break;
        case tick::last_size: case tick::delayed_last_size: t.lastSize = size; break;
        case tick::volume: case tick::delayed_volume: t.volume = size; break;
        default: return;
    }
    ++t.updates;
}

void SessionState::on(const msg::TickGeneric& m) {
    auto it = tickers_.find(m.reqId);
    if (it != tickers_.end()) ++it->second.updates;
}

void SessionState::on(const msg::TickString& m) { on_tick_text(m.reqId, m.tickType, m.value); }

void SessionState::on_tick_text(int req_id, int tick_type, std::string_view value) {
    auto it = tickers_.find(req_id);
    if (it == tickers_.end()) return;
    if (tick_type == tick::last_timestamp || tick_type == tick::delayed_last_timestamp) {
        it->second.lastTimestamp.assign(value.data(), value.size());
    }
    ++it->second.updates;
}

void SessionState::on(const msg::TickSnapshotEnd& m) {
    auto it = tickers_.find(m.reqId);
    if (it != tickers_.end()) it->second.snapshotEnd = true;
}

void SessionState::on(const msg::MarketDataType& m) {
    last_market_data_type_ = m.marketDataType;
    auto it = tickers_.find(m.reqId);
    if (it != tickers_.end()) it->second.marketDataType = m.marketDataType;
}

void SessionState::on(const msg::HistoricalData& m) {
    auto it = history_.find(m.reqId);
    if (it == history_.end()) return;
    it->second.bars = m.bars;
    it->second.startDate = m.startDate;
    it->second.endDate = m.endDate;
    it->second.done = true;
}

void SessionState::on(msg::CompletedOrder&& m) {
    for (auto& known : completed_orders_) {
        const bool same = m.order.permId != 0 ? known.order.permId == m.order.permId
                                              : known.order.orderRef == m.order.orderRef &&
                                                    known.completedTime == m.completedTime;
        if (same) {
            known = std::move(m);
            return;
        }
    }
    completed_orders_.push_back(std::move(m));
}

void SessionState::on(const msg::CompletedOrdersEnd&) { ++completed_orders_end_count_; }

}  // namespace tandrel::tws
