// The calendar helpers, the same everywhere.
#include "platform/time_zones.h"

#include <fmt/format.h>

namespace tandrel::platform {

using std::chrono::seconds;

std::chrono::year_month_day local_date(LocalTime t) {
    return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t)};
}

int weekday_index(std::chrono::year_month_day date) {
    // iso_encoding: Monday = 1 ... Sunday = 7.
    return static_cast<int>(std::chrono::weekday{std::chrono::sys_days{date}}.iso_encoding()) - 1;
}

std::string date_text(std::chrono::year_month_day date) {
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

std::string time_of_day_text(LocalTime t) {
    const auto day_start = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::hh_mm_ss<seconds> hms{std::chrono::floor<seconds>(t - day_start)};
    return fmt::format("{:02}:{:02}:{:02}", hms.hours().count(), hms.minutes().count(),
                       hms.seconds().count());
}

}  // namespace tandrel::platform
