#include "platform/time_zones.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tandrel::platform {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

WallTime utc(year_month_day date, seconds since_midnight) { return WallTime{sys_days{date} + since_midnight}; }
LocalTime local(year_month_day date, seconds since_midnight) { return LocalTime{local_days{date} + since_midnight}; }

std::string text(LocalTime t) { return date_text(local_date(t)) + " " + time_of_day_text(t); }

TEST(NewYorkTime, FollowsTheZoneRulesAcrossBothClockChanges) {
    ASSERT_TRUE(new_york_zone_available()) << new_york_zone_problem();
    const auto spring = year{2026} / 3 / 8;
    EXPECT_EQ(text(new_york_local(utc(spring, 6h + 59min + 59s))), "2026-03-08 01:59:59");  // EST
    EXPECT_EQ(text(new_york_local(utc(spring, 7h))), "2026-03-08 03:00:00");                // EDT
    const auto autumn = year{2026} / 11 / 1;
    EXPECT_EQ(text(new_york_local(utc(autumn, 5h + 59min))), "2026-11-01 01:59:00");  // EDT
    EXPECT_EQ(text(new_york_local(utc(autumn, 6h))), "2026-11-01 01:00:00");          // EST again
    EXPECT_EQ(text(new_york_local(utc(year{2026} / 7 / 1, 19h + 57min + 30s))), "2026-07-01 15:57:30");
    EXPECT_EQ(text(new_york_local(utc(year{2026} / 12 / 18, 20h + 57min + 30s))), "2026-12-18 15:57:30");
}

// The clock changes of several years: second Sunday of March 02:00 EST, first Sunday of
// November 02:00 EDT.
TEST(NewYorkTime, ClockChangesOfSeveralYears) {
    ASSERT_TRUE(new_york_zone_available()) << new_york_zone_problem();
    struct Case {
        year_month_day spring;
        year_month_day autumn;
    };
    const Case cases[] = {
        {year{2024} / 3 / 10, year{2024} / 11 / 3}, {year{2025} / 3 / 9, year{2025} / 11 / 2},
        {year{2027} / 3 / 14, year{2027} / 11 / 7}, {year{2028} / 3 / 12, year{2028} / 11 / 5},
        {year{2030} / 3 / 10, year{2030} / 11 / 3},
    };
    for (const auto& c : cases) {
        const std::string day = date_text(c.spring);
        EXPECT_EQ(text(new_york_local(utc(c.spring, 6h + 59min + 59s))), day + " 01:59:59");
        EXPECT_EQ(text(new_york_local(utc(c.spring, 7h))), day + " 03:00:00");
        EXPECT_EQ(new_york_moment(local(c.spring, 2h + 15min)), utc(c.spring, 7h)) << day;  // the gap
        const std::string back = date_text(c.autumn);
        EXPECT_EQ(text(new_york_local(utc(c.autumn, 5h + 59min + 59s))), back + " 01:59:59");
        EXPECT_EQ(text(new_york_local(utc(c.autumn, 6h))), back + " 01:00:00");
        EXPECT_EQ(new_york_moment(local(c.autumn, 1h + 15min)), utc(c.autumn, 5h + 15min)) << back;  // first time
        EXPECT_EQ(new_york_moment(local(c.autumn, 2h)), utc(c.autumn, 7h)) << back;
        // The day before each change keeps the old offset all day.
        EXPECT_EQ(text(new_york_local(utc(year_month_day{sys_days{c.spring} - days{1}}, 20h + 57min + 30s))),
                  date_text(year_month_day{sys_days{c.spring} - days{1}}) + " 15:57:30");
    }
}

TEST(ZoneMoment, NamedZonesOfTheExchanges) {
    struct Case {
        const char* zone;
        year_month_day date;
        seconds wall;
        std::optional<WallTime> expected;
    };
    const auto d = year{2026} / 7 / 1;
    const auto w = year{2026} / 1 / 15;
    const Case cases[] = {
        {"America/New_York", d, 9h + 30min, utc(d, 13h + 30min)},
        {"US/Eastern", w, 9h + 30min, utc(w, 14h + 30min)},
        {"America/Chicago", d, 8h + 30min, utc(d, 13h + 30min)},
        {"US/Central", w, 8h + 30min, utc(w, 14h + 30min)},
        {"Europe/London", d, 8h, utc(d, 7h)},
        {"UTC", w, 12h, utc(w, 12h)},
        {"Not/A_Zone", d, 12h, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(zone_moment(c.zone, local(c.date, c.wall)), c.expected) << c.zone;
}

TEST(NewYorkTime, MomentsOfWallTimes) {
    EXPECT_EQ(new_york_moment(local(year{2026} / 12 / 18, 15h + 57min + 30s)), utc(year{2026} / 12 / 18, 20h + 57min + 30s));
    EXPECT_EQ(new_york_moment(local(year{2026} / 3 / 9, 15h + 57min + 30s)), utc(year{2026} / 3 / 9, 19h + 57min + 30s));
    // 02:30 does not exist on the spring day: the moment the clocks jumped.
    EXPECT_EQ(new_york_moment(local(year{2026} / 3 / 8, 2h + 30min)), utc(year{2026} / 3 / 8, 7h));
    // 01:30 happens twice on the autumn day: the first time.
    EXPECT_EQ(new_york_moment(local(year{2026} / 11 / 1, 1h + 30min)), utc(year{2026} / 11 / 1, 5h + 30min));
    const WallTime with_fraction = utc(year{2026} / 1 / 5, 14h) + 250ms;
    EXPECT_EQ(new_york_moment(new_york_local(with_fraction)), with_fraction);
}

#ifndef _WIN32
// The machine's zone is the TZ variable here; on Windows it is the system's setting.
TEST(NewYorkTime, DoesNotDependOnTheMachinesZone) {
    const char* saved = std::getenv("TZ");
    const std::string previous = saved ? saved : "";
    for (const char* zone : {"Europe/Madrid", "Asia/Tokyo", "UTC", "America/Los_Angeles"}) {
        setenv("TZ", zone, 1);
        tzset();
        EXPECT_EQ(text(new_york_local(utc(year{2026} / 3 / 9, 19h + 57min + 30s))), "2026-03-09 15:57:30") << zone;
    }
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    EXPECT_EQ(text(machine_local(utc(year{2026} / 3 / 9, 19h + 57min + 30s))), "2026-03-10 04:57:30");
    setenv("TZ", "Europe/Madrid", 1);
    tzset();
    EXPECT_EQ(text(machine_local(utc(year{2026} / 7 / 1, 10h))), "2026-07-01 12:00:00");
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
#endif

TEST(CalendarHelpers, WeekdaysAndTexts) {
    EXPECT_EQ(weekday_index(year{2026} / 1 / 19), 0);  // Monday
    EXPECT_EQ(weekday_index(year{2026} / 1 / 25), 6);  // Sunday
    EXPECT_EQ(date_text(year{2026} / 1 / 9), "2026-01-09");
    EXPECT_EQ(time_of_day_text(local(year{2026} / 1 / 9, 9h + 5min + 7s) + 900ms), "09:05:07");
}

}  // namespace
}  // namespace tandrel::platform
