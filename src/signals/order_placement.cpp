#include "signals/order_placement.h"

#include "platform/text.h"

namespace tandrel::signals {

model::TradeSignal trade_signal_of(const std::string& symbol, const std::string& side, double quantity,
                                   const std::string& order_type, std::optional<double> limit_price,
                                   const model::PlaceOrderExtras& extras) {
    model::TradeSignal order;
    order.symbol = symbol;
    order.action = platform::upper(side) == "BUY" ? model::OrderAction::BUY : model::OrderAction::SELL;
    order.quantity = quantity;
    if (platform::upper(order_type) == "LIMIT" && limit_price) {
        order.order_type = model::OrderType::LIMIT;
        order.limit_price = limit_price;
    }
    order.reference_price = extras.current_price;
    return order;
}

model::OrderResult order_result_of(const model::TradeExecution& execution) {
    model::OrderResult r;
    r.success = execution.success;
    r.fill_price = execution.fill_price;
    r.filled_quantity = execution.filled_quantity;
    r.message = execution.message;
    r.error = execution.success ? model::Field<std::string>(std::nullopt) : model::Field<std::string>(execution.message);
    r.commission = execution.commission;
    r.order_id = execution.order_id;
    r.status = std::string(model::to_text(execution.status));
    r.failure = execution.failure;
    return r;
}

model::OrderResult place_order(model::BrokerAdapter& broker, const std::string& symbol, const std::string& side,
                               double quantity, const std::string& order_type, std::optional<double> limit_price,
                               const model::PlaceOrderExtras& extras) {
    if (auto* placer = model::capability<model::OrderPlacer>(broker)) {
        return placer->place_order(symbol, side, quantity, order_type, limit_price, extras);
    }
    return order_result_of(broker.execute_trade(trade_signal_of(symbol, side, quantity, order_type, limit_price, extras)));
}

}  // namespace tandrel::signals
