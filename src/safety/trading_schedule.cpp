#include "safety/trading_schedule.h"

#include "platform/time_zones.h"

namespace tandrel::safety {

std::optional<std::chrono::minutes> WeekdaySchedule::session_close(std::chrono::year_month_day date) const {
    if (platform::weekday_index(date) >= 5) return std::nullopt;
    return USMarketCalendar::kClose;
}

}  // namespace tandrel::safety
