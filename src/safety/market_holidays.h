#pragma once
// The US stock market's (NYSE, NASDAQ) holidays and early closes of one year, from rules:
// fixed dates moved off weekends, n-th and last weekdays of a month, Good Friday from Easter.
#include <chrono>
#include <map>
#include <string>

namespace tandrel::safety {

struct HolidayEntry {
    std::string name;
    bool early_close = false;  // true: the market opens and closes at 13:00 ET
};

// Date -> holiday. A Saturday holiday is observed the Friday before, a Sunday one the Monday
// after; 1 January on a Saturday is observed on no day.
using HolidayTable = std::map<std::chrono::year_month_day, HolidayEntry>;

HolidayTable compute_holidays(int year);

// Date rules, exposed for their tests.
std::chrono::year_month_day nth_weekday(int year, unsigned month, std::chrono::weekday weekday, int n);
std::chrono::year_month_day last_weekday(int year, unsigned month, std::chrono::weekday weekday);
// Saturday -> the Friday before, Sunday -> the Monday after, else unchanged.
std::chrono::year_month_day observed(std::chrono::year_month_day date);
// Easter Sunday (Gregorian).
std::chrono::year_month_day easter_sunday(int year);
bool is_weekend(std::chrono::year_month_day date);
std::chrono::year_month_day plus_days(std::chrono::year_month_day date, int n);

}  // namespace tandrel::safety
