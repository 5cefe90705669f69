#pragma once
// The process entry: environment file, optional components, logging, banner, broker registry
// and the application object. Returns the process status, which is always 0.
#include <functional>
#include <string>

#include "app/broker_factory.h"
#include "app/shell_components.h"
#include "app/trading_tandrel.h"
#include "platform/clock.h"

namespace tandrel::app {

struct EntryOptions {
    // Called after register_available_brokers with the process-wide registry (a test build
    // registers its own adapter here).
    std::function<void(BrokerFactory&)> extra_brokers;
    // Adjusts the application object's services before it is constructed.
    std::function<void(TradingTandrelServices&)> services;
    // Adjusts the optional components before they are probed (a test build leaves one out).
    std::function<void(ShellComponents&)> components;
};

int run_tandrel(const EntryOptions& options = {});

// The start banner; with a simulated clock in force (TANDREL_SIM_CLOCK) it says so.
void print_banner(platform::Console& console);
// "[CLOCK] SIMULATED CLOCK: the time starts at ... and runs at {speed}x speed - ...".
std::string simulated_clock_notice(const platform::SimulatedTime& simulated);

}  // namespace tandrel::app
