#include "app/shell_components.h"

#include "app/risk_selector_component.h"
#include "app/signal_poller_component.h"
#include "app/window_manager_component.h"
#include "safety/calendar_port_adapter.h"
#include "safety/market_close_component.h"
#include "safety/orphan_component.h"

namespace tandrel::app {

ShellComponents builtin_shell_components() {
    ShellComponents c;
    c.signal_poller = make_signal_poller_component;
    c.market_close_manager = safety::make_market_close_component;
    c.window_manager = [](const std::string& kind) { ibkr_window_manager().activate_ibkr_on_connect(kind); };
    c.orphan_manager = safety::make_orphan_component;
    c.risk_selector = make_risk_selector_component();
    c.market_calendar = std::make_shared<safety::CalendarPortAdapter>();
    return c;
}

}  // namespace tandrel::app
