#pragma once
// The calendar as the shell and the server session see it (model::MarketCalendarPort): the
// start-up status check and the two closed-market texts, for now.
#include <optional>
#include <string>

#include "model/market_calendar_port.h"
#include "safety/market_calendar.h"

namespace tandrel::safety {

class CalendarPortAdapter final : public model::MarketCalendarPort {
public:
    explicit CalendarPortAdapter(const USMarketCalendar& calendar = shared_market_calendar()) : calendar_(calendar) {}

    model::MarketStatusCheck check_market_status() const override;
    std::optional<std::string> get_market_notification_cmd() const override;
    std::optional<std::string> get_market_notification_telegram() const override;

private:
    const USMarketCalendar& calendar_;
};

}  // namespace tandrel::safety
