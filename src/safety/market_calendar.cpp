#include "safety/market_calendar.h"

#include <array>

#include <fmt/format.h>

#include "platform/log.h"
#include "safety/market_notices.h"

namespace tandrel::safety {
namespace {

using namespace std::chrono;

constexpr std::array<const char*, 7> kWeekdayNames = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                      "Friday", "Saturday", "Sunday"};
constexpr int kNextOpenSearchDays = 10;
constexpr int kBannerHolidayDays = 60;

std::string weekday_name(year_month_day date) { return kWeekdayNames[platform::weekday_index(date)]; }

year_month_day new_york_today() { return platform::local_date(platform::new_york_local(platform::clock().now_utc())); }

}  // namespace

const USMarketCalendar& shared_market_calendar() {
    static const USMarketCalendar calendar;
    return calendar;
}

std::string_view to_text(MarketStatus status) {
    switch (status) {
        case MarketStatus::OPEN: return "open";
        case MarketStatus::CLOSED_WEEKEND: return "closed_weekend";
        case MarketStatus::CLOSED_HOLIDAY: return "closed_holiday";
        case MarketStatus::CLOSED_EARLY: return "closed_early";
        case MarketStatus::PRE_MARKET: return "pre_market";
        case MarketStatus::AFTER_HOURS: return "after_hours";
    }
    return "open";
}

const HolidayTable& USMarketCalendar::table_of(int year) const {
    auto it = cache_.find(year);
    if (it != cache_.end()) return it->second;
    auto& table = cache_.emplace(year, compute_holidays(year)).first->second;
    platform::get_logger("market_calendar")->debug("[CALENDAR] Festivos {} calculados y cacheados", year);
    return table;
}

HolidayTable USMarketCalendar::get_holidays(int year) const {
    std::lock_guard lock(mutex_);
    return table_of(year);
}

HolidayTable USMarketCalendar::get_holidays() const { return get_holidays(static_cast<int>(new_york_today().year())); }

HolidayLookup USMarketCalendar::is_holiday(year_month_day date) const {
    std::lock_guard lock(mutex_);
    const auto& table = table_of(static_cast<int>(date.year()));
    auto it = table.find(date);
    if (it == table.end()) return {};
    return {true, it->second.name, it->second.early_close};
}

HolidayLookup USMarketCalendar::is_holiday() const { return is_holiday(new_york_today()); }

std::optional<minutes> USMarketCalendar::session_close(year_month_day date) const {
    if (is_weekend(date)) return std::nullopt;
    const HolidayLookup holiday = is_holiday(date);
    if (!holiday.is_holiday) return kClose;
    if (holiday.early_close) return kEarlyClose;
    return std::nullopt;
}

std::string USMarketCalendar::next_open_text(year_month_day date) const {
    for (int i = 1; i <= kNextOpenSearchDays; ++i) {
        const year_month_day day = plus_days(date, i);
        if (!session_close(day)) continue;
        return fmt::format("{} {:02}/{:02} a las 9:30 AM ET", weekday_name(day),
                           static_cast<unsigned>(day.day()), static_cast<unsigned>(day.month()));
    }
    return "Verificar calendario";
}

MarketStatusReport USMarketCalendar::get_market_status_at(platform::LocalTime et) const {
    const year_month_day date = platform::local_date(et);
    const auto time_of_day = et - floor<days>(et);

    MarketStatusReport report;
    MarketDetails& d = report.details;
    d.current_time_et = platform::date_text(date) + " " + platform::time_of_day_text(et) + " ET";
    d.day_of_week = weekday_name(date);

    const HolidayLookup holiday = is_holiday(date);
    if (holiday.is_holiday) {
        d.holiday_name = holiday.name;
        d.is_early_close = holiday.early_close;
        if (holiday.early_close) d.market_close_time = kEarlyClose;
    }
    const std::string name = holiday.name.value_or("");
    auto set = [&](MarketStatus status, std::string message, std::optional<std::string> next_open) {
        report.status = status;
        d.message = std::move(message);
        d.next_open = std::move(next_open);
    };

    if (is_weekend(date)) {
        set(MarketStatus::CLOSED_WEEKEND, "Mercado cerrado - Fin de semana", next_open_text(date));
    } else if (holiday.is_holiday && holiday.early_close) {
        if (time_of_day < kOpen)
            set(MarketStatus::PRE_MARKET, fmt::format("Pre-mercado - Hoy cierre anticipado ({})", name),
                "Hoy a las 9:30 AM ET (cierra 1:00 PM)");
        else if (time_of_day >= kEarlyClose)
            set(MarketStatus::CLOSED_EARLY, fmt::format("Mercado cerrado - Cierre anticipado ({})", name),
                next_open_text(date));
        else
            set(MarketStatus::OPEN, fmt::format("Mercado ABIERTO - Cierre anticipado 1:00 PM ({})", name),
                std::nullopt);
    } else if (holiday.is_holiday) {
        set(MarketStatus::CLOSED_HOLIDAY, "Mercado cerrado - " + name, next_open_text(date));
    } else if (time_of_day < kOpen) {
        set(MarketStatus::PRE_MARKET, "Pre-mercado - Mercado regular abre a las 9:30 AM ET", "Hoy a las 9:30 AM ET");
    } else if (time_of_day >= kClose) {
        set(MarketStatus::AFTER_HOURS, "After-hours - Mercado regular cerrado", next_open_text(date));
    } else {
        set(MarketStatus::OPEN, "Mercado ABIERTO", std::nullopt);
    }
    return report;
}

MarketStatusReport USMarketCalendar::get_market_status(platform::WallTime moment) const {
    return get_market_status_at(platform::new_york_local(moment));
}

MarketStatusReport USMarketCalendar::get_market_status() const {
    return get_market_status(platform::clock().now_utc());
}

std::vector<UpcomingHoliday> USMarketCalendar::get_upcoming_holidays(int days_ahead, year_month_day today) const {
    std::vector<UpcomingHoliday> upcoming;
    for (int i = 1; i <= days_ahead; ++i) {
        const year_month_day day = plus_days(today, i);
        const HolidayLookup holiday = is_holiday(day);
        if (!holiday.is_holiday || holiday.early_close) continue;
        upcoming.push_back({platform::date_text(day), holiday.name.value_or(""), weekday_name(day), i, false});
    }
    return upcoming;
}

std::vector<UpcomingHoliday> USMarketCalendar::get_upcoming_holidays(int days_ahead) const {
    return get_upcoming_holidays(days_ahead, new_york_today());
}

USMarketCalendar::Check USMarketCalendar::check_market_status() const {
    MarketStatusReport report = get_market_status();
    return {report.status == MarketStatus::OPEN, report.status, std::move(report.details)};
}

std::optional<std::string> USMarketCalendar::get_market_notification_telegram() const {
    return telegram_market_notice(get_market_status());
}

std::optional<std::string> USMarketCalendar::get_market_notification_cmd() const {
    const auto now = platform::clock().now_utc();
    const MarketStatusReport report = get_market_status(now);
    if (report.status == MarketStatus::OPEN) return std::nullopt;
    const year_month_day today = platform::local_date(platform::new_york_local(now));
    return console_market_banner(report, get_upcoming_holidays(kBannerHolidayDays, today));
}

}  // namespace tandrel::safety
