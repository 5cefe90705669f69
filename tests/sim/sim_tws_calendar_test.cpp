// The simulator's trading calendar and clock texts: NYSE holidays and early closes, New York
// hours across daylight saving time, the default start of a session, ISO times.
#include <algorithm>

#include <gtest/gtest.h>

#include "sim_clock.h"
#include "trading_calendar.h"

namespace tandrel::sim::tws {
namespace {

using date::year_month_day;
using namespace date::literals;

SysSeconds at(const std::string& iso) {
    const auto t = parse_clock_time(iso);
    if (!t) ADD_FAILURE() << "not an ISO time: " << iso;
    return t.value_or(SysSeconds{});
}

// NYSE's published closings and early closes.
const std::vector<year_month_day> kHolidays = {
    2025_y / 1 / 1,  2025_y / 1 / 9,  2025_y / 1 / 20, 2025_y / 2 / 17, 2025_y / 4 / 18, 2025_y / 5 / 26,
    2025_y / 6 / 19, 2025_y / 7 / 4,  2025_y / 9 / 1,  2025_y / 11 / 27, 2025_y / 12 / 25,
    2026_y / 1 / 1,  2026_y / 1 / 19, 2026_y / 2 / 16, 2026_y / 4 / 3,  2026_y / 5 / 25, 2026_y / 6 / 19,
    2026_y / 7 / 3,  2026_y / 9 / 7,  2026_y / 11 / 26, 2026_y / 12 / 25,
    2027_y / 1 / 1,  2027_y / 1 / 18, 2027_y / 2 / 15, 2027_y / 3 / 26, 2027_y / 5 / 31, 2027_y / 6 / 18,
    2027_y / 7 / 5,  2027_y / 9 / 6,  2027_y / 11 / 25, 2027_y / 12 / 24};
const std::vector<year_month_day> kEarlyCloses = {2025_y / 7 / 3,   2025_y / 11 / 28, 2025_y / 12 / 24,
                                                  2026_y / 11 / 27, 2026_y / 12 / 24, 2027_y / 11 / 26};

TEST(TradingCalendar, HolidaysAndEarlyClosesOf2025To2027AreNyses) {
    for (date::sys_days d{2025_y / 1 / 1}; d <= date::sys_days{2027_y / 12 / 31}; d += date::days{1}) {
        const year_month_day day{d};
        const bool holiday = std::find(kHolidays.begin(), kHolidays.end(), day) != kHolidays.end();
        const bool early = std::find(kEarlyCloses.begin(), kEarlyCloses.end(), day) != kEarlyCloses.end();
        EXPECT_EQ(is_nyse_holiday(day), holiday) << date::format("%F", day);
        EXPECT_EQ(is_early_close(day), early) << date::format("%F", day);
        const date::weekday wd{d};
        EXPECT_EQ(is_trading_day(day), !holiday && wd != date::Saturday && wd != date::Sunday) << date::format("%F", day);
    }
    // New Year's Day 2028 falls on a Saturday and is not moved back into 2027.
    EXPECT_TRUE(is_trading_day(2027_y / 12 / 31));
}

struct HoursCase {
    std::string name;
    year_month_day day;
    std::string open_utc, close_utc;
};
void PrintTo(const HoursCase& c, std::ostream* os) { *os << c.name; }

class NewYorkHours : public ::testing::TestWithParam<HoursCase> {};

TEST_P(NewYorkHours, FollowTheTimeZoneDatabase) {
    const HoursCase& c = GetParam();
    const auto d = trading_day(c.day);
    ASSERT_TRUE(d);
    EXPECT_EQ(iso_utc(d->regular_open), c.open_utc);
    EXPECT_EQ(iso_utc(d->regular_close), c.close_utc);
}

INSTANTIATE_TEST_SUITE_P(
    Dst, NewYorkHours,
    ::testing::Values(HoursCase{"winter", 2026_y / 3 / 6, "2026-03-06T14:30:00Z", "2026-03-06T21:00:00Z"},
                      HoursCase{"first_day_of_summer_time", 2026_y / 3 / 9, "2026-03-09T13:30:00Z", "2026-03-09T20:00:00Z"},
                      HoursCase{"last_friday_of_summer_time", 2026_y / 10 / 30, "2026-10-30T13:30:00Z", "2026-10-30T20:00:00Z"},
                      HoursCase{"first_monday_of_winter_time", 2026_y / 11 / 2, "2026-11-02T14:30:00Z", "2026-11-02T21:00:00Z"},
                      HoursCase{"early_close", 2026_y / 11 / 27, "2026-11-27T14:30:00Z", "2026-11-27T18:00:00Z"}),
    [](const auto& info) { return info.param.name; });

struct StartCase {
    std::string name;
    std::string real_now;
    std::string expect_start;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class DefaultStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(DefaultStart, IsInsideRegularHoursWithAnHourToGo) {
    const StartCase& c = GetParam();
    const SysSeconds start = default_session_start(at(c.real_now));
    EXPECT_EQ(iso_utc(start), iso_utc(at(c.expect_start)));
    EXPECT_EQ(phase_at(start), SessionPhase::regular);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, DefaultStart,
    ::testing::Values(StartCase{"inside_hours_is_now", "2026-12-21T11:15:00-05:00", "2026-12-21T11:15:00-05:00"},
                      StartCase{"before_the_open_is_ten_today", "2026-12-21T07:00:00-05:00", "2026-12-21T10:00:00-05:00"},
                      StartCase{"last_hour_is_the_next_day", "2026-12-21T15:30:00-05:00", "2026-12-22T10:00:00-05:00"},
                      StartCase{"friday_night_is_monday", "2026-12-18T22:00:00-05:00", "2026-12-21T10:00:00-05:00"},
                      StartCase{"christmas_eve_after_noon_skips_christmas", "2026-12-24T12:30:00-05:00",
                                "2026-12-28T10:00:00-05:00"},
                      StartCase{"summer_time", "2026-07-02T02:00:00Z", "2026-07-02T10:00:00-04:00"}),
    [](const auto& info) { return info.param.name; });

TEST(TradingCalendar, BoundariesComeInOrderAndNextOpenSkipsClosedDays) {
    const auto b = boundaries_between(at("2026-12-24T12:00:00-05:00"), at("2026-12-28T10:00:00-05:00"));
    ASSERT_EQ(b.size(), 4u);  // Christmas Eve's early close and extended close, Monday's two opens
    EXPECT_EQ(b[0].event, SessionEvent::regular_close);
    EXPECT_EQ(new_york_text(b[0].at), "2026-12-24 13:00:00");
    EXPECT_EQ(b[1].event, SessionEvent::extended_close);
    EXPECT_EQ(new_york_text(b[1].at), "2026-12-24 17:00:00");
    EXPECT_EQ(b[2].event, SessionEvent::extended_open);
    EXPECT_EQ(b[3].event, SessionEvent::regular_open);
    EXPECT_EQ(new_york_text(next_regular_open(at("2026-12-24T14:00:00-05:00"))), "2026-12-28 09:30:00");
    EXPECT_EQ(new_york_text(next_extended_open(at("2026-12-26T12:00:00-05:00"))), "2026-12-28 04:00:00");
    EXPECT_EQ(next_boundary(at("2026-12-21T09:30:00-05:00")).event, SessionEvent::regular_close);
}

TEST(ClockTimes, IsoTextsWithAndWithoutZone) {
    EXPECT_EQ(iso_utc(at("2026-03-09T09:25:00-04:00")), "2026-03-09T13:25:00Z");
    EXPECT_EQ(iso_utc(at("2026-03-09T13:25:00Z")), "2026-03-09T13:25:00Z");
    EXPECT_EQ(iso_utc(at("2026-01-09T09:25:00")), "2026-01-09T14:25:00Z");  // New York wall clock
    EXPECT_EQ(iso_utc(at("2026-07-09 09:25:00")), "2026-07-09T13:25:00Z");
    for (const char* bad : {"", "tomorrow", "2026-13-01T00:00:00Z", "2026-03-09T09:25:00+", "2026-03-09T09:25:00Zjunk"})
        EXPECT_FALSE(parse_clock_time(bad)) << bad;
}

TEST(ClockTimes, SetAndAdvanceMoveTheClock) {
    SimClock clock(at("2026-12-21T10:00:00-05:00"));
    EXPECT_LE(std::abs(clock.unix_now() - at("2026-12-21T10:00:00-05:00").time_since_epoch().count()), 2);
    clock.advance(std::chrono::hours(6));
    EXPECT_EQ(phase_at(clock.now_seconds()), SessionPhase::after_hours);
    clock.set(at("2026-12-19T10:00:00-05:00"));
    EXPECT_EQ(phase_at(clock.now_seconds()), SessionPhase::closed);
}

}  // namespace
}  // namespace tandrel::sim::tws
