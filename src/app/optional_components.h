#pragma once
// The availability of the six optional components, recorded once at process start (before
// logging is set up). The shell runs without any that is absent. How the shell reaches each
// component: app/shell_components.h.
#include <cstdio>

#include "app/shell_components.h"

namespace tandrel::app {

struct OptionalComponents {
    bool SIGNAL_POLLER_AVAILABLE = false;
    bool MARKET_CLOSE_MANAGER_AVAILABLE = false;
    bool WINDOW_MANAGER_AVAILABLE = false;
    bool ORPHAN_MANAGER_AVAILABLE = false;
    bool RISK_SELECTOR_AVAILABLE = false;
    bool MARKET_CALENDAR_AVAILABLE = false;
};

// The flags as probed (all false before probe_optional_components ran).
const OptionalComponents& optional_components();

// Sets the flags from the components this build provides. A missing component's warning
// ("[WARN] SignalPoller not available: " + reason) goes to err only; the lines about available
// components are recorded nowhere.
const OptionalComponents& probe_optional_components(const ShellComponents& provided,
                                                    std::FILE* err = stderr);

}  // namespace tandrel::app
