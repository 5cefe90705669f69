#pragma once
// How the shell reaches the six optional components (signal poller, market-close monitor,
// broker window activation, orphan monitor, risk selector, US market calendar): one small port
// each (model/optional_component_ports.h, model/market_calendar_port.h). The module that
// provides a component plugs a factory (or an object) into ShellComponents; an empty slot means
// the component is not available and the shell takes its absent path. (The availability flags
// and their start-up warnings: app/optional_components.h.)
#include <memory>

#include "model/market_calendar_port.h"
#include "model/optional_component_ports.h"

namespace tandrel::app {

struct ShellComponents {
    model::SignalPollerFactory signal_poller;
    model::MarketCloseFactory market_close_manager;
    model::WindowActivation window_manager;  // activate_ibkr_on_connect
    model::OrphanMonitorFactory orphan_manager;
    std::shared_ptr<model::RiskSelectorPort> risk_selector;
    std::shared_ptr<model::MarketCalendarPort> market_calendar;
};

// The components this build provides.
ShellComponents builtin_shell_components();

}  // namespace tandrel::app
