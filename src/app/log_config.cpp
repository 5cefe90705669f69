#include "app/log_config.h"

#include <regex>

#include <fmt/format.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "app/local_time.h"
#include "app/midnight_rotating_file_sink.h"
#include "app/tandrel_config.h"
#include "platform/log.h"

namespace tandrel::app {
namespace fs = std::filesystem;

fs::path LogConfig::get_logs_path() { return get_logs_path(TandrelConfig::get_data_path()); }

fs::path LogConfig::get_logs_path(const fs::path& data_folder) {
    const fs::path logs = data_folder / std::string(LOG_FOLDER);
    std::error_code ec;
    fs::create_directories(logs, ec);
    return logs;
}

fs::path LogConfig::get_today_log_path() {
    return get_today_log_path(get_logs_path(), platform::clock().now_utc());
}

fs::path LogConfig::get_today_log_path(const fs::path& logs_folder, platform::WallTime now) {
    return logs_folder / fmt::format("{}{}{}", LOG_PREFIX, local_date_text(now), LOG_EXTENSION);
}

int LogConfig::cleanup_old_logs() {
    return cleanup_old_logs(get_logs_path(), platform::clock().now_utc(), stdout);
}

int LogConfig::cleanup_old_logs(const fs::path& logs_folder, platform::WallTime now, std::FILE* out) {
    // What follows "tandrel_" in the name without ".log": a date as strptime("%Y-%m-%d") reads it.
    static const std::regex date_text(R"((\d{4})-(\d{1,2})-(\d{1,2}))");
    try {
        // Local date and time 30 calendar days back (naive local arithmetic, DST-aware).
        std::tm back = to_local_tm(now);
        back.tm_mday -= RETENTION_DAYS;
        back.tm_isdst = -1;
        const auto cutoff = std::chrono::system_clock::from_time_t(std::mktime(&back)) +
                            (now - std::chrono::floor<std::chrono::seconds>(now));
        int deleted = 0;
        for (const auto& entry : fs::directory_iterator(logs_folder)) {
            const std::string name = entry.path().filename().string();
            const std::string prefix(LOG_PREFIX), ext(LOG_EXTENSION);
            if (name.size() < prefix.size() + ext.size() || name.rfind(prefix, 0) != 0 ||
                name.compare(name.size() - ext.size(), ext.size(), ext) != 0) {
                continue;
            }
            std::string stem = name.substr(0, name.size() - ext.size());
            for (auto pos = stem.find(prefix); pos != std::string::npos; pos = stem.find(prefix)) {
                stem.erase(pos, prefix.size());
            }
            std::smatch m;
            if (!std::regex_match(stem, m, date_text)) continue;
            const int year = std::stoi(m[1]), month = std::stoi(m[2]), day = std::stoi(m[3]);
            if (month < 1 || month > 12 || day < 1 || day > 31) continue;
            const std::tm probe_date = to_local_tm(local_midnight(year, month, day));
            if (probe_date.tm_mday != day) continue;  // 2025-02-30 and the like
            if (local_midnight(year, month, day) < cutoff) {
                std::error_code ec;
                if (fs::remove(entry.path(), ec) && !ec) ++deleted;
            }
        }
        if (deleted > 0) {
            std::fputs(fmt::format("[LOG] Limpieza: {} logs antiguos eliminados\n", deleted).c_str(), out);
            std::fflush(out);
        }
        return deleted;
    } catch (const std::exception& e) {
        std::fputs(fmt::format("[LOG] Error en limpieza de logs: {}\n", e.what()).c_str(), out);
        std::fflush(out);
        return 0;
    }
}

std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
        case spdlog::level::debug: return "DEBUG";
        case spdlog::level::info: return "INFO";
        case spdlog::level::warn: return "WARNING";
        case spdlog::level::err: return "ERROR";
        case spdlog::level::critical: return "CRITICAL";
        default: return "NOTSET";
    }
}

void TandrelLineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    const auto secs = std::chrono::floor<std::chrono::seconds>(msg.time);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(msg.time - secs).count();
    const std::tm tm = to_local_tm(msg.time);
    fmt::format_to(std::back_inserter(dest), "{:04}-{:02}-{:02} {:02}:{:02}:{:02},{:03} - {} - ",
                   tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                   millis, level_name(msg.level));
    dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
    dest.push_back('\n');
}

std::unique_ptr<spdlog::formatter> TandrelLineFormatter::clone() const {
    return std::make_unique<TandrelLineFormatter>();
}

std::shared_ptr<spdlog::logger> setup_logging() {
    return setup_logging(TandrelConfig::get_data_path(), platform::clock());
}

std::shared_ptr<spdlog::logger> setup_logging(const fs::path& data_folder, platform::Clock& clock) {
    const fs::path logs = LogConfig::get_logs_path(data_folder);
    LogConfig::cleanup_old_logs(logs, clock.now_utc(), stdout);

    std::vector<spdlog::sink_ptr> sinks;
    const fs::path day_file = LogConfig::get_today_log_path(logs, clock.now_utc());
    bool file_ok = false;
    try {
        auto file_sink = std::make_shared<MidnightRotatingFileSink>(day_file, clock,
                                                                    LogConfig::RETENTION_DAYS);
        sinks.push_back(file_sink);
        file_ok = true;
    } catch (const std::exception& e) {
        std::fputs(fmt::format("[LOG] No se pudo abrir el archivo de log: {}\n", e.what()).c_str(), stderr);
    }
    sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    for (auto& sink : sinks) {
        sink->set_formatter(std::make_unique<TandrelLineFormatter>());
        sink->set_level(spdlog::level::info);
    }
    platform::set_log_sinks(std::move(sinks));

    auto log = platform::get_logger("tandrel");
    if (file_ok) log->info("[LOG] Sistema de logs iniciado: {}", day_file.string());
    log->info("[LOG] Retención: {} días", LogConfig::RETENTION_DAYS);
    return log;
}

}  // namespace tandrel::app
