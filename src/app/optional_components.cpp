#include "app/optional_components.h"

#include <string>

#include <fmt/format.h>

namespace tandrel::app {
namespace {

OptionalComponents g_components;

constexpr const char* kNotInBuild = "module not included in this build";

bool report(bool present, const char* warning_prefix, std::FILE* err) {
    if (!present) std::fputs(fmt::format("{}{}\n", warning_prefix, kNotInBuild).c_str(), err);
    return present;
}

}  // namespace

const OptionalComponents& optional_components() { return g_components; }

const OptionalComponents& probe_optional_components(const ShellComponents& provided, std::FILE* err) {
    g_components.SIGNAL_POLLER_AVAILABLE =
        report(static_cast<bool>(provided.signal_poller), "[WARN] SignalPoller not available: ", err);
    g_components.MARKET_CLOSE_MANAGER_AVAILABLE = report(
        static_cast<bool>(provided.market_close_manager), "[WARN] MarketCloseManager not available: ", err);
    g_components.WINDOW_MANAGER_AVAILABLE =
        report(static_cast<bool>(provided.window_manager), "[WARN] WindowManager not available: ", err);
    g_components.ORPHAN_MANAGER_AVAILABLE =
        report(static_cast<bool>(provided.orphan_manager), "[WARN] OrphanManager not available: ", err);
    g_components.RISK_SELECTOR_AVAILABLE =
        report(static_cast<bool>(provided.risk_selector), "[WARN] RiskSelector not available: ", err);
    g_components.MARKET_CALENDAR_AVAILABLE =
        report(static_cast<bool>(provided.market_calendar), "[WARN] MarketCalendar not available: ", err);
    std::fflush(err);
    return g_components;
}

}  // namespace tandrel::app
