#include "brokers/ibkr/order_fates.h"

#include <chrono>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "brokers/ibkr/ibkr_connection.h"
#include "brokers/ibkr/routed_clients.h"
#include "brokers/ibkr/settlement_board.h"
#include "platform/log.h"
#include "tws/blocking_requests.h"
#include "tws/connection.h"

namespace tandrel::brokers::ibkr {

using namespace std::chrono_literals;

namespace {

constexpr platform::Duration kListingTimeout = 5s;
constexpr platform::Duration kClientTimeout = 15s;

// An order read from a session is better known the further along it is.
int rank(model::BrokerOrderState state) {
    switch (state) {
        case model::BrokerOrderState::not_found: return 0;
        case model::BrokerOrderState::working: return 1;
        default: return 2;
    }
}

// The fate of an order TWS lists among the day's completed ones.
model::BrokerOrderFate fate_of_completed(const tws::msg::CompletedOrder& done) {
    model::BrokerOrderFate fate;
    const std::string& status = done.status;
    if (status == "Filled") {
        fate.state = model::BrokerOrderState::filled;
    } else if (status == "Cancelled" || status == "ApiCancelled") {
        fate.state = model::BrokerOrderState::cancelled;
    } else {
        fate.state = model::BrokerOrderState::rejected;
    }
    fate.broker_ref = done.order.orderRef;
    fate.side = done.order.action;
    fate.filled_quantity = done.filledQuantity;
    fate.quantity = done.order.totalQuantity > 0.0 && done.order.totalQuantity < 1e300 ? done.order.totalQuantity
                                                                                      : done.filledQuantity;
    return fate;
}

// with_completed: also the day's completed orders (every client's: one connection suffices).
std::optional<ReferenceSighting> look_up(tws::Connection& c, const std::string& ref, bool with_completed) {
    if (!c.is_connected()) return std::nullopt;
    if (!tws::request_all_open_orders(c, kListingTimeout)) return std::nullopt;
    if (!tws::request_executions(c, tws::request::ExecutionFilter{}, kListingTimeout)) return std::nullopt;
    if (with_completed && !tws::request_completed_orders(c, kListingTimeout)) return std::nullopt;
    ReferenceSighting seen;
    if (with_completed) {
        for (const auto& done : c.state().completed_orders()) {
            if (done.order.orderRef != ref) continue;
            model::BrokerOrderFate fate = fate_of_completed(done);
            if (!seen.order || rank(fate.state) > rank(seen.order->state)) seen.order = fate;
        }
    }
    for (const tws::Trade& t : c.trades()) {
        if (t.order.orderRef != ref) continue;
        model::BrokerOrderFate fate = fate_of(t);
        if (!seen.order || rank(fate.state) > rank(seen.order->state)) seen.order = fate;
    }
    std::vector<std::string> exec_ids;
    for (const tws::Fill& f : c.state().fills()) {
        if (f.execution.orderRef != ref) continue;
        bool again = false;
        for (const auto& id : exec_ids) again = again || id == f.execution.execId;
        if (again) continue;
        exec_ids.push_back(f.execution.execId);
        seen.executed += f.execution.shares;
        seen.executed_value += f.execution.shares * f.execution.price;
        if (f.hasCommissionReport && std::isfinite(f.commissionReport.commission) &&
            f.commissionReport.commission < 1e300) {
            seen.commission += f.commissionReport.commission;
        }
        seen.order_id = std::to_string(f.execution.orderId);
        seen.side = f.execution.side == "BOT" ? "BUY" : "SELL";
    }
    return seen;
}

}  // namespace

IbkrOrderFates::IbkrOrderFates(IbkrConnection& connection, const RoutedClients& clients,
                               const SettlementBoard& board)
    : log_(platform::get_logger("ibkr_adapter")), connection_(connection), clients_(clients), board_(board) {}

std::optional<model::BrokerOrderFate> IbkrOrderFates::find_order(const std::string& broker_ref) {
    if (broker_ref.empty() || !connection_.is_connected()) return std::nullopt;
    if (auto fate = board_.settled(broker_ref)) return fate;
    try {
        std::vector<ReferenceSighting> sightings;
        for (ClientType role : kDedicatedRoles) {
            auto registered = clients_.dedicated_client(role);
            if (!registered) continue;
            auto client = clients_.usable_client(role);
            if (!client) {
                log_->warn("[IBKR] No se puede consultar la orden {}: cliente {} no conectado", broker_ref,
                           to_text(role));
                return std::nullopt;
            }
            auto seen = client->execute<std::optional<ReferenceSighting>>(
                [broker_ref](tws::Connection& c) { return look_up(c, broker_ref, false); }, kClientTimeout,
                fmt::format("consulta de la orden {}", broker_ref));
            if (!seen) return std::nullopt;
            sightings.push_back(std::move(*seen));
        }
        {
            MainConnection& main = connection_.main();
            auto lock = main.lock();
            auto seen = look_up(main.connection(), broker_ref, true);
            main.note_state();
            if (!seen) return std::nullopt;
            sightings.push_back(std::move(*seen));
        }

        std::optional<model::BrokerOrderFate> best;
        ReferenceSighting executions;
        for (const auto& s : sightings) {
            if (s.order && (!best || rank(s.order->state) > rank(best->state))) best = s.order;
            // Each client id's executions reach that client id only; add them up across clients.
            executions.executed += s.executed;
            executions.executed_value += s.executed_value;
            executions.commission += s.commission;
            if (!s.order_id.empty()) executions.order_id = s.order_id;
            if (!s.side.empty()) executions.side = s.side;
        }
        model::BrokerOrderFate fate;
        if (best) {
            fate = *best;
            // A completed order names no order id; the executions do.
            if (fate.order_id.empty()) fate.order_id = executions.order_id;
        } else if (executions.executed > 0.0) {
            // Executed and no longer working: it is over.
            fate.state = model::BrokerOrderState::filled;
            fate.order_id = executions.order_id;
            fate.side = executions.side;
            fate.quantity = executions.executed;
        }
        fate.broker_ref = broker_ref;
        if (executions.executed > fate.filled_quantity) fate.filled_quantity = executions.executed;
        if (executions.executed > 0.0 && !fate.average_price) {
            fate.average_price = executions.executed_value / executions.executed;
        }
        if (executions.commission > fate.commission) fate.commission = executions.commission;
        return fate;
    } catch (const std::exception& e) {
        log_->warn("[IBKR] No se pudo consultar la orden {}: {}", broker_ref, e.what());
        return std::nullopt;
    }
}

}  // namespace tandrel::brokers::ibkr
