#pragma once
// What the copy engine's intake asks of the risk selector: it hands over the shadow signals and,
// on RS_CLOSE_ALL, has the selector close its own positions. The risk selector implements this.
#include <string>

#include <nlohmann/json.hpp>

namespace tandrel::model {

class RiskSelectorHooks {
public:
    virtual ~RiskSelectorHooks() = default;
    virtual void process_shadow_signal(const nlohmann::json& signal) = 0;
    virtual void close_all_positions(const std::string& reason) = 0;
};

}  // namespace tandrel::model
