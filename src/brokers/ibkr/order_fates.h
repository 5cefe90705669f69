#pragma once
// What became of an order, asked of TWS by its broker-side reference (orderRef): the working
// orders of every client (reqAllOpenOrders), the day's executions of each client id of this
// adapter (reqExecutions: TWS lists a client id's executions to that client id only) and the
// day's completed orders of every client (reqCompletedOrders), on every connection of the
// adapter, each on the thread that drives it. The end this process saw itself (the settlement
// board) answers first.
//
// No value when a connection that may have placed the order cannot be asked now (not
// connected, no answer in time).
#include <memory>
#include <optional>
#include <string>

#include <spdlog/logger.h>

#include "model/order_tracking.h"

namespace tandrel::brokers::ibkr {

class IbkrConnection;
class RoutedClients;
class SettlementBoard;

class IbkrOrderFates {
public:
    IbkrOrderFates(IbkrConnection& connection, const RoutedClients& clients, const SettlementBoard& board);
    IbkrOrderFates(const IbkrOrderFates&) = delete;
    IbkrOrderFates& operator=(const IbkrOrderFates&) = delete;

    std::optional<model::BrokerOrderFate> find_order(const std::string& broker_ref);

private:
    const std::shared_ptr<spdlog::logger> log_;
    IbkrConnection& connection_;
    const RoutedClients& clients_;
    const SettlementBoard& board_;
};

// What one connection knows of a reference after asking TWS; none when TWS did not answer.
struct ReferenceSighting {
    std::optional<model::BrokerOrderFate> order;  // from an order of the session with the reference
    double executed = 0.0;                        // shares of the executions with the reference
    double executed_value = 0.0;                  // sum of shares x price
    double commission = 0.0;
    std::string order_id;
    std::string side;
};

}  // namespace tandrel::brokers::ibkr
