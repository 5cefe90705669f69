#pragma once
// BrokerFactory: the process-wide registry from a lower-case broker name to the constructor of
// its adapter, in registration order (the order the broker menus list them in).
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/broker_adapter.h"

namespace tandrel::app {

class BrokerFactory {
public:
    // Builds an adapter from the configuration's broker_config; may throw.
    using Constructor = std::function<std::unique_ptr<model::BrokerAdapter>(const nlohmann::json& config)>;
    // The same with the client's shutdown request, for adapters whose construction or connect
    // waits (auto-detection, the platform start-up) and must end early on Ctrl+C.
    using StoppableConstructor =
        std::function<std::unique_ptr<model::BrokerAdapter>(const nlohmann::json& config, std::stop_token stop)>;

    static BrokerFactory& instance();

    // Stores the constructor under the lower-cased name (a second registration of a name
    // replaces the first and keeps its place) and logs "Registered broker adapter: {name}".
    void register_broker(const std::string& broker_name, Constructor constructor);
    void register_broker(const std::string& broker_name, StoppableConstructor constructor);
    // Throws std::runtime_error("Unknown broker: {name}. Available: {names}") for an unknown name.
    std::unique_ptr<model::BrokerAdapter> create_broker(const std::string& broker_name,
                                                        const nlohmann::json& config,
                                                        std::stop_token stop = {}) const;
    std::vector<std::string> get_available_brokers() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, StoppableConstructor>> entries_;
};

// Fills the registry with the adapters of this build, in the order "ibkr", "mt5", "multi",
// logging a warning for each one that is not available.
void register_available_brokers(BrokerFactory& factory);

}  // namespace tandrel::app
