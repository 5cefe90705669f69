#include "brokers/ibkr/settlement_board.h"

#include <cmath>
#include <vector>

#include "platform/log.h"

namespace tandrel::brokers::ibkr {

namespace {

constexpr double kShareTolerance = 1e-9;

bool cancelled_status(const std::string& status) { return status == "Cancelled" || status == "ApiCancelled"; }

// The fills of an order with this reference that the session lists without the order itself,
// when each has its commission; none when the session has the order or no fill of it.
std::optional<model::BrokerOrderFate> filled_while_away(const tws::SessionState& state, const std::string& ref) {
    for (const tws::Trade& t : state.trades()) {
        if (t.order.orderRef == ref) return std::nullopt;
    }
    model::BrokerOrderFate fate;
    double value = 0.0;
    for (const tws::Fill& f : state.fills()) {
        if (f.execution.orderRef != ref) continue;
        if (!f.hasCommissionReport) return std::nullopt;
        fate.filled_quantity += f.execution.shares;
        value += f.execution.shares * f.execution.price;
        if (std::isfinite(f.commissionReport.commission) && f.commissionReport.commission < 1e300) {
            fate.commission += f.commissionReport.commission;
        }
        fate.order_id = std::to_string(f.execution.orderId);
        fate.side = f.execution.side == "BOT" ? "BUY" : "SELL";
    }
    if (!(fate.filled_quantity > 0.0)) return std::nullopt;
    fate.state = model::BrokerOrderState::filled;
    fate.broker_ref = ref;
    fate.quantity = fate.filled_quantity;
    fate.average_price = value / fate.filled_quantity;
    return fate;
}

}  // namespace

model::BrokerOrderFate fate_of(const tws::Trade& trade) {
    model::BrokerOrderFate fate;
    const std::string& status = trade.orderStatus.status;
    if (status == "Filled") {
        fate.state = model::BrokerOrderState::filled;
    } else if (trade.endedBy) {
        fate.state = trade.endedBy->code == 202 ? model::BrokerOrderState::cancelled : model::BrokerOrderState::rejected;
    } else if (cancelled_status(status)) {
        fate.state = model::BrokerOrderState::cancelled;
    } else if (status == "Inactive" || status == "Rejected") {
        fate.state = model::BrokerOrderState::rejected;
    } else {
        fate.state = model::BrokerOrderState::working;
    }
    fate.broker_ref = trade.order.orderRef;
    fate.order_id = std::to_string(trade.order.orderId);
    fate.side = trade.order.action;
    const double filled = std::max(trade.orderStatus.filled, trade.filled_by_fills());
    fate.filled_quantity = filled;
    fate.quantity = trade.order.totalQuantity > 0.0 ? trade.order.totalQuantity : filled + trade.orderStatus.remaining;
    if (filled > 0.0) {
        if (trade.orderStatus.avgFillPrice > 0.0) {
            fate.average_price = trade.orderStatus.avgFillPrice;
        } else {
            double value = 0.0;
            double shares = 0.0;
            for (const auto& f : trade.fills) {
                value += f.execution.shares * f.execution.price;
                shares += f.execution.shares;
            }
            if (shares > 0.0) fate.average_price = value / shares;
        }
    }
    for (const auto& f : trade.fills) {
        if (f.hasCommissionReport && std::isfinite(f.commissionReport.commission) &&
            f.commissionReport.commission < 1e300) {
            fate.commission += f.commissionReport.commission;
        }
    }
    return fate;
}

bool settled_in_full(const tws::Trade& trade) {
    const std::string& status = trade.orderStatus.status;
    const bool final = status == "Filled" || cancelled_status(status) || status == "Inactive" ||
                       status == "Rejected" || trade.endedBy.has_value();
    if (!final) return false;
    // The fills (execDetails) and their commissions come around the final orderStatus; the
    // report waits for all of them.
    if (trade.filled_by_fills() + kShareTolerance < trade.orderStatus.filled) return false;
    for (const auto& f : trade.fills) {
        if (!f.hasCommissionReport) return false;
    }
    return true;
}

void SettlementBoard::track(const std::string& broker_ref) {
    if (broker_ref.empty()) return;
    std::lock_guard lock(mutex_);
    orders_.try_emplace(broker_ref);
}

void SettlementBoard::set_listener(std::shared_ptr<model::OrderSettlementListener> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void SettlementBoard::observe(const tws::SessionState& state) {
    std::vector<model::BrokerOrderFate> newly_settled;
    std::shared_ptr<model::OrderSettlementListener> listener;
    {
        std::lock_guard lock(mutex_);
        bool pending = false;
        for (const auto& [ref, entry] : orders_) pending = pending || !entry.reported;
        if (!pending) return;
        for (const tws::Trade& trade : state.trades()) {
            const std::string& ref = trade.order.orderRef;
            if (ref.empty()) continue;
            const auto it = orders_.find(ref);
            if (it == orders_.end() || it->second.reported || !settled_in_full(trade)) continue;
            it->second.reported = true;
            it->second.fate = fate_of(trade);
            newly_settled.push_back(*it->second.fate);
        }
        // An order that ended while its connection was away is no longer among the open
        // orders a new session lists, only its executions are: once the listing is in, those
        // tell how much of it was filled.
        if (state.open_orders_end_count() > 0) {
            for (auto& [ref, entry] : orders_) {
                if (entry.reported) continue;
                if (auto fate = filled_while_away(state, ref)) {
                    entry.reported = true;
                    entry.fate = fate;
                    newly_settled.push_back(*fate);
                }
            }
        }
        listener = listener_;
    }
    if (!listener) return;
    for (const auto& fate : newly_settled) {
        try {
            listener->on_order_settled(fate);
        } catch (const std::exception& e) {
            platform::get_logger("ibkr_adapter")->error("[IBKR] Error avisando el final de la orden {}: {}", fate.broker_ref,
                                                        e.what());
        }
    }
}

std::optional<model::BrokerOrderFate> SettlementBoard::settled(const std::string& broker_ref) const {
    std::lock_guard lock(mutex_);
    const auto it = orders_.find(broker_ref);
    if (it == orders_.end()) return std::nullopt;
    return it->second.fate;
}

}  // namespace tandrel::brokers::ibkr
