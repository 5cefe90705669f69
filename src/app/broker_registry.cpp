// The adapters this build offers. Each adapter's room adds its constructor here when it exists;
// until then the registry logs why it is missing.
#include <optional>
#include <string>

#include "app/broker_factory.h"
#include "app/window_manager_component.h"
#include "brokers/ibkr/ibkr_adapter.h"
#include "brokers/mt5/mt5_adapter.h"
#include "brokers/multi/multi_broker_manager.h"
#include "platform/json_read.h"
#include "platform/log.h"

namespace tandrel::app {
namespace {

struct Availability {
    std::optional<BrokerFactory::StoppableConstructor> constructor;  // none when the adapter is missing
    std::string reason;
};

Availability ibkr_adapter() {
    const bool windows_available = ibkr_window_manager().available();
    return {BrokerFactory::StoppableConstructor(
                [windows_available](const nlohmann::json& config,
                                    std::stop_token stop) -> std::unique_ptr<model::BrokerAdapter> {
                    brokers::ibkr::IbkrAdapterOptions options;
                    options.stop = std::move(stop);
                    if (windows_available) {
                        options.window_activation = [] { return ibkr_window_manager().bring_ibkr_to_front("gateway"); };
                    }
                    return std::make_unique<brokers::ibkr::IBKRAdapter>(config, std::move(options));
                }),
            ""};
}
Availability mt5_adapter() {
    return {BrokerFactory::StoppableConstructor(
                [](const nlohmann::json& config, std::stop_token stop) -> std::unique_ptr<model::BrokerAdapter> {
                    brokers::mt5::Mt5AdapterOptions options;
                    // The Python interpreter and the bridge script, when the configuration names
                    // them; else the system's usual interpreters and the script beside the binary.
                    options.terminal.python = platform::json_read::get_string(config, "python");
                    options.terminal.bridge_script = platform::json_read::get_string(config, "bridge_script");
                    options.stop = std::move(stop);
                    return std::make_unique<brokers::mt5::MT5Adapter>(config, std::move(options));
                }),
            ""};
}
Availability multi_broker_manager() {
    return {BrokerFactory::StoppableConstructor(
                [](const nlohmann::json& config, std::stop_token stop) -> std::unique_ptr<model::BrokerAdapter> {
                    // The sub-adapters are built as the single choices build them (the MT5
                    // bridge's interpreter and script from mt5_config), with the same stop.
                    brokers::multi::MultiBrokerOptions options;
                    options.stop = std::move(stop);
                    return brokers::multi::create_multi_broker_from_config(config, std::move(options));
                }),
            ""};
}

}  // namespace

void register_available_brokers(BrokerFactory& factory) {
    auto log = platform::get_logger("broker_factory");
    if (auto ibkr = ibkr_adapter(); ibkr.constructor) {
        factory.register_broker("ibkr", *ibkr.constructor);
    } else {
        log->warn("[WARN] IBKR adapter not available: {}", ibkr.reason);
    }
    if (auto mt5 = mt5_adapter(); mt5.constructor) {
        factory.register_broker("mt5", *mt5.constructor);
    } else {
        log->warn("[WARN] MT5 adapter not available (Windows only): {}", mt5.reason);
    }
    if (auto multi = multi_broker_manager(); multi.constructor) {
        factory.register_broker("multi", *multi.constructor);
        log->info("[OK] Multi-Broker mode available (IBKR + MT5)");
    } else {
        log->warn("[WARN] Multi-Broker mode not available: {}", multi.reason);
    }
}

}  // namespace tandrel::app
