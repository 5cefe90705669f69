#pragma once
// The orders of this adapter that carry a broker-side reference (TWS orderRef), and the one
// report of each when it becomes final: filled, cancelled or rejected, with its fills and their
// commissions. The connection that placed an order tells the board (tws::Transport's order
// observer, on that connection's own thread) whenever TWS reports on an order, also long after
// the placing call has returned; nothing polls. An order that ended while its connection was
// down is told when the connection, back, has listed the open orders and the day's executions.
//
// Locks: mutex_ guards the table and the listener; the listener is called after it is let go,
// on the thread of the connection that saw the order end.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "model/order_tracking.h"
#include "tws/session_state.h"

namespace tandrel::brokers::ibkr {

// The fate of one trade of a session, as TWS reported it.
model::BrokerOrderFate fate_of(const tws::Trade& trade);

// Whether a trade is final and every fill it reported has its commission.
bool settled_in_full(const tws::Trade& trade);

class SettlementBoard {
public:
    // An order with this reference is about to be sent; its end will be reported once.
    void track(const std::string& broker_ref);
    void set_listener(std::shared_ptr<model::OrderSettlementListener> listener);
    // The state of one connection after TWS reported on an order.
    void observe(const tws::SessionState& state);
    // The final fate of a reference seen by this process, if it settled.
    std::optional<model::BrokerOrderFate> settled(const std::string& broker_ref) const;

private:
    struct Entry {
        bool reported = false;
        std::optional<model::BrokerOrderFate> fate;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Entry> orders_;
    std::shared_ptr<model::OrderSettlementListener> listener_;
};

}  // namespace tandrel::brokers::ibkr
