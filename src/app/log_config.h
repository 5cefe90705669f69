#pragma once
// The process-wide log: one line format, the console's error stream and the day file in
// TandrelData/logs, old day files cleaned up at start.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <spdlog/formatter.h>
#include <spdlog/logger.h>

#include "platform/clock.h"

namespace tandrel::app {

struct LogConfig {
    static constexpr std::string_view LOG_FOLDER = "logs";
    static constexpr std::string_view LOG_PREFIX = "tandrel_";
    static constexpr std::string_view LOG_EXTENSION = ".log";
    static constexpr int RETENTION_DAYS = 30;

    // data folder / "logs", created when missing.
    static std::filesystem::path get_logs_path();
    static std::filesystem::path get_logs_path(const std::filesystem::path& data_folder);
    // logs / "tandrel_YYYY-MM-DD.log" for the local date now (platform::clock()).
    static std::filesystem::path get_today_log_path();
    static std::filesystem::path get_today_log_path(const std::filesystem::path& logs_folder,
                                                    platform::WallTime now);

    // Deletes "tandrel_<date>.log" files dated before now - 30 days and returns how many went.
    // Prints "[LOG] Limpieza: ..." when any went, or "[LOG] Error en limpieza de logs: ..." on
    // a failure, on out. Never throws.
    static int cleanup_old_logs();
    static int cleanup_old_logs(const std::filesystem::path& logs_folder, platform::WallTime now,
                                std::FILE* out);
};

// "YYYY-MM-DD HH:MM:SS,mmm - LEVEL - message" in local time, level names DEBUG, INFO, WARNING,
// ERROR, CRITICAL.
class TandrelLineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;
};

std::string_view level_name(spdlog::level::level_enum level);

// Clean-up, then every logger's lines at INFO or above go to the day file (appending) and to
// the console's error stream. Returns the shell's logger ("tandrel"). When the day file cannot
// be opened the log goes to the console only and the reason is printed.
std::shared_ptr<spdlog::logger> setup_logging();
std::shared_ptr<spdlog::logger> setup_logging(const std::filesystem::path& data_folder,
                                             platform::Clock& clock);

}  // namespace tandrel::app
