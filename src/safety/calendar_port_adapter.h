#pragma once
// The calendar as the shell sees it: the start-up status check and the two closed-market texts.
//
// The shell's port (today app/market_calendar_port.h, moving to model/market_calendar_port.h):
//
//     struct MarketStatusCheck {
//         bool is_open = false;
//         std::string status;                       // "open", "closed_weekend", "pre_market", ...
//         std::optional<std::string> message;       // details.message
//         std::optional<std::string> next_open;     // details.next_open, when known
//         std::optional<std::string> holiday_name;  // details.holiday_name, when known
//     };
//     class MarketCalendarPort {
//     public:
//         virtual ~MarketCalendarPort() = default;
//         virtual MarketStatusCheck check_market_status() const = 0;  // may throw
//         virtual std::optional<std::string> get_market_notification_cmd() const = 0;
//         virtual std::optional<std::string> get_market_notification_telegram() const = 0;
//     };
//
// Binding, once the port lives in model/: include "model/market_calendar_port.h", drop the
// record below in favour of the port's, derive CalendarPortAdapter from the port and mark the
// three operations `override`. Nothing else changes.
#include <optional>
#include <string>

#include "safety/market_calendar.h"

namespace tandrel::safety {

struct MarketStatusCheck {
    bool is_open = false;
    std::string status;
    std::optional<std::string> message;
    std::optional<std::string> next_open;
    std::optional<std::string> holiday_name;
};

class CalendarPortAdapter {
public:
    explicit CalendarPortAdapter(const USMarketCalendar& calendar) : calendar_(calendar) {}
    virtual ~CalendarPortAdapter() = default;

    virtual MarketStatusCheck check_market_status() const;
    virtual std::optional<std::string> get_market_notification_cmd() const;
    virtual std::optional<std::string> get_market_notification_telegram() const;

private:
    const USMarketCalendar& calendar_;
};

}  // namespace tandrel::safety
