#pragma once
// The process entry: environment file, optional components, logging, banner, broker registry
// and the application object. Returns the process status, which is always 0.
#include <functional>

#include "app/broker_factory.h"
#include "app/trading_tandrel.h"

namespace tandrel::app {

struct EntryOptions {
    // Called after register_available_brokers with the process-wide registry (a test build
    // registers its own adapter here).
    std::function<void(BrokerFactory&)> extra_brokers;
    // Adjusts the application object's services before it is constructed.
    std::function<void(TradingTandrelServices&)> services;
};

int run_tandrel(const EntryOptions& options = {});

// The start banner.
void print_banner(platform::Console& console);

}  // namespace tandrel::app
