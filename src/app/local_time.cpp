#include "app/local_time.h"

#include <fmt/format.h>

namespace tandrel::app {

std::tm to_local_tm(platform::WallTime t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(
        std::chrono::floor<std::chrono::seconds>(t));
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &secs);
#else
    localtime_r(&secs, &tm);
#endif
    return tm;
}

std::string local_date_text(platform::WallTime t) {
    const std::tm tm = to_local_tm(t);
    return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

platform::WallTime local_midnight(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_isdst = -1;
    const std::time_t secs = std::mktime(&tm);
    return std::chrono::system_clock::from_time_t(secs);
}

platform::WallTime next_local_midnight(platform::WallTime t) {
    const std::tm now = to_local_tm(t);
    // mktime normalises day 32 and friends into the next month / year.
    auto midnight = local_midnight(now.tm_year + 1900, now.tm_mon + 1, now.tm_mday + 1);
    if (midnight <= t) midnight = local_midnight(now.tm_year + 1900, now.tm_mon + 1, now.tm_mday + 2);
    return midnight;
}

}  // namespace tandrel::app
