#pragma once
// The outcome of one executed signal, made by the opening and closing parts and read by the
// execution report.
#include <optional>
#include <string>

#include "model/order_failure.h"

namespace tandrel::signals {

struct SignalExecutionResult {
    bool success = false;
    std::string symbol;
    std::string action;
    double quantity = 0.0;
    std::optional<double> execution_price;
    std::optional<std::string> failure_reason;
    double commission = 0.0;
    double slippage = 0.0;
    std::optional<double> stop_loss_price;
    std::optional<double> take_profit_price;
    std::optional<std::string> execution_broker;
    // Why the broker side failed, as the adapter said; none for a success and for failures the
    // engine decides itself (no position, no capital, ...), which the failure text classifies.
    model::OrderFailure failure = model::OrderFailure::none;

    // Added by the intake after execution, all sent in the report.
    std::string close_source = "bot";
    std::optional<std::string> close_reason;
    std::optional<double> sell_percentage;
    double kelly_fraction = 0.0;

    static SignalExecutionResult failed(std::string symbol, std::string action, double quantity,
                                        std::optional<std::string> reason) {
        SignalExecutionResult r;
        r.success = false;
        r.symbol = std::move(symbol);
        r.action = std::move(action);
        r.quantity = quantity;
        r.failure_reason = std::move(reason);
        return r;
    }
    static SignalExecutionResult succeeded(std::string symbol, std::string action, double quantity,
                                           std::optional<double> price) {
        SignalExecutionResult r;
        r.success = true;
        r.symbol = std::move(symbol);
        r.action = std::move(action);
        r.quantity = quantity;
        r.execution_price = price;
        return r;
    }
};

}  // namespace tandrel::signals
