#pragma once
// The risk selector (signals::RiskSelectorManager, one per process) as the shell's optional
// risk-selector component, and the getter of its process-wide instance that the poller's
// intake hands shadow signals and RS_CLOSE_ALL to.
#include <memory>

#include "model/optional_component_ports.h"
#include "model/risk_selector_hooks.h"

namespace tandrel::app {

std::shared_ptr<model::RiskSelectorPort> make_risk_selector_component();

// The instance, or null before initialize and after shutdown.
std::shared_ptr<model::RiskSelectorHooks> risk_selector_instance();

}  // namespace tandrel::app
