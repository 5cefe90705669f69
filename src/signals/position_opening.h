#pragma once
// The opening part: the capital that sizes an order, the sizing price (the broker's quote within
// its hard time-out, guarded against drift from the master's price), the size, the reversal of an
// opposite position, the market order and the bookkeeping after it (tally, slippage, veto notice,
// entry risk distance) — one path for long and short openings.
//
// Owns the count of shorts opened (an atomic: the statistics read it from any thread). Writes the
// tally and the risk distances of the PositionBook (owned by SignalPoller); closes a reversal's
// opposite side through the closing part.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <spdlog/logger.h>

#include "model/broker_adapter.h"
#include "model/order_result.h"
#include "signals/execution_result.h"
#include "signals/opening_sizing.h"
#include "signals/order_route.h"
#include "signals/pending_signal.h"
#include "signals/poller_reporting.h"
#include "signals/position_book.h"
#include "signals/position_closing.h"

namespace tandrel::signals {

// What an opening is sized from.
struct OpeningRequest {
    std::string symbol;
    double kelly_fraction = 0.0;
    double available_capital = 0.0;
    std::optional<double> signal_price;  // the master's price
    double capital_pct = 0.0;            // 0: the Kelly fallback sizes
    std::optional<double> entry_stop;    // the master's stop, for the risk distance
};

// The texts and the order side that tell a long opening from a short one (position_opening.cpp).
struct OpeningSide;

class PositionOpening {
public:
    PositionOpening(model::BrokerAdapter& broker, OrderRoute& route, PositionBook& book, PositionClosing& closing,
                    PollerReporting& reporting);

    // The capital that sizes the signal's order: the balance, or the buying power when the
    // balance is 0; none (logged) when the account cannot be read.
    std::optional<double> available_capital(const PendingSignal& signal);

    // BUY and BUY_INCREASE: a low Kelly without a capital fraction closes a short instead.
    SignalExecutionResult open_long(const OpeningRequest& request);
    // SHORT: an existing short is kept without an order.
    SignalExecutionResult open_short(const OpeningRequest& request);

    std::optional<double> get_price_with_hard_timeout(const std::string& symbol);

    long long shorts_opened() const { return shorts_opened_.load(); }

private:
    std::optional<double> resolve_price(const std::string& symbol, std::optional<double> signal_price,
                                        const std::string& action_label);
    // Closes the opposite side before the opening; the opening goes on whatever the outcome.
    void reverse_first(const std::string& symbol, double held_quantity, HeldSide held);
    // The order's size, or the failure that refuses it.
    struct SizedOrder {
        OpeningSize size;
        std::optional<SignalExecutionResult> refused;
    };
    SizedOrder size_order(const OpeningSide& side, const OpeningRequest& request, double price);
    SignalExecutionResult place_and_book(const OpeningSide& side, const OpeningRequest& request, const OpeningSize& size,
                                         double price);
    model::OrderResult place_opening_order(const std::string& symbol, const std::string& order_side,
                                           double quantity, double capital_pct, double resolved_price,
                                           std::optional<double> signal_price);
    void store_entry_risk_distance(const std::string& symbol, std::optional<double> entry_stop,
                                   std::optional<double> execution_price);
    bool multi_broker_mode();

    model::BrokerAdapter& broker_;
    OrderRoute& route_;
    PositionBook& book_;
    PositionClosing& closing_;
    PollerReporting& reporting_;
    std::shared_ptr<spdlog::logger> log_;
    std::atomic<long long> shorts_opened_{0};
};

}  // namespace tandrel::signals
