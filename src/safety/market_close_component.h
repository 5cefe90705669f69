#pragma once
// The market-close manager as the shell's optional component (model::MarketClosePort): built
// over the adapter with the shell's callbacks and the exchange calendar's schedule.
//
//     components.market_close_manager = safety::make_market_close_component;
#include <memory>

#include "model/optional_component_ports.h"
#include "safety/market_close_manager.h"

namespace tandrel::safety {

class MarketCloseComponent final : public model::MarketClosePort {
public:
    MarketCloseComponent(model::BrokerAdapter& broker, model::MarketCloseCallbacks callbacks,
                         std::shared_ptr<const TradingSchedule> schedule = nullptr);

    void start() override { manager_.start(); }
    void stop() override { manager_.stop(); }

    MarketCloseManager& manager() { return manager_; }

private:
    MarketCloseManager manager_;
};

std::unique_ptr<model::MarketClosePort> make_market_close_component(model::BrokerAdapter& broker,
                                                                    model::MarketCloseCallbacks callbacks);

}  // namespace tandrel::safety
