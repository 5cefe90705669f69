#pragma once
// Named loggers over one shared set of sinks. Any component asks for its logger by name; the
// application installs the sinks (console, daily file) once at start and every logger, made
// before or after, writes to them.
#include <memory>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

namespace tandrel::platform {

std::shared_ptr<spdlog::logger> get_logger(const std::string& name);

// Replaces the sinks of every logger, existing and future.
void set_log_sinks(std::vector<spdlog::sink_ptr> sinks);
std::vector<spdlog::sink_ptr> log_sinks();

}  // namespace tandrel::platform
