#pragma once
// The end of the trading day as the market-close manager reads it: its own status of a New York
// time, the times of the two liquidation waves and the daily summary, and the window in which
// new positions must not be opened.
#include <chrono>
#include <optional>
#include <string_view>

#include "platform/clock.h"
#include "platform/time_zones.h"
#include "safety/trading_schedule.h"

namespace tandrel::safety {

enum class CloseWindowStatus { PRE_MARKET, OPEN, CLOSING_SOON, CLOSING_IMMINENT, CLOSED, WEEKEND };

// "pre_market", "open", "closing_soon", "closing_imminent", "closed", "weekend"
std::string_view to_text(CloseWindowStatus status);

namespace close_window {
using namespace std::chrono_literals;
constexpr std::chrono::minutes kOpen = 9h + 30min;
constexpr std::chrono::seconds kFirstWaveBeforeClose = 150s;  // 2.5 minutes: 15:57:30 on a 16:00 close
constexpr std::chrono::seconds kSecondWaveBeforeClose = 30s;  // 0.5 minutes: 15:59:30
constexpr std::chrono::minutes kSummaryAfterClose = 2min;     // 16:02
}  // namespace close_window

// The status of a New York time on a day whose session ends at `close` (no value: no session).
// Saturday and Sunday are WEEKEND; a weekday without a session (a holiday) is CLOSED all day.
CloseWindowStatus close_window_status(platform::LocalTime new_york_time, std::optional<std::chrono::minutes> close);

// True from the first wave to the close of a day with a session: an opening then would be left
// open overnight or be closed at once.
bool openings_blocked(platform::WallTime now, const TradingSchedule& schedule);

}  // namespace tandrel::safety
