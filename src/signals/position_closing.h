#pragma once
// The closing part: every signal that reduces or ends exposure, and resting limit orders — full
// and partial closes of a long or a short, the close on every broker, limit orders and the close
// of everything. Closes always go through the adapter's close_position (never a counter-order),
// so a close takes exactly what each broker holds. Every order goes through the OrderRoute.
//
// Owns the count of shorts closed (an atomic: the statistics read it from any thread). Writes the
// tally of the PositionBook (owned by SignalPoller).
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <spdlog/logger.h>

#include "model/broker_adapter.h"
#include "signals/action_map.h"
#include "signals/execution_result.h"
#include "signals/order_route.h"
#include "signals/pending_signal.h"
#include "signals/position_book.h"

namespace tandrel::signals {

enum class HeldSide { long_side, short_side };

class PositionClosing {
public:
    PositionClosing(model::BrokerAdapter& broker, OrderRoute& route, PositionBook& book,
                    std::chrono::milliseconds partial_close_retry_pause);

    // SELL, SELL_PARTIAL, COVER_SHORT, COVER_PARTIAL, BUY_PARTIAL_SHORT, PLACE_LIMIT and CLOSE_ALL;
    // the capital sizes a limit order that names no quantity.
    SignalExecutionResult execute(const PendingSignal& signal, Action action, double available_capital,
                                  double capital_pct);
    // The whole position of one side on every broker (also the first step of a reversal).
    SignalExecutionResult close_position_all_brokers(const std::string& symbol, HeldSide side);

    long long shorts_closed() const { return shorts_closed_.load(); }

private:
    SignalExecutionResult execute_sell(const std::string& symbol, Action action, double sell_percentage);
    SignalExecutionResult execute_cover_short(const std::string& symbol);
    SignalExecutionResult execute_cover_short_partial(const std::string& symbol, double sell_percentage);
    SignalExecutionResult execute_place_limit(const std::string& symbol, const PendingSignal& signal,
                                              double available_capital, double capital_pct);
    SignalExecutionResult execute_close_all();

    model::BrokerAdapter& broker_;
    OrderRoute& route_;
    PositionBook& book_;
    const std::chrono::milliseconds partial_close_retry_pause_;
    std::shared_ptr<spdlog::logger> log_;
    std::atomic<long long> shorts_closed_{0};
};

}  // namespace tandrel::signals
