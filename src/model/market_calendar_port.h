#pragma once
// What the shell and the server session need of the US market calendar (an optional
// component): the status at start and the two notification texts. The calendar module plugs in
// by implementing this; without one the shell assumes the market is open.
#include <optional>
#include <string>

namespace tandrel::model {

struct MarketStatusCheck {
    bool is_open = false;
    std::string status;  // the calendar's status value: "open", "closed_weekend", "pre_market", ...
    std::optional<std::string> message;       // details.message
    std::optional<std::string> next_open;     // details.next_open, when known
    std::optional<std::string> holiday_name;  // details.holiday_name, when known
};

class MarketCalendarPort {
public:
    virtual ~MarketCalendarPort() = default;
    // May throw; the caller logs the failure and assumes the market is open.
    virtual MarketStatusCheck check_market_status() const = 0;
    // A console banner for a closed market, or nothing.
    virtual std::optional<std::string> get_market_notification_cmd() const = 0;
    // The Telegram HTML text for a closed market, or nothing.
    virtual std::optional<std::string> get_market_notification_telegram() const = 0;
};

}  // namespace tandrel::model
