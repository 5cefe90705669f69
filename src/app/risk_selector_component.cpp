#include "app/risk_selector_component.h"

#include "signals/risk_selector.h"

namespace tandrel::app {

namespace {

class RiskSelectorComponent final : public model::RiskSelectorPort {
public:
    void initialize(model::BrokerAdapter& broker, const std::string& server_url, const std::string& token,
                    int level) override {
        signals::RiskSelectorManager::initialize(broker, server_url, token, level);
    }
    void shutdown() override { signals::RiskSelectorManager::shutdown(); }
};

}  // namespace

std::shared_ptr<model::RiskSelectorPort> make_risk_selector_component() {
    return std::make_shared<RiskSelectorComponent>();
}

std::shared_ptr<model::RiskSelectorHooks> risk_selector_instance() { return signals::RiskSelectorManager::get_instance(); }

}  // namespace tandrel::app
