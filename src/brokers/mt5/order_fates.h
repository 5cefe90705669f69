#pragma once
// What became of the orders with one broker-side reference, asked of the terminal itself: the
// reference is the comment of every order the adapter sends, which the trade server keeps on
// the order, its deals and the position it opens. Pending orders first (still working), then
// the history of the last days (deals: filled; orders: cancelled, rejected), then the open
// positions (a ticket whose deal the history does not show yet).
#include <memory>
#include <optional>
#include <string>

#include <spdlog/logger.h>

#include "brokers/mt5/mt5_connection.h"
#include "model/order_tracking.h"

namespace tandrel::brokers::mt5 {

// How far back the history is searched for a reference.
inline constexpr std::chrono::hours kFateLookback{24 * 7};

class Mt5OrderFates {
public:
    explicit Mt5OrderFates(Mt5Connection& connection);

    // No value when the terminal cannot be asked now.
    std::optional<model::BrokerOrderFate> find_order(const std::string& broker_ref);

private:
    const std::shared_ptr<spdlog::logger> log_;
    Mt5Connection& connection_;
};

}  // namespace tandrel::brokers::mt5
