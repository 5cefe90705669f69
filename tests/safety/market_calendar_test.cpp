#include "safety/market_calendar.h"

#include <set>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "safety/calendar_port_adapter.h"
#include "safety/market_notices.h"

namespace tandrel::safety {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

year_month_day d(int y, unsigned m, unsigned day) { return year{y} / month{m} / std::chrono::day{day}; }

platform::LocalTime et(int y, unsigned m, unsigned day, int h, int mi, int s = 0) {
    return platform::LocalTime{local_days{d(y, m, day)} + hours(h) + minutes(mi) + seconds(s)};
}

// The exchange's published closures (NYSE Group holiday and early-closing announcements).
// Full holidays and the 13:00 early closes of each year; nothing else closes early.
struct PublishedYear {
    int year;
    std::set<year_month_day> full;
    std::set<year_month_day> early;
};

const PublishedYear kPublished[] = {
    {2023,
     {d(2023, 1, 2), d(2023, 1, 16), d(2023, 2, 20), d(2023, 4, 7), d(2023, 5, 29), d(2023, 6, 19),
      d(2023, 7, 4), d(2023, 9, 4), d(2023, 11, 23), d(2023, 12, 25)},
     {d(2023, 7, 3), d(2023, 11, 24)}},
    {2024,
     {d(2024, 1, 1), d(2024, 1, 15), d(2024, 2, 19), d(2024, 3, 29), d(2024, 5, 27), d(2024, 6, 19),
      d(2024, 7, 4), d(2024, 9, 2), d(2024, 11, 28), d(2024, 12, 25)},
     {d(2024, 7, 3), d(2024, 11, 29), d(2024, 12, 24)}},
    // 2025 also closed on 9 January for a national day of mourning: an unscheduled closure that
    // no rule gives, not part of the calendar.
    {2025,
     {d(2025, 1, 1), d(2025, 1, 20), d(2025, 2, 17), d(2025, 4, 18), d(2025, 5, 26), d(2025, 6, 19),
      d(2025, 7, 4), d(2025, 9, 1), d(2025, 11, 27), d(2025, 12, 25)},
     {d(2025, 7, 3), d(2025, 11, 28), d(2025, 12, 24)}},
    {2026,
     {d(2026, 1, 1), d(2026, 1, 19), d(2026, 2, 16), d(2026, 4, 3), d(2026, 5, 25), d(2026, 6, 19),
      d(2026, 7, 3), d(2026, 9, 7), d(2026, 11, 26), d(2026, 12, 25)},
     {d(2026, 11, 27), d(2026, 12, 24)}},
    // 1 January 2028 is a Saturday: no New Year's holiday is observed, 31 December 2027 trades.
    {2027,
     {d(2027, 1, 1), d(2027, 1, 18), d(2027, 2, 15), d(2027, 3, 26), d(2027, 5, 31), d(2027, 6, 18),
      d(2027, 7, 5), d(2027, 9, 6), d(2027, 11, 25), d(2027, 12, 24)},
     {d(2027, 11, 26)}},
};

class PublishedCalendar : public ::testing::TestWithParam<PublishedYear> {};

TEST_P(PublishedCalendar, EveryClosureOfTheYearAndNothingElse) {
    const PublishedYear& published = GetParam();
    USMarketCalendar calendar;
    std::set<year_month_day> full, early;
    for (const auto& [date, entry] : calendar.get_holidays(published.year)) {
        EXPECT_EQ(static_cast<int>(date.year()), published.year) << entry.name;
        (entry.early_close ? early : full).insert(date);
    }
    EXPECT_EQ(full, published.full);
    EXPECT_EQ(early, published.early);
}

INSTANTIATE_TEST_SUITE_P(Nyse, PublishedCalendar, ::testing::ValuesIn(kPublished),
                         [](const auto& info) { return std::to_string(info.param.year); });

TEST(MarketCalendar, ObservedDaysCarryTheirNames) {
    USMarketCalendar calendar;
    const std::tuple<year_month_day, const char*, bool> cases[] = {
        {d(2023, 1, 2), "New Year's Day", false},  // Sunday -> Monday, no suffix
        {d(2026, 7, 3), "Independence Day (Observed)", false},
        {d(2027, 6, 18), "Juneteenth (Observed)", false},
        {d(2027, 7, 5), "Independence Day (Observed)", false},
        {d(2027, 12, 24), "Christmas Day (Observed)", false},
        {d(2022, 6, 20), "Juneteenth (Observed)", false},
        {d(2022, 12, 26), "Christmas Day (Observed)", false},
        {d(2023, 7, 3), "Independence Day Eve", true},
        {d(2025, 11, 28), "Day After Thanksgiving", true},
        {d(2024, 12, 24), "Christmas Eve", true},
        {d(2025, 4, 18), "Good Friday", false},
        {d(2026, 4, 3), "Good Friday", false},
        {d(2027, 3, 26), "Good Friday", false},
        {d(2025, 2, 17), "Presidents' Day", false},
        {d(2026, 1, 19), "Martin Luther King Jr. Day", false},
    };
    for (const auto& [date, name, early] : cases) {
        const HolidayLookup lookup = calendar.is_holiday(date);
        EXPECT_TRUE(lookup.is_holiday) << platform::date_text(date);
        EXPECT_EQ(lookup.name.value_or(""), name) << platform::date_text(date);
        EXPECT_EQ(lookup.early_close, early) << platform::date_text(date);
    }
}

TEST(MarketCalendar, TradingDaysAroundTheRules) {
    USMarketCalendar calendar;
    const year_month_day trading_days[] = {
        d(2021, 6, 18),   // Juneteenth became a market holiday only in 2022
        d(2021, 12, 31),  // 1 January 2022 on a Saturday: no observance
        d(2027, 12, 31),  // likewise for 1 January 2028
        d(2022, 12, 23),  // Christmas observed on Monday: no early close the Friday before
        d(2026, 7, 2),    // Independence Day observed on Friday 3: no early close on the 2nd
        d(2027, 7, 2),
        d(2026, 3, 9),    // the Monday after the spring clock change
        d(2026, 11, 2),   // the Monday after the autumn one
        d(2026, 12, 18),
    };
    for (const auto& date : trading_days) {
        EXPECT_FALSE(calendar.is_holiday(date).is_holiday) << platform::date_text(date);
        EXPECT_EQ(calendar.session_close(date), USMarketCalendar::kClose) << platform::date_text(date);
    }
    EXPECT_TRUE(calendar.get_holidays(2022).count(d(2022, 6, 20)));
    EXPECT_FALSE(calendar.get_holidays(2021).count(d(2021, 6, 18)));
    EXPECT_EQ(calendar.session_close(d(2026, 11, 27)), USMarketCalendar::kEarlyClose);
    EXPECT_EQ(calendar.session_close(d(2026, 12, 25)), std::nullopt);
    EXPECT_EQ(calendar.session_close(d(2026, 12, 19)), std::nullopt);  // Saturday
}

TEST(MarketCalendar, StatusOfMoments) {
    USMarketCalendar calendar;
    struct Case {
        platform::LocalTime at;
        MarketStatus status;
        const char* message;
        std::optional<std::string> next_open;
    };
    const Case cases[] = {
        {et(2025, 11, 28, 12, 59), MarketStatus::OPEN,
         "Mercado ABIERTO - Cierre anticipado 1:00 PM (Day After Thanksgiving)", std::nullopt},
        {et(2025, 11, 28, 13, 0), MarketStatus::CLOSED_EARLY,
         "Mercado cerrado - Cierre anticipado (Day After Thanksgiving)", "Monday 01/12 a las 9:30 AM ET"},
        {et(2025, 11, 28, 8, 0), MarketStatus::PRE_MARKET, "Pre-mercado - Hoy cierre anticipado (Day After Thanksgiving)",
         "Hoy a las 9:30 AM ET (cierra 1:00 PM)"},
        {et(2026, 1, 16, 16, 0), MarketStatus::AFTER_HOURS, "After-hours - Mercado regular cerrado",
         "Tuesday 20/01 a las 9:30 AM ET"},  // Friday before MLK day
        {et(2026, 1, 23, 16, 0), MarketStatus::AFTER_HOURS, "After-hours - Mercado regular cerrado",
         "Monday 26/01 a las 9:30 AM ET"},
        {et(2026, 1, 19, 10, 15), MarketStatus::CLOSED_HOLIDAY, "Mercado cerrado - Martin Luther King Jr. Day",
         "Tuesday 20/01 a las 9:30 AM ET"},
        {et(2026, 1, 20, 8, 0), MarketStatus::PRE_MARKET, "Pre-mercado - Mercado regular abre a las 9:30 AM ET",
         "Hoy a las 9:30 AM ET"},
        {et(2026, 1, 20, 9, 29, 59), MarketStatus::PRE_MARKET, "Pre-mercado - Mercado regular abre a las 9:30 AM ET",
         "Hoy a las 9:30 AM ET"},
        {et(2026, 1, 20, 9, 30), MarketStatus::OPEN, "Mercado ABIERTO", std::nullopt},
        {et(2026, 1, 20, 15, 59, 59), MarketStatus::OPEN, "Mercado ABIERTO", std::nullopt},
        {et(2026, 1, 24, 12, 0), MarketStatus::CLOSED_WEEKEND, "Mercado cerrado - Fin de semana",
         "Monday 26/01 a las 9:30 AM ET"},
        {et(2026, 12, 24, 13, 30), MarketStatus::CLOSED_EARLY, "Mercado cerrado - Cierre anticipado (Christmas Eve)",
         "Monday 28/12 a las 9:30 AM ET"},
    };
    for (const auto& c : cases) {
        const MarketStatusReport report = calendar.get_market_status_at(c.at);
        EXPECT_EQ(report.status, c.status) << report.details.current_time_et;
        EXPECT_EQ(report.details.message, c.message) << report.details.current_time_et;
        EXPECT_EQ(report.details.next_open, c.next_open) << report.details.current_time_et;
    }
    const MarketStatusReport early = calendar.get_market_status_at(et(2025, 11, 28, 13, 0));
    EXPECT_EQ(early.details.current_time_et, "2025-11-28 13:00:00 ET");
    EXPECT_EQ(early.details.day_of_week, "Friday");
    EXPECT_EQ(early.details.holiday_name, "Day After Thanksgiving");
    EXPECT_TRUE(early.details.is_early_close);
    EXPECT_EQ(early.details.market_close_time, 13h);
    EXPECT_EQ(calendar.get_market_status_at(et(2026, 1, 20, 10, 0)).details.market_close_time, 16h);
}

TEST(MarketCalendar, MomentsAreReadInNewYorkTimeAcrossTheClockChanges) {
    USMarketCalendar calendar;
    auto at_utc = [](year_month_day date, int h, int mi) {
        return platform::WallTime{sys_days{date} + hours(h) + minutes(mi)};
    };
    // Friday 6 March 2026 (EST, UTC-5) and Monday 9 March 2026 (EDT, UTC-4).
    EXPECT_EQ(calendar.get_market_status(at_utc(d(2026, 3, 6), 14, 29)).status, MarketStatus::PRE_MARKET);
    EXPECT_EQ(calendar.get_market_status(at_utc(d(2026, 3, 6), 14, 30)).status, MarketStatus::OPEN);
    EXPECT_EQ(calendar.get_market_status(at_utc(d(2026, 3, 9), 13, 29)).status, MarketStatus::PRE_MARKET);
    EXPECT_EQ(calendar.get_market_status(at_utc(d(2026, 3, 9), 13, 30)).status, MarketStatus::OPEN);
    EXPECT_EQ(calendar.get_market_status(at_utc(d(2026, 3, 9), 20, 0)).status, MarketStatus::AFTER_HOURS);
    EXPECT_EQ(calendar.get_market_status(at_utc(d(2026, 3, 9), 20, 0)).details.current_time_et,
              "2026-03-09 16:00:00 ET");
    // Monday 2 November 2026, back on EST.
    EXPECT_EQ(calendar.get_market_status(at_utc(d(2026, 11, 2), 20, 59)).status, MarketStatus::OPEN);
    EXPECT_EQ(calendar.get_market_status(at_utc(d(2026, 11, 2), 21, 0)).status, MarketStatus::AFTER_HOURS);
}

TEST(MarketCalendar, UpcomingHolidaysAreFullHolidaysInDateOrder) {
    USMarketCalendar calendar;
    const auto upcoming = calendar.get_upcoming_holidays(40, d(2026, 11, 20));
    ASSERT_EQ(upcoming.size(), 2u);  // the early close on 27 November is left out
    EXPECT_EQ(upcoming[0].date, "2026-11-26");
    EXPECT_EQ(upcoming[0].name, "Thanksgiving Day");
    EXPECT_EQ(upcoming[0].day_of_week, "Thursday");
    EXPECT_EQ(upcoming[0].days_until, 6);
    EXPECT_FALSE(upcoming[0].is_early_close);
    EXPECT_EQ(upcoming[1].date, "2026-12-25");
    EXPECT_EQ(upcoming[1].days_until, 35);
    EXPECT_TRUE(calendar.get_upcoming_holidays(5, d(2026, 11, 20)).empty());
}

TEST(MarketNotices, TelegramTextOfAnEarlyClose) {
    USMarketCalendar calendar;
    const auto text = telegram_market_notice(calendar.get_market_status_at(et(2025, 11, 28, 13, 0)));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "⏰ <b>ESTADO DEL MERCADO US</b>\n"
              "\n"
              "<b>Estado:</b> Mercado cerrado - Cierre anticipado (Day After Thanksgiving)\n"
              "<b>Hora actual:</b> 2025-11-28 13:00:00 ET\n"
              "<b>Festivo:</b> Day After Thanksgiving\n"
              "\n"
              "<b>Proxima apertura:</b> Monday 01/12 a las 9:30 AM ET\n"
              "\n"
              "<i>El bot seguira monitoreando el mercado automaticamente.</i>");
}

