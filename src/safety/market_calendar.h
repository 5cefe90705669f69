#pragma once
// The US stock market's calendar (NYSE and NASDAQ regular hours): whether the market is open at
// a moment, and if not why and when it opens next. Computed in New York time without asking the
// signal server or a broker; the holiday tables are cached per year for the life of the object.
//
// Thread safety: every operation may be called from any thread; the cache is guarded.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/time_zones.h"
#include "safety/market_holidays.h"

namespace tandrel::safety {

// The calendar's status of a moment (the market-close manager has a status of its own).
enum class MarketStatus { OPEN, CLOSED_WEEKEND, CLOSED_HOLIDAY, CLOSED_EARLY, PRE_MARKET, AFTER_HOURS };

// "open", "closed_weekend", "closed_holiday", "closed_early", "pre_market", "after_hours"
std::string_view to_text(MarketStatus status);

struct MarketDetails {
    std::string current_time_et;  // "2026-01-19 10:15:00 ET"
    std::string day_of_week;      // "Monday"
    std::optional<std::string> holiday_name;
    bool is_early_close = false;
    std::chrono::minutes market_close_time{16 * 60};  // 16:00, or 13:00 on an early-close day
    std::optional<std::string> next_open;
    std::string message;
};

struct MarketStatusReport {
    MarketStatus status = MarketStatus::OPEN;
    MarketDetails details;
};

struct HolidayLookup {
    bool is_holiday = false;  // a full holiday or an early close
    std::optional<std::string> name;
    bool early_close = false;
};

struct UpcomingHoliday {
    std::string date;  // "YYYY-MM-DD"
    std::string name;
    std::string day_of_week;
    int days_until = 0;
    bool is_early_close = false;  // always false: only full holidays are listed
};

class USMarketCalendar {
public:
    static constexpr std::chrono::minutes kOpen{9 * 60 + 30};
    static constexpr std::chrono::minutes kClose{16 * 60};
    static constexpr std::chrono::minutes kEarlyClose{13 * 60};

    // The year's table (computed at its first request, then from the cache).
    HolidayTable get_holidays(int year) const;
    HolidayTable get_holidays() const;  // the current New York year

    HolidayLookup is_holiday(std::chrono::year_month_day date) const;
    HolidayLookup is_holiday() const;  // today in New York

    MarketStatusReport get_market_status(platform::WallTime moment) const;
    MarketStatusReport get_market_status() const;  // now
    // A wall time without a zone, taken as New York time.
    MarketStatusReport get_market_status_at(platform::LocalTime new_york_time) const;

    // Full holidays from the day after `today` to `days_ahead` days ahead, in date order.
    std::vector<UpcomingHoliday> get_upcoming_holidays(int days_ahead,
                                                       std::chrono::year_month_day today) const;
    std::vector<UpcomingHoliday> get_upcoming_holidays(int days_ahead = 30) const;  // from today

    // When the regular session of a New York date ends: no value on weekends and full
    // holidays, 13:00 on an early-close day, else 16:00.
    std::optional<std::chrono::minutes> session_close(std::chrono::year_month_day date) const;

    // The next opening after `date`, as "Monday 19/01 a las 9:30 AM ET" (or "Verificar calendario").
    std::string next_open_text(std::chrono::year_month_day date) const;

    // Now: (open, status, details); open means OPEN.
    struct Check {
        bool is_open = false;
        MarketStatus status = MarketStatus::OPEN;
        MarketDetails details;
    };
    Check check_market_status() const;

    // The closed-market notices for now; no value while the market is open.
    std::optional<std::string> get_market_notification_telegram() const;
    std::optional<std::string> get_market_notification_cmd() const;

private:
    const HolidayTable& table_of(int year) const;  // the caller holds mutex_

    mutable std::mutex mutex_;
    mutable std::map<int, HolidayTable> cache_;
};

// The process-wide calendar (one shared cache).
const USMarketCalendar& shared_market_calendar();

}  // namespace tandrel::safety
