#include "safety/trading_schedule.h"

#include "platform/time_zones.h"

namespace tandrel::safety {

std::optional<std::chrono::minutes> WeekdaySchedule::session_close(std::chrono::year_month_day date) const {
    if (platform::weekday_index(date) >= 5) return std::nullopt;
    return USMarketCalendar::kClose;
}

std::optional<std::chrono::minutes> LiquidationSchedule::session_close(std::chrono::year_month_day date) const {
    if (platform::weekday_index(date) >= 5) return std::nullopt;
    const auto exchange_close = calendar_.session_close(date);
    if (exchange_close && *exchange_close == USMarketCalendar::kEarlyClose) return USMarketCalendar::kEarlyClose;
    return USMarketCalendar::kClose;
}

}  // namespace tandrel::safety
