#pragma once
// When the regular session of each New York date ends, as the market-close manager sees it.
// Three schedules: the manager's (every Monday to Friday, weekday holidays included, until 16:00,
// and until 13:00 on the exchange's early-close days, so that the waves come before that close),
// the exchange calendar's (no session on weekends and full holidays, 13:00 on early-close days)
// and a plain weekday one (every Monday to Friday until 16:00).
#include <chrono>
#include <optional>

#include "safety/market_calendar.h"

namespace tandrel::safety {

class TradingSchedule {
public:
    virtual ~TradingSchedule() = default;
    // The close as time of day in New York, or no value when the market does not open.
    virtual std::optional<std::chrono::minutes> session_close(std::chrono::year_month_day date) const = 0;
};

class CalendarSchedule final : public TradingSchedule {
public:
    explicit CalendarSchedule(const USMarketCalendar& calendar) : calendar_(calendar) {}
    std::optional<std::chrono::minutes> session_close(std::chrono::year_month_day date) const override {
        return calendar_.session_close(date);
    }

private:
    const USMarketCalendar& calendar_;
};

class LiquidationSchedule final : public TradingSchedule {
public:
    explicit LiquidationSchedule(const USMarketCalendar& calendar) : calendar_(calendar) {}
    std::optional<std::chrono::minutes> session_close(std::chrono::year_month_day date) const override;

private:
    const USMarketCalendar& calendar_;
};

class WeekdaySchedule final : public TradingSchedule {
public:
    std::optional<std::chrono::minutes> session_close(std::chrono::year_month_day date) const override;
};

}  // namespace tandrel::safety
