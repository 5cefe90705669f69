#pragma once
// The emergency liquidation: every pending order cancelled, every open ticket closed at the
// market in its whole volume (the broker's own symbol, no translation), then a final check of
// what is left. A ticket whose close has an unknown outcome is not closed again.
#include <memory>

#include <spdlog/logger.h>

#include "brokers/mt5/mt5_connection.h"
#include "brokers/mt5/mt5_orders.h"
#include "brokers/mt5/symbol_resolver.h"
#include "model/capabilities.h"

namespace tandrel::brokers::mt5 {

class Mt5Emergency {
public:
    Mt5Emergency(Mt5Connection& connection, SymbolResolver& symbols, Mt5Orders& orders);

    model::EmergencyLiquidationResult liquidate_all();

private:
    void cancel_pending(model::EmergencyLiquidationResult& result);
    void close_tickets(model::EmergencyLiquidationResult& result);
    void verify(model::EmergencyLiquidationResult& result);

    const std::shared_ptr<spdlog::logger> log_;
    Mt5Connection& connection_;
    SymbolResolver& symbols_;
    Mt5Orders& orders_;
};

}  // namespace tandrel::brokers::mt5
