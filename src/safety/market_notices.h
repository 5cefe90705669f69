#pragma once
// The two closed-market notices of the US market calendar: the HTML text relayed to the user's
// Telegram chat and the console banner. No value while the market is open.
#include <optional>
#include <string>
#include <vector>

#include "safety/market_calendar.h"

namespace tandrel::safety {

std::optional<std::string> telegram_market_notice(const MarketStatusReport& report);
// upcoming: the full holidays of the next 60 days (the banner lists the first three).
std::optional<std::string> console_market_banner(const MarketStatusReport& report,
                                                 const std::vector<UpcomingHoliday>& upcoming);

}  // namespace tandrel::safety
