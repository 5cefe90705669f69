#include "safety/close_window.h"

namespace tandrel::safety {

using namespace std::chrono;

std::string_view to_text(CloseWindowStatus status) {
    switch (status) {
        case CloseWindowStatus::PRE_MARKET: return "pre_market";
        case CloseWindowStatus::OPEN: return "open";
        case CloseWindowStatus::CLOSING_SOON: return "closing_soon";
        case CloseWindowStatus::CLOSING_IMMINENT: return "closing_imminent";
        case CloseWindowStatus::CLOSED: return "closed";
        case CloseWindowStatus::WEEKEND: return "weekend";
    }
    return "closed";
}

CloseWindowStatus close_window_status(platform::LocalTime et, std::optional<minutes> close) {
    const year_month_day date = platform::local_date(et);
    if (platform::weekday_index(date) >= 5) return CloseWindowStatus::WEEKEND;
    if (!close) return CloseWindowStatus::CLOSED;
    const auto time_of_day = et - floor<days>(et);
    if (time_of_day < close_window::kOpen) return CloseWindowStatus::PRE_MARKET;
    if (time_of_day >= *close) return CloseWindowStatus::CLOSED;
    const auto to_close = *close - time_of_day;
    if (to_close <= close_window::kSecondWaveBeforeClose) return CloseWindowStatus::CLOSING_IMMINENT;
    if (to_close <= close_window::kFirstWaveBeforeClose) return CloseWindowStatus::CLOSING_SOON;
    return CloseWindowStatus::OPEN;
}

bool openings_blocked(platform::WallTime now, const TradingSchedule& schedule) {
    const platform::LocalTime et = platform::new_york_local(now);
    const auto close = schedule.session_close(platform::local_date(et));
    if (!close) return false;
    const auto time_of_day = et - floor<days>(et);
    return time_of_day >= *close - close_window::kFirstWaveBeforeClose && time_of_day < *close;
}

}  // namespace tandrel::safety
