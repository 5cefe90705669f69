#include "platform/log.h"

#include <map>
#include <mutex>

namespace tandrel::platform {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<spdlog::sink_ptr> sinks;
    std::map<std::string, std::shared_ptr<spdlog::logger>> loggers;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

std::shared_ptr<spdlog::logger> get_logger(const std::string& name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.loggers.find(name);
    if (it != r.loggers.end()) return it->second;
    auto logger = std::make_shared<spdlog::logger>(name, r.sinks.begin(), r.sinks.end());
    logger->set_level(spdlog::level::debug);
    r.loggers.emplace(name, logger);
    return logger;
}

void set_log_sinks(std::vector<spdlog::sink_ptr> sinks) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.sinks = std::move(sinks);
    for (auto& [name, logger] : r.loggers) logger->sinks() = r.sinks;
}

std::vector<spdlog::sink_ptr> log_sinks() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.sinks;
}

}  // namespace tandrel::platform
