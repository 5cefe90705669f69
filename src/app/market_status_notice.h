#pragma once
// The market-status check at start: with the market closed, the calendar's console banner and
// its chat notice through the signal server.
#include <string>

#include "model/market_calendar_port.h"
#include "app/session_context.h"

namespace tandrel::app {

class MarketStatusNotice {
public:
    // calendar may be null (no calendar module).
    MarketStatusNotice(const SessionContext& context, const model::MarketCalendarPort* calendar);

    // True when the market is open or the check fails (or no calendar is available).
    bool check_and_notify_market_status();
    void send_market_status_notification(const std::string& message, const std::string& status_type);

private:
    const SessionContext& context_;
    const model::MarketCalendarPort* calendar_;
};

}  // namespace tandrel::app
