#include "safety/close_window_openings.h"

#include "platform/clock.h"
#include "safety/close_window.h"
#include "safety/market_calendar.h"

namespace tandrel::safety {

CloseWindowOpenings::CloseWindowOpenings(std::shared_ptr<const TradingSchedule> schedule)
    : schedule_(schedule ? std::move(schedule) : std::make_shared<LiquidationSchedule>(shared_market_calendar())) {}

bool CloseWindowOpenings::openings_blocked() const {
    return safety::openings_blocked(platform::clock().now_utc(), *schedule_);
}

}  // namespace tandrel::safety
