#pragma once
// Pending orders (list, cancel, status) and the stop-loss update of an open position, which
// only ever moves the stop in the position's favour.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include "brokers/mt5/mt5_account.h"
#include "brokers/mt5/mt5_connection.h"
#include "brokers/mt5/mt5_prices.h"
#include "brokers/mt5/symbol_resolver.h"
#include "model/trading_types.h"

namespace tandrel::brokers::mt5 {

class Mt5OrderManagement {
public:
    Mt5OrderManagement(Mt5Connection& connection, SymbolResolver& symbols, AccountReader& account, Mt5Prices& prices);

    std::vector<nlohmann::ordered_json> open_orders();
    bool cancel_order(const std::string& order_id);
    int cancel_all_orders();
    model::OrderStatus order_status(const std::string& order_id);
    bool update_trailing_stop(const std::string& symbol, double stop_price, std::optional<double> trailing_pct);

private:
    const std::shared_ptr<spdlog::logger> log_;
    Mt5Connection& connection_;
    SymbolResolver& symbols_;
    AccountReader& account_;
    Mt5Prices& prices_;
};

// A ticket as a whole number ("123"); none for anything else.
std::optional<long long> ticket_number(const std::string& text);

}  // namespace tandrel::brokers::mt5
