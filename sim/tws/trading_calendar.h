#pragma once
// The US equity trading calendar the simulator trades by: New York regular hours 09:30-16:00
// on weekdays, extended hours 04:00-09:30 and 16:00-20:00, NYSE full holidays and early closes
// (13:00, extended hours until 17:00). New York times go through the time zone database, so
// daylight saving time is the database's, never ours.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <date/date.h>
#include <date/tz.h>

namespace tandrel::sim::tws {

// The exchange's time zone (the tz database's America/New_York).
const date::time_zone* new_york();

using SysSeconds = std::chrono::sys_seconds;

enum class SessionPhase { closed, pre_market, regular, after_hours };
const char* phase_name(SessionPhase p);

// What happens at a moment of a trading day, in time order within the day.
enum class SessionEvent { extended_open, regular_open, regular_close, extended_close };

struct SessionBoundary {
    SysSeconds at;
    SessionEvent event;
};

struct TradingDay {
    date::year_month_day day;
    SysSeconds extended_open, regular_open, regular_close, extended_close;
    bool early_close = false;
};

bool is_nyse_holiday(date::year_month_day day);
bool is_early_close(date::year_month_day day);
bool is_trading_day(date::year_month_day day);
// The hours of a trading day; nothing for weekends and holidays.
std::optional<TradingDay> trading_day(date::year_month_day day);

// The New York calendar day of a moment.
date::year_month_day new_york_day(SysSeconds t);
// A New York wall-clock time of a day as a moment.
SysSeconds new_york_time(date::year_month_day day, std::chrono::seconds since_midnight);
// "2026-12-21 09:30:00" in New York.
std::string new_york_text(SysSeconds t);

SessionPhase phase_at(SysSeconds t);
// The first regular open after t (t itself counts when it is an open).
SysSeconds next_regular_open(SysSeconds t);
// The first moment after t at which extended or regular trading is on.
SysSeconds next_extended_open(SysSeconds t);
// Every boundary in (from, to], in time order.
std::vector<SessionBoundary> boundaries_between(SysSeconds from, SysSeconds to);
// The first boundary after t.
SessionBoundary next_boundary(SysSeconds t);

// Where a simulator without a configured start begins: now when it is inside regular hours
// with at least an hour to the close, otherwise 10:00 New York of the next trading day.
SysSeconds default_session_start(SysSeconds real_now);

}  // namespace tandrel::sim::tws
