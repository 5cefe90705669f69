#pragma once
// An order to the broker: through the adapter's place_order when it has one, else the same
// instruction through execute_trade, read back as an OrderResult. side is "BUY" or "SELL" (any
// case), order_type "MARKET" or "LIMIT".
#include <optional>
#include <string>

#include "model/broker_adapter.h"
#include "model/capabilities.h"
#include "model/order_result.h"

namespace tandrel::signals {

model::OrderResult place_order(model::BrokerAdapter& broker, const std::string& symbol, const std::string& side,
                               double quantity, const std::string& order_type, std::optional<double> limit_price,
                               const model::PlaceOrderExtras& extras);

}  // namespace tandrel::signals