TEST(MarketNotices, NoNoticeOnAnOpenMarketAndOneBeforeTheOpening) {
    USMarketCalendar calendar;
    EXPECT_FALSE(telegram_market_notice(calendar.get_market_status_at(et(2026, 1, 20, 10, 0))));
    EXPECT_FALSE(console_market_banner(calendar.get_market_status_at(et(2026, 1, 20, 10, 0)), {}));
    const auto pre = telegram_market_notice(calendar.get_market_status_at(et(2026, 1, 20, 8, 0)));
    ASSERT_TRUE(pre);
    EXPECT_EQ(pre->substr(0, pre->find('\n')), "🌅 <b>ESTADO DEL MERCADO US</b>");
    EXPECT_EQ(pre->find("Festivo"), std::string::npos);
}

TEST(MarketNotices, ConsoleBannerOfAWeekendWithTheNextHolidays) {
    USMarketCalendar calendar;
    const MarketStatusReport report = calendar.get_market_status_at(et(2026, 11, 21, 11, 0));
    const auto banner = console_market_banner(report, calendar.get_upcoming_holidays(60, d(2026, 11, 21)));
    ASSERT_TRUE(banner);
    const std::string border(80, '=');
    const std::string title = std::string(33, ' ') + "FIN DE SEMANA" + std::string(34, ' ');
    EXPECT_EQ(*banner, "\n" + border + "\n" + title + "\n" + border +
                           "\n"
                           "\n"
                           "    Estado: Mercado cerrado - Fin de semana\n"
                           "    Hora ET: 2026-11-21 11:00:00 ET\n"
                           "    Dia: Saturday\n"
                           "    Proxima apertura: Monday 23/11 a las 9:30 AM ET\n"
                           "\n"
                           "    Proximos festivos:\n"
                           "      - Thanksgiving Day (Thursday, en 5 dias)\n"
                           "      - Christmas Day (Friday, en 34 dias)\n"
                           "      - New Year's Day (Friday, en 41 dias)\n"
                           "\n"
                           "    El bot continuara monitoreando el mercado automaticamente.\n"
                           "    Recibiras una notificacion cuando el mercado abra.\n"
                           "\n" +
                           border + "\n");
}

