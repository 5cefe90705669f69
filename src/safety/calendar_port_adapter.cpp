#include "safety/calendar_port_adapter.h"

namespace tandrel::safety {

model::MarketStatusCheck CalendarPortAdapter::check_market_status() const {
    const USMarketCalendar::Check check = calendar_.check_market_status();
    model::MarketStatusCheck out;
    out.is_open = check.is_open;
    out.status = std::string(to_text(check.status));
    out.message = check.details.message;
    out.next_open = check.details.next_open;
    out.holiday_name = check.details.holiday_name;
    return out;
}

std::optional<std::string> CalendarPortAdapter::get_market_notification_cmd() const {
    return calendar_.get_market_notification_cmd();
}

std::optional<std::string> CalendarPortAdapter::get_market_notification_telegram() const {
    return calendar_.get_market_notification_telegram();
}

}  // namespace tandrel::safety
