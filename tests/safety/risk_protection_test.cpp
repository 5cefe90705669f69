#include "safety/risk_protection.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/time_zones.h"

namespace tandrel::safety {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

struct RecordedEvent {
    std::string type;
    nlohmann::ordered_json details;
};

class RiskProtection : public ::testing::Test {
protected:
    void SetUp() override {
        risk.set_event_callback([this](const std::string& type, const nlohmann::ordered_json& details) {
            events.push_back({type, details});
        });
    }

    // A weekday morning in the machine's zone, whatever it is.
    platform::ManualClock clock{platform::WallTime{sys_days{year{2026} / 3 / 10} + 15h}};
    platform::ScopedClock installed{clock};
    RiskProtectionManager risk;
    std::vector<RecordedEvent> events;
};

TEST(RiskLossLimit, TiersByAccountSize) {
    const std::pair<double, double> cases[] = {
        {-50, -10.0},   {0, -10.0},     {499.99, -10.0}, {500, -10.0},      {500.01, -8.0},
        {1'000, -8.0},  {1'200, -6.5},  {1'500, -6.5},   {1'500.01, -5.0},  {2'000, -5.0},
        {2'500, -4.5},  {3'000, -4.5},  {3'500, -4.0},   {4'000, -4.0},     {4'500, -3.5},
        {5'000, -3.5},  {6'000, -3.2},  {7'500, -3.2},   {7'500.01, -2.8},  {10'000, -2.8},
        {10'000.01, -2.5}, {12'000, -2.5}, {999'999'999, -2.5}, {2e9, -2.5},
    };
    for (const auto& [balance, limit] : cases)
        EXPECT_DOUBLE_EQ(RiskProtectionManager::drawdown_limit_for(balance), limit) << balance;
}

TEST_F(RiskProtection, StartOfDaySetsTheLimitOfTheBalance) {
    risk.initialize_day(500);
    EXPECT_DOUBLE_EQ(risk.get_status().max_daily_drawdown_pct, -10.0);
    RiskProtectionManager other;
    other.initialize_day(500.01);
    EXPECT_DOUBLE_EQ(other.get_status().max_daily_drawdown_pct, -8.0);
    RiskProtectionManager large;
    large.initialize_day(12'000);
    const RiskStatus status = large.get_status();
    EXPECT_DOUBLE_EQ(status.max_daily_drawdown_pct, -2.5);
    EXPECT_DOUBLE_EQ(status.daily_start_balance, 12'000);
    EXPECT_EQ(status.trading_date, platform::local_date(platform::machine_local(clock.now_utc())));
    EXPECT_TRUE(status.can_trade);
}

TEST_F(RiskProtection, ADropOfTwoPercentTripsTheBreakerForThirtyMinutes) {
    risk.initialize_day(10'000);
    EXPECT_TRUE(risk.update_balance(9'801).allowed) << "-1.99 % is not a sudden drop";
    ASSERT_TRUE(events.empty());

    RiskProtectionManager exact;
    std::vector<RecordedEvent> exact_events;
    exact.set_event_callback([&](const std::string& type, const nlohmann::ordered_json& details) {
        exact_events.push_back({type, details});
    });
    exact.initialize_day(10'000);
    const RiskDecision decision = exact.update_balance(9'800);
    EXPECT_FALSE(decision.allowed);
    EXPECT_EQ(decision.reason, "Circuit breaker activo (30 min restantes)");
    ASSERT_EQ(exact_events.size(), 1u);
    EXPECT_EQ(exact_events[0].type, "CIRCUIT_BREAKER");
    const auto& details = exact_events[0].details;
    EXPECT_DOUBLE_EQ(details["daily_pnl_pct"].get<double>(), -2.0);
    EXPECT_DOUBLE_EQ(details["daily_pnl_usd"].get<double>(), -200.0);
    EXPECT_DOUBLE_EQ(details["balance"].get<double>(), 9'800.0);
    EXPECT_EQ(details["pause_until"], local_iso_time(clock.now_utc() + 30min));
    EXPECT_EQ(details["reason"], "Perdida rapida detectada. Pausa 30 min");
    std::vector<std::string> keys;
    for (const auto& item : details.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"daily_pnl_pct", "daily_pnl_usd", "balance", "pause_until", "reason"}));

    clock.advance(19min + 30s);
    EXPECT_EQ(exact.can_trade().reason, "Circuit breaker activo (10 min restantes)");
    exact.update_balance(10'000);
    exact.update_balance(9'800);  // a second drop while active does not trip again
    EXPECT_EQ(exact_events.size(), 1u);
    clock.advance(10min + 30s);
    EXPECT_TRUE(exact.can_trade().allowed);
    EXPECT_FALSE(exact.get_status().circuit_breaker_active);
    EXPECT_EQ(exact.get_status().circuit_breaker_until, std::nullopt);
}

TEST_F(RiskProtection, TheBreakerClearsOnlyWhenAskedAfterThePause) {
    risk.initialize_day(500);  // daily limit -10 %: the drops below stay above it
    risk.update_balance(485);
    ASSERT_EQ(events.size(), 1u);
    clock.advance(31min);
    risk.update_balance(470);  // the pause is over, but nobody asked yet: still active
    EXPECT_EQ(events.size(), 1u);
    EXPECT_TRUE(risk.can_trade().allowed);
    risk.update_balance(455);
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].type, "CIRCUIT_BREAKER");
}

TEST_F(RiskProtection, TheDailyLimitStopsTradingForTheDayAndIsReportedOnce) {
    risk.initialize_day(1'000);
    risk.update_balance(990);
    risk.update_balance(980);
    risk.update_balance(970);
    risk.update_balance(960);
    risk.update_balance(950);
    risk.update_balance(940);
    risk.update_balance(930);
    ASSERT_TRUE(events.empty());
    const RiskDecision decision = risk.update_balance(920);  // exactly -8.0 %
    EXPECT_FALSE(decision.allowed);
    EXPECT_EQ(decision.reason, "Drawdown diario alcanzado (-8.00%)");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, "DRAWDOWN_LIMIT");
    EXPECT_EQ(events[0].details,
              (nlohmann::ordered_json{{"daily_pnl_pct", -8.0},
                                      {"daily_pnl_usd", -80.0},
                                      {"drawdown_limit", -8.0},
                                      {"balance", 920.0},
                                      {"reason", "Limite diario -8.0% alcanzado"}}));
    risk.update_balance(915);
    risk.update_balance(930);
    EXPECT_EQ(events.size(), 1u);
    clock.advance(5h);
    EXPECT_FALSE(risk.can_trade().allowed) << "the stop holds for the rest of the day";
}

TEST_F(RiskProtection, BothStopsAtOnceReportTheBreakerFirst) {
    risk.initialize_day(1'000);
    risk.update_balance(900);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, "CIRCUIT_BREAKER");
    EXPECT_EQ(events[1].type, "DRAWDOWN_LIMIT");
    EXPECT_EQ(risk.can_trade().reason, "Circuit breaker activo (30 min restantes)");
    clock.advance(30min);
    EXPECT_EQ(risk.can_trade().reason, "Drawdown diario alcanzado (-10.00%)");
}

TEST_F(RiskProtection, ExposureCapAgainstTheDaysStartBalance) {
    risk.initialize_day(10'000);
    risk.update_balance(12'000);  // the cap stays on the start balance
    EXPECT_TRUE(risk.check_exposure_limit(5'000, 2'500, "AAPL").allowed) << "exactly 75 % is allowed";
    const RiskDecision refused = risk.check_exposure_limit(5'000, 2'501, "AAPL");
    EXPECT_FALSE(refused.allowed);
    EXPECT_EQ(refused.reason, "Exposicion maxima alcanzada (75.0% > 75.0%)");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, "MAX_EXPOSURE");
    const auto& details = events[0].details;
    EXPECT_NEAR(details["exposure_pct"].get<double>(), 75.01, 1e-9);
    EXPECT_EQ(details["max_exposure_pct"], 75.0);
    EXPECT_EQ(details["current_exposure"], 5'000.0);
    EXPECT_EQ(details["new_position_value"], 2'501.0);
    EXPECT_EQ(details["balance"], 10'000.0);
    EXPECT_EQ(details["symbol"], "AAPL");
    EXPECT_EQ(details["action_blocked"], "BUY");
    EXPECT_EQ(details["reason"], refused.reason);

    EXPECT_EQ(risk.check_exposure_limit(9'000, 1'000).reason, "Exposicion maxima alcanzada (100.0% > 75.0%)");
    ASSERT_EQ(events.size(), 2u) << "every refusal raises its event";
    EXPECT_TRUE(events[1].details["symbol"].is_null());
    EXPECT_EQ(risk.get_status().trades_blocked_today, 2);
}

TEST_F(RiskProtection, WithoutAStartBalanceNothingIsCapped) {
    EXPECT_TRUE(risk.check_exposure_limit(1e9, 1e9).allowed);
    risk.initialize_day(0);
    EXPECT_TRUE(risk.check_exposure_limit(1e9, 1e9).allowed);
    EXPECT_TRUE(risk.update_balance(50).allowed);
    EXPECT_DOUBLE_EQ(risk.get_status().daily_pnl_pct, 0.0);
    EXPECT_TRUE(events.empty());
}

TEST_F(RiskProtection, ASecondStartOnTheSameDateOnlyUpdatesTheBalance) {
    risk.initialize_day(1'000);
    risk.update_balance(900);
    risk.initialize_day(950);
    const RiskStatus status = risk.get_status();
    EXPECT_DOUBLE_EQ(status.daily_start_balance, 1'000);
    EXPECT_DOUBLE_EQ(status.current_balance, 950);
    EXPECT_DOUBLE_EQ(status.daily_pnl_pct, -5.0);
    EXPECT_TRUE(status.drawdown_limit_hit);
    EXPECT_TRUE(status.circuit_breaker_active);
    EXPECT_EQ(events.size(), 2u);

    clock.advance(24h);  // the next local date starts a new day
    risk.initialize_day(950);
    const RiskStatus next = risk.get_status();
    EXPECT_DOUBLE_EQ(next.daily_start_balance, 950);
    EXPECT_FALSE(next.drawdown_limit_hit);
    EXPECT_FALSE(next.circuit_breaker_active);
    EXPECT_EQ(next.trades_blocked_today, 0);
    EXPECT_TRUE(next.can_trade);
}

TEST_F(RiskProtection, TheDayIsTheNewYorkDateWhateverTheMachinesZone) {
    // 23:30 in New York is already the next date in UTC and east of it.
    const auto at_et = [](year_month_day date, hours h, minutes m) {
        return platform::new_york_moment(platform::LocalTime{local_days{date} + h + m});
    };
    clock.set_wall(at_et(year{2026} / 3 / 10, 23h, 30min));
    risk.initialize_day(1'000);
    EXPECT_EQ(risk.get_status().trading_date, year_month_day{year{2026} / 3 / 10});
    risk.update_balance(900);  // -10 %: beyond the day's limit of this balance
    ASSERT_TRUE(risk.get_status().drawdown_limit_hit);

    clock.set_wall(at_et(year{2026} / 3 / 10, 23h, 59min));
    risk.initialize_day(900);
    EXPECT_TRUE(risk.get_status().drawdown_limit_hit) << "still the same trading day";

    clock.set_wall(at_et(year{2026} / 3 / 11, 0h, 0min));
    risk.initialize_day(900);
    EXPECT_EQ(risk.get_status().trading_date, year_month_day{year{2026} / 3 / 11});
    EXPECT_FALSE(risk.get_status().drawdown_limit_hit);
    EXPECT_DOUBLE_EQ(risk.get_status().daily_start_balance, 900);
}

TEST_F(RiskProtection, RefusedOpeningsAreCounted) {
    risk.initialize_day(1'000);
    EXPECT_TRUE(risk.can_open_position(1e9).allowed) << "the value itself is not examined";
    risk.update_balance(900);
    EXPECT_FALSE(risk.can_open_position(10).allowed);
    EXPECT_FALSE(risk.can_open_position(10).allowed);
    EXPECT_EQ(risk.get_status().trades_blocked_today, 2);
}

TEST_F(RiskProtection, StatusRecordAndAThrowingCallback) {
    risk.set_event_callback([](const std::string&, const nlohmann::ordered_json&) { throw std::runtime_error("down"); });
    risk.initialize_day(10'000);
    EXPECT_FALSE(risk.update_balance(9'000).allowed);
    const nlohmann::ordered_json status = risk.get_status().to_json();
    std::vector<std::string> keys;
    for (const auto& item : status.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"trading_date", "daily_start_balance", "current_balance", "daily_pnl",
                                              "daily_pnl_pct", "max_daily_drawdown_pct", "drawdown_limit_hit",
                                              "circuit_breaker_active", "circuit_breaker_until",
                                              "trades_blocked_today", "can_trade"}));
    EXPECT_EQ(status["trading_date"], platform::date_text(platform::local_date(platform::machine_local(clock.now_utc()))));
    EXPECT_EQ(status["circuit_breaker_until"], local_iso_time(clock.now_utc() + 30min));
    EXPECT_EQ(status["can_trade"], false);
}

TEST(RiskLocalTime, IsoTextInTheMachinesZone) {
    const char* saved = std::getenv("TZ");
    const std::string previous = saved ? saved : "";
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    const platform::WallTime moment{sys_days{year{2026} / 3 / 10} + 15h + 4min + 5s};
    EXPECT_EQ(local_iso_time(moment), "2026-03-11T00:04:05");
    EXPECT_EQ(local_iso_time(moment + 1500us), "2026-03-11T00:04:05.001500");
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace tandrel::safety
