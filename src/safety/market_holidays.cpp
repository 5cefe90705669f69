#include "safety/market_holidays.h"

namespace tandrel::safety {
namespace {

using namespace std::chrono;

year_month_day ymd(int y, unsigned m, unsigned d) { return year{y} / month{m} / day{d}; }
weekday weekday_of(year_month_day date) { return weekday{sys_days{date}}; }
// A fixed-date holiday moved off the weekend, " (Observed)" added when it moved.
void add_observed(HolidayTable& table, year_month_day actual, const std::string& name) {
    table[observed(actual)] = {is_weekend(actual) ? name + " (Observed)" : name, false};
}

}  // namespace

bool is_weekend(year_month_day date) {
    const weekday w = weekday_of(date);
    return w == Saturday || w == Sunday;
}

year_month_day plus_days(year_month_day date, int n) { return year_month_day{sys_days{date} + days{n}}; }

year_month_day nth_weekday(int y, unsigned m, weekday w, int n) {
    return year_month_day{sys_days{year{y} / month{m} / w[static_cast<unsigned>(n)]}};
}

year_month_day last_weekday(int y, unsigned m, weekday w) {
    return year_month_day{sys_days{year{y} / month{m} / w[last]}};
}

year_month_day observed(year_month_day date) {
    const weekday w = weekday_of(date);
    if (w == Saturday) return plus_days(date, -1);
    if (w == Sunday) return plus_days(date, 1);
    return date;
}

year_month_day easter_sunday(int y) {
    // The anonymous Gregorian algorithm (Meeus/Jones/Butcher).
    const int a = y % 19, b = y / 100, c = y % 100, d = b / 4, e = b % 4;
    const int f = (b + 8) / 25, g = (b - f + 1) / 3;
    const int h = (19 * a + b - d - g + 15) % 30;
    const int i = c / 4, k = c % 4;
    const int l = (32 + 2 * e + 2 * i - h - k) % 7;
    const int m = (a + 11 * h + 22 * l) / 451;
    const int month_day = h + l - 7 * m + 114;
    return ymd(y, static_cast<unsigned>(month_day / 31), static_cast<unsigned>(month_day % 31 + 1));
}

HolidayTable compute_holidays(int y) {
    HolidayTable table;

    // New Year's Day. On a Saturday the exchange observes no holiday at all: the Friday before
    // is the last trading day of the year and stays open (NYSE Rule 7.2; 31 December 2021 and
    // 31 December 2027 are trading days).
    const year_month_day new_year = observed(ymd(y, 1, 1));
    if (static_cast<int>(new_year.year()) == y) table[new_year] = {"New Year's Day", false};

    table[nth_weekday(y, 1, Monday, 3)] = {"Martin Luther King Jr. Day", false};
    table[nth_weekday(y, 2, Monday, 3)] = {"Presidents' Day", false};
    table[plus_days(easter_sunday(y), -2)] = {"Good Friday", false};
    table[last_weekday(y, 5, Monday)] = {"Memorial Day", false};
    // Juneteenth became an exchange holiday in 2022; an earlier year has none.
    if (y >= 2022) add_observed(table, ymd(y, 6, 19), "Juneteenth");
    add_observed(table, ymd(y, 7, 4), "Independence Day");
    table[nth_weekday(y, 9, Monday, 1)] = {"Labor Day", false};
    const year_month_day thanksgiving = nth_weekday(y, 11, Thursday, 4);
    table[thanksgiving] = {"Thanksgiving Day", false};
    add_observed(table, ymd(y, 12, 25), "Christmas Day");

    // Early closes (13:00 ET).
    table[plus_days(thanksgiving, 1)] = {"Day After Thanksgiving", true};
    const year_month_day christmas_eve = ymd(y, 12, 24);
    if (!is_weekend(christmas_eve) && observed(ymd(y, 12, 25)) != christmas_eve)
        table[christmas_eve] = {"Christmas Eve", true};
    const year_month_day july_3 = ymd(y, 7, 3);
    if (!is_weekend(july_3) && observed(ymd(y, 7, 4)) != july_3)
        table[july_3] = {"Independence Day Eve", true};

    return table;
}

}  // namespace tandrel::safety