TEST(MarketNotices, BannerTitlesByStatus) {
    USMarketCalendar calendar;
    auto title_line = [&](platform::LocalTime at) {
        const auto banner = console_market_banner(calendar.get_market_status_at(at), {});
        const std::size_t start = banner->find('\n', 1) + 1;
        return platform::trim(banner->substr(start, banner->find('\n', start) - start));
    };
    EXPECT_EQ(title_line(et(2026, 12, 25, 10, 0)), "FESTIVO: Christmas Day");
    EXPECT_EQ(title_line(et(2026, 11, 27, 14, 0)), "CIERRE ANTICIPADO: Day After Thanksgiving");
    EXPECT_EQ(title_line(et(2026, 11, 30, 7, 0)), "PRE-MERCADO");
    EXPECT_EQ(title_line(et(2026, 11, 30, 17, 0)), "AFTER-HOURS");
}

TEST(CalendarPortAdapter, ChecksTheStatusOfNow) {
    USMarketCalendar calendar;
    platform::ManualClock clock(platform::new_york_moment(et(2026, 1, 19, 10, 15)));
    platform::ScopedClock installed(clock);
    const CalendarPortAdapter port(calendar);
    const model::MarketStatusCheck check = port.check_market_status();
    EXPECT_FALSE(check.is_open);
    EXPECT_EQ(check.status, "closed_holiday");
    EXPECT_EQ(check.message, "Mercado cerrado - Martin Luther King Jr. Day");
    EXPECT_EQ(check.next_open, "Tuesday 20/01 a las 9:30 AM ET");
    EXPECT_EQ(check.holiday_name, "Martin Luther King Jr. Day");
    EXPECT_TRUE(port.get_market_notification_telegram());
    EXPECT_TRUE(port.get_market_notification_cmd());

    clock.set_wall(platform::new_york_moment(et(2026, 1, 20, 10, 0)));
    EXPECT_TRUE(port.check_market_status().is_open);
    EXPECT_EQ(port.check_market_status().status, "open");
    EXPECT_FALSE(port.get_market_notification_telegram());
    EXPECT_FALSE(port.get_market_notification_cmd());
}

}  // namespace
}  // namespace tandrel::safety
