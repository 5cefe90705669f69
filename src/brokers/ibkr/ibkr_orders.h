#pragma once
// The orders of the Interactive Brokers adapter: execute_trade, place_order, close_position
// and validate_order, and the route each takes. It keeps no state of its own.
//
// An order goes through the dedicated client of its side (BUY or SELL), a close through the
// first usable of SELL, BUY, CANCEL; without one, on the main connection under its lock.
// Never two orders for one instruction: when a dedicated client times out on an order or a
// close, the failure is reported and the order is not sent again through another route.
//
// The *_ref forms send the broker-side reference as the order's orderRef and put it on the
// settlement board first, so its end is reported once; the plain forms send none. Every
// failure carries its kind (model::OrderFailure), set where it happened.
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
class SettlementBoard;
struct CloseRequest;

class IbkrOrders {
public:
    IbkrOrders(IbkrConnection& connection, const RoutedClients& clients, IbkrAccount& account,
               SettlementBoard& board);
    IbkrOrders(const IbkrOrders&) = delete;
    IbkrOrders& operator=(const IbkrOrders&) = delete;

    model::OrderValidation validate_order(const model::TradeSignal& signal) const;
    model::TradeExecution execute_trade(const model::TradeSignal& signal);
    model::OrderResult place_order(const std::string& symbol, const std::string& action, double quantity,
                                   const std::string& order_type, std::optional<double> limit_price,
                                   const model::PlaceOrderExtras& extras);
    model::TradeExecution close_position(const std::string& symbol, std::optional<double> quantity);

    model::TradeExecution execute_trade_ref(const model::TradeSignal& signal, const std::string& broker_ref);
    model::OrderResult place_order_ref(const std::string& symbol, const std::string& action, double quantity,
                                       const std::string& order_type, std::optional<double> limit_price,
                                       const model::PlaceOrderExtras& extras, const std::string& broker_ref);
    model::TradeExecution close_position_ref(const std::string& symbol, std::optional<double> quantity,
                                             const std::string& broker_ref);
    model::TradeExecution close_position_partial_ref(const std::string& symbol, double fraction,
                                                     const std::string& broker_ref);

private:
    model::TradeExecution run_on_main(const model::TradeSignal& signal, const std::string& broker_ref);
    model::TradeExecution close(const std::string& symbol, const CloseRequest& request);

    const std::shared_ptr<spdlog::logger> log_;
    IbkrConnection& connection_;
    const RoutedClients& clients_;
    IbkrAccount& account_;
    SettlementBoard& board_;
};

}  // namespace tandrel::brokers::ibkr
