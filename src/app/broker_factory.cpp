#include "app/broker_factory.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/log.h"
#include "platform/text.h"

namespace tandrel::app {
namespace {

using platform::lower;

}  // namespace

BrokerFactory& BrokerFactory::instance() {
    static BrokerFactory factory;
    return factory;
}

void BrokerFactory::register_broker(const std::string& broker_name, Constructor constructor) {
    register_broker(broker_name, StoppableConstructor([constructor = std::move(constructor)](
                                                          const nlohmann::json& config, std::stop_token) {
                        return constructor(config);
                    }));
}

void BrokerFactory::register_broker(const std::string& broker_name, StoppableConstructor constructor) {
    const std::string name = lower(broker_name);
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const auto& e) { return e.first == name; });
        if (it != entries_.end()) {
            it->second = std::move(constructor);
        } else {
            entries_.emplace_back(name, std::move(constructor));
        }
    }
    platform::get_logger("broker_factory")->info("Registered broker adapter: {}", name);
}

std::unique_ptr<model::BrokerAdapter> BrokerFactory::create_broker(const std::string& broker_name,
                                                                   const nlohmann::json& config,
                                                                   std::stop_token stop) const {
    const std::string name = lower(broker_name);
    StoppableConstructor constructor;
    std::vector<std::string> names;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [n, c] : entries_) {
            names.push_back(n);
            if (n == name) constructor = c;
        }
    }
    if (!constructor) {
        throw std::runtime_error(
            fmt::format("Unknown broker: {}. Available: {}", broker_name, fmt::join(names, ", ")));
    }
    return constructor(config, std::move(stop));
}

std::vector<std::string> BrokerFactory::get_available_brokers() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& entry : entries_) names.push_back(entry.first);
    return names;
}

void BrokerFactory::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace tandrel::app
