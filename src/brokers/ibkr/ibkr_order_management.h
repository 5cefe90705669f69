#pragma once
// The order management of the Interactive Brokers adapter: trailing stops, bracket orders,
// cancels, order status and the open orders, on the main connection under its lock. The main
// connection sees the other clients' orders through an all-open-orders listing; an order is
// cancelled by the connection that placed it (RoutedClients::cancel_on_owner). It keeps no
// state of its own.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include "model/trading_types.h"

namespace tandrel::brokers::ibkr {

class IbkrConnection;
class RoutedClients;

// set_trailing_stop's result: {success, order_id} or {success, message}.
struct TrailingStopResult {
    bool success = false;
    std::optional<std::int64_t> order_id;
    std::string message;

    nlohmann::ordered_json to_json() const;
};

class IbkrOrderManagement {
public:
    IbkrOrderManagement(IbkrConnection& connection, const RoutedClients& clients);
    IbkrOrderManagement(const IbkrOrderManagement&) = delete;
    IbkrOrderManagement& operator=(const IbkrOrderManagement&) = delete;

    // A trailing stop order of `tif`; log_errors logs a failure before reporting it.
    TrailingStopResult place_trailing(const std::string& symbol, double quantity, double trail_amount, bool is_long,
                                      const std::string& tif, bool log_errors);
    bool update_trailing_stop(const std::string& symbol, double stop_price, std::optional<double> trailing_pct);
    model::TradeExecution place_bracket_order(const std::string& symbol, model::OrderAction action, double quantity,
                                              std::optional<double> entry_price, std::optional<double> stop_loss,
                                              std::optional<double> take_profit);
    int cancel_orders_for_symbol(const std::string& symbol, const std::optional<std::vector<std::string>>& order_types);
    int cancel_all_orders();
    bool cancel_order(const std::string& order_id);
    model::OrderStatus get_order_status(const std::string& order_id);
    std::vector<nlohmann::ordered_json> get_open_orders();

private:
    const std::shared_ptr<spdlog::logger> log_;
    IbkrConnection& connection_;
    const RoutedClients& clients_;
};

}  // namespace tandrel::brokers::ibkr
