#pragma once
// Bringing IB Gateway's or TWS's window to the front: the login window in particular can end up
// behind other windows or minimised. The platform start-up asks for it 8 seconds after starting
// IB Gateway, and the shell once after connecting in single-broker mode. Without the desktop's
// window functions (any system but Windows) a warning is logged once, at construction, and
// every operation answers false or an empty list at once. Nothing here throws; every failure is
// logged and answered with false. Holds no state after construction, so any thread may call it.
#include <memory>
#include <string>
#include <vector>

#include <spdlog/logger.h>

#include "platform/clock.h"
#include "platform/window_functions.h"

namespace tandrel::brokers::ibkr {

class IbkrWindowManager {
public:
    // Waits go through clock, or through the process-wide clock of the moment when it is null.
    explicit IbkrWindowManager(std::shared_ptr<platform::WindowFunctions> windows, platform::Clock* clock = nullptr);

    bool available() const { return windows_->available(); }

    // The visible top-level windows found by the rules of the kind ("gateway", "tws", "any"),
    // in the system's order; on an error of the listing, those collected before it.
    std::vector<platform::TopLevelWindow> find_ibkr_window(const std::string& kind = "any");
    // Restores (when minimised) and raises the first window of the kind that the filter keeps.
    bool bring_ibkr_to_front(const std::string& kind = "any");
    // Maximises the first Java frame among the windows of kind "any".
    bool maximize_ibkr_window();
    // What the shell calls after connecting: a short pause, then bring_ibkr_to_front.
    bool activate_ibkr_on_connect(const std::string& kind = "gateway");

private:
    bool activate(const platform::TopLevelWindow& window);
    platform::Clock& clock() const;

    std::shared_ptr<platform::WindowFunctions> windows_;
    platform::Clock* clock_;
    std::shared_ptr<spdlog::logger> log_;
};

}  // namespace tandrel::brokers::ibkr
