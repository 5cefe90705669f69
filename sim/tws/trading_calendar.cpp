#include "trading_calendar.h"

#include <map>

#include <date/tz.h>
#include <fmt/format.h>

namespace tandrel::sim::tws {

namespace {

using namespace std::chrono_literals;
using date::days;
using date::sys_days;
using date::year_month_day;

year_month_day nth_weekday(date::year y, date::month m, date::weekday wd, unsigned n) {
    return year_month_day{sys_days{y / m / wd[n]}};
}

year_month_day last_weekday(date::year y, date::month m, date::weekday wd) {
    return year_month_day{sys_days{y / m / wd[date::last]}};
}

// A fixed-date holiday on a Saturday is kept the Friday before, on a Sunday the Monday after.
year_month_day observed(year_month_day d) {
    const date::weekday wd{sys_days{d}};
    if (wd == date::Saturday) return year_month_day{sys_days{d} - days{1}};
    if (wd == date::Sunday) return year_month_day{sys_days{d} + days{1}};
    return d;
}

// Easter Sunday of the Gregorian calendar (the anonymous computus).
year_month_day easter(int y) {
    const int a = y % 19, b = y / 100, c = y % 100, d = b / 4, e = b % 4, f = (b + 8) / 25;
    const int g = (b - f + 1) / 3, h = (19 * a + b - d - g + 15) % 30, i = c / 4, k = c % 4;
    const int l = (32 + 2 * e + 2 * i - h - k) % 7, m = (a + 11 * h + 22 * l) / 451;
    const int month = (h + l - 7 * m + 114) / 31, day = (h + l - 7 * m + 114) % 31 + 1;
    return date::year{y} / date::month{static_cast<unsigned>(month)} / date::day{static_cast<unsigned>(day)};
}

std::vector<year_month_day> holidays_of(int y) {
    using namespace date;
    const year yr{y};
    std::vector<year_month_day> out;
    // New Year's Day on a Saturday is not moved back into the old year (NYSE rule).
    const year_month_day new_year = yr / January / 1;
    if (weekday{sys_days{new_year}} != Saturday) out.push_back(observed(new_year));
    out.push_back(nth_weekday(yr, January, Monday, 3));   // Martin Luther King Jr. Day
    out.push_back(nth_weekday(yr, February, Monday, 3));  // Washington's Birthday
    out.push_back(year_month_day{sys_days{easter(y)} - days{2}});  // Good Friday
    out.push_back(last_weekday(yr, May, Monday));         // Memorial Day
    if (y >= 2022) out.push_back(observed(yr / June / 19));  // Juneteenth
    out.push_back(observed(yr / July / 4));                // Independence Day
    out.push_back(nth_weekday(yr, September, Monday, 1)); // Labor Day
    out.push_back(nth_weekday(yr, November, Thursday, 4));  // Thanksgiving
    out.push_back(observed(yr / December / 25));           // Christmas
    // Closings the rules do not give.
    if (y == 2025) out.push_back(yr / January / 9);  // national day of mourning for President Carter
    return out;
}

bool weekend(year_month_day d) {
    const date::weekday wd{sys_days{d}};
    return wd == date::Saturday || wd == date::Sunday;
}

}  // namespace

const date::time_zone* new_york() {
    static const date::time_zone* zone = date::locate_zone("America/New_York");
    return zone;
}

const char* phase_name(SessionPhase p) {
    switch (p) {
        case SessionPhase::closed: return "closed";
        case SessionPhase::pre_market: return "pre_market";
        case SessionPhase::regular: return "regular";
        case SessionPhase::after_hours: return "after_hours";
    }
    return "closed";
}

bool is_nyse_holiday(year_month_day day) {
    for (const auto& h : holidays_of(static_cast<int>(day.year())))
        if (h == day) return true;
    return false;
}

bool is_trading_day(year_month_day day) { return !weekend(day) && !is_nyse_holiday(day); }

bool is_early_close(year_month_day day) {
    using namespace date;
    if (!is_trading_day(day)) return false;
    const year y = day.year();
    // The day after Thanksgiving, Christmas Eve and the day before Independence Day, when
    // they are trading days; July 3rd only when the 4th is a weekday.
    if (year_month_day{sys_days{nth_weekday(y, November, Thursday, 4)} + days{1}} == day) return true;
    if (day == y / December / 24) return true;
    if (day == y / July / 3 && !weekend(y / July / 4)) return true;
    return false;
}

SysSeconds new_york_time(year_month_day day, std::chrono::seconds since_midnight) {
    const date::local_seconds local = date::local_days{day} + since_midnight;
    return new_york()->to_sys(local, date::choose::earliest);
}

namespace {

std::optional<TradingDay> compute_trading_day(year_month_day day) {
    if (!is_trading_day(day)) return std::nullopt;
    TradingDay t;
    t.day = day;
    t.early_close = is_early_close(day);
    t.extended_open = new_york_time(day, 4h);
    t.regular_open = new_york_time(day, 9h + 30min);
    t.regular_close = new_york_time(day, t.early_close ? 13h : 16h);
    t.extended_close = new_york_time(day, t.early_close ? 17h : 20h);
    return t;
}

}  // namespace

std::optional<TradingDay> trading_day(year_month_day day) {
    // Asked for on every look at an order: the last few days are kept (per thread).
    thread_local std::map<int, std::optional<TradingDay>> cache;
    const int key = sys_days{day}.time_since_epoch().count();
    if (const auto it = cache.find(key); it != cache.end()) return it->second;
    if (cache.size() > 64) cache.clear();
    return cache[key] = compute_trading_day(day);
}


year_month_day new_york_day(SysSeconds t) {
    const auto local = new_york()->to_local(t);
    return year_month_day{date::floor<days>(local)};
}

std::string new_york_text(SysSeconds t) {
    return date::format("%Y-%m-%d %H:%M:%S", new_york()->to_local(t));
}

SessionPhase phase_at(SysSeconds t) {
    const auto d = trading_day(new_york_day(t));
    if (!d) return SessionPhase::closed;
    if (t < d->extended_open || t >= d->extended_close) return SessionPhase::closed;
    if (t < d->regular_open) return SessionPhase::pre_market;
    if (t < d->regular_close) return SessionPhase::regular;
    return SessionPhase::after_hours;
}

namespace {

// The first boundary at or after t of the given kinds; trading days are never more than a few
// days apart, so two weeks always find one.
std::optional<SessionBoundary> first_from(SysSeconds t, bool at_or_after, bool regular_open_only,
                                          bool opens_only) {
    sys_days day{new_york_day(t)};
    for (int i = 0; i < 15; ++i, day += days{1}) {
        const auto d = trading_day(year_month_day{day});
        if (!d) continue;
        const SessionBoundary all[] = {{d->extended_open, SessionEvent::extended_open},
                                       {d->regular_open, SessionEvent::regular_open},
                                       {d->regular_close, SessionEvent::regular_close},
                                       {d->extended_close, SessionEvent::extended_close}};
        for (const auto& b : all) {
            if (regular_open_only && b.event != SessionEvent::regular_open) continue;
            if (opens_only && b.event != SessionEvent::regular_open && b.event != SessionEvent::extended_open) continue;
            if (at_or_after ? b.at >= t : b.at > t) return b;
        }
    }
    return std::nullopt;
}

}  // namespace

SysSeconds next_regular_open(SysSeconds t) {
    const auto b = first_from(t, true, true, false);
    return b ? b->at : t;
}

SysSeconds next_extended_open(SysSeconds t) {
    if (phase_at(t) != SessionPhase::closed) return t;
    const auto b = first_from(t, true, false, true);
    return b ? b->at : t;
}

SessionBoundary next_boundary(SysSeconds t) {
    const auto b = first_from(t, false, false, false);
    return b ? *b : SessionBoundary{t + std::chrono::hours(24), SessionEvent::extended_close};
}

std::vector<SessionBoundary> boundaries_between(SysSeconds from, SysSeconds to) {
    std::vector<SessionBoundary> out;
    if (to <= from) return out;
    for (sys_days day{new_york_day(from)}; day <= sys_days{new_york_day(to)}; day += days{1}) {
        const auto d = trading_day(year_month_day{day});
        if (!d) continue;
        for (const SessionBoundary b : {SessionBoundary{d->extended_open, SessionEvent::extended_open},
                                        SessionBoundary{d->regular_open, SessionEvent::regular_open},
                                        SessionBoundary{d->regular_close, SessionEvent::regular_close},
                                        SessionBoundary{d->extended_close, SessionEvent::extended_close}})
            if (b.at > from && b.at <= to) out.push_back(b);
    }
    return out;
}

SysSeconds default_session_start(SysSeconds real_now) {
    if (const auto d = trading_day(new_york_day(real_now));
        d && real_now >= d->regular_open && real_now < d->regular_close - std::chrono::hours(1))
        return real_now;
    sys_days day{new_york_day(real_now)};
    for (int i = 0; i < 15; ++i, day += days{1}) {
        const year_month_day ymd{day};
        if (!is_trading_day(ymd)) continue;
        const SysSeconds ten = new_york_time(ymd, 10h);
        if (ten > real_now) return ten;
    }
    return real_now;
}

}  // namespace tandrel::sim::tws
