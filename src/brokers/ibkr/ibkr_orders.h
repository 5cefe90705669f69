#pragma once
// The orders of the Interactive Brokers adapter: execute_trade, place_order, close_position
// and validate_order, and the route each takes. It keeps no state of its own.
//
// An order goes through the dedicated client of its side (BUY or SELL), a close through the
// first usable of SELL, BUY, CANCEL; without one, on the main connection under its lock.
// Never two orders for one instruction: when a dedicated client times out on an order or a
// close, the failure is reported and the order is not sent again through another route.
#include <memory>
#include <optional>
#include <string>

#include <spdlog/logger.h>

#include "model/capabilities.h"
#include "model/order_result.h"
#include "model/broker_adapter.h"
#include "model/trading_types.h"

namespace tandrel::brokers::ibkr {

class IbkrAccount;
class IbkrConnection;
class RoutedClients;

class IbkrOrders {
public:
    IbkrOrders(IbkrConnection& connection, const RoutedClients& clients, IbkrAccount& account);
    IbkrOrders(const IbkrOrders&) = delete;
    IbkrOrders& operator=(const IbkrOrders&) = delete;

    model::OrderValidation validate_order(const model::TradeSignal& signal) const;
    model::TradeExecution execute_trade(const model::TradeSignal& signal);
    model::OrderResult place_order(const std::string& symbol, const std::string& action, double quantity,
                                   const std::string& order_type, std::optional<double> limit_price,
                                   const model::PlaceOrderExtras& extras);
    model::TradeExecution close_position(const std::string& symbol, std::optional<double> quantity);

private:
    model::TradeExecution run_on_main(const model::TradeSignal& signal);

    const std::shared_ptr<spdlog::logger> log_;
    IbkrConnection& connection_;
    const RoutedClients& clients_;
    IbkrAccount& account_;
};

}  // namespace tandrel::brokers::ibkr
