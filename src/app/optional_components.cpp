#include "app/optional_components.h"

#include "app/signal_poller_component.h"

namespace tandrel::app {

namespace {
// The reason given for a component whose module is not part of this build.
constexpr const char* kNotInBuild = "module not included in this build";
}  // namespace

void report_absent_components(const OptionalComponents& c, std::ostream& err) {
    if (!c.signal_poller) err << "[WARN] SignalPoller not available: " << c.signal_poller_reason << "\n";
    if (!c.market_close_manager) {
        err << "[WARN] MarketCloseManager not available: " << c.market_close_manager_reason << "\n";
    }
    if (!c.window_manager) err << "[WARN] WindowManager not available: " << c.window_manager_reason << "\n";
    if (!c.orphan_manager) err << "[WARN] OrphanManager not available: " << c.orphan_manager_reason << "\n";
    if (!c.risk_selector) err << "[WARN] RiskSelector not available: " << c.risk_selector_reason << "\n";
    if (!c.market_calendar) err << "[WARN] MarketCalendar not available: " << c.market_calendar_reason << "\n";
    err.flush();
}

OptionalComponents probe_optional_components(std::ostream& err) {
    OptionalComponents c;
    c.signal_poller = make_signal_poller_component;
    c.market_close_manager_reason = kNotInBuild;
    c.window_manager_reason = kNotInBuild;
    c.orphan_manager_reason = kNotInBuild;
    c.risk_selector_reason = kNotInBuild;
    c.market_calendar_reason = kNotInBuild;
    report_absent_components(c, err);
    return c;
}

}  // namespace tandrel::app
