#pragma once
// An order to the broker without a broker-side reference: through the adapter's place_order when
// it has one, else the same instruction through execute_trade, read back as an OrderResult.
// side is "BUY" or "SELL" (any case), order_type "MARKET" or "LIMIT".
#include <optional>
#include <string>

#include "model/broker_adapter.h"
#include "model/capabilities.h"
#include "model/order_result.h"

namespace tandrel::signals {

model::OrderResult place_order(model::BrokerAdapter& broker, const std::string& symbol, const std::string& side,
                               double quantity, const std::string& order_type, std::optional<double> limit_price,
                               const model::PlaceOrderExtras& extras);

// The OrderResult of an execution (the failure kind travels with it).
model::OrderResult order_result_of(const model::TradeExecution& execution);

// The TradeSignal of an order given as place_order's arguments.
model::TradeSignal trade_signal_of(const std::string& symbol, const std::string& side, double quantity,
                                   const std::string& order_type, std::optional<double> limit_price,
                                   const model::PlaceOrderExtras& extras);

}  // namespace tandrel::signals
