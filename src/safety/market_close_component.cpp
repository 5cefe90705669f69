#include "safety/market_close_component.h"

namespace tandrel::safety {
namespace {

MarketCloseCallbacks from_shell(model::MarketCloseCallbacks shell) {
    MarketCloseCallbacks callbacks;
    callbacks.on_liquidation_start = std::move(shell.on_liquidation_start);
    if (shell.on_liquidation_complete) {
        callbacks.on_liquidation_complete = [complete = std::move(shell.on_liquidation_complete)](
                                                const LiquidationResult& result) {
            complete(model::LiquidationSummary{result.positions_closed, result.orders_cancelled, result.errors});
        };
    }
    callbacks.on_new_trading_day = std::move(shell.on_new_trading_day);
    callbacks.on_market_closed = std::move(shell.on_market_closed);
    return callbacks;
}

}  // namespace

MarketCloseComponent::MarketCloseComponent(model::BrokerAdapter& broker, model::MarketCloseCallbacks callbacks,
                                           std::shared_ptr<const TradingSchedule> schedule)
    : manager_(broker, from_shell(std::move(callbacks)), std::move(schedule)) {}

std::unique_ptr<model::MarketClosePort> make_market_close_component(model::BrokerAdapter& broker,
                                                                    model::MarketCloseCallbacks callbacks) {
    return std::make_unique<MarketCloseComponent>(broker, std::move(callbacks));
}

}  // namespace tandrel::safety
