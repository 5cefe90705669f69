#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace tandrel::platform {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

WallTime utc(year_month_day date, seconds since_midnight) { return WallTime{sys_days{date} + since_midnight}; }

TEST(SimulatedTimeSetting, IsoTimesWithOffset) {
    const auto day = year{2026} / 12 / 18;
    EXPECT_EQ(parse_iso8601_with_offset("2026-12-18T15:55:00-05:00"), utc(day, 20h + 55min));
    EXPECT_EQ(parse_iso8601_with_offset("2026-12-18T20:55:00Z"), utc(day, 20h + 55min));
    EXPECT_EQ(parse_iso8601_with_offset("2026-12-18T20:55:00+00:00"), utc(day, 20h + 55min));
    EXPECT_EQ(parse_iso8601_with_offset("2026-12-19T02:25:00+0530"), utc(day, 20h + 55min));
    EXPECT_EQ(parse_iso8601_with_offset("2026-12-18 15:55:00.25-05:00"), utc(day, 20h + 55min) + 250ms);
    for (const char* bad : {"", "2026-12-18T15:55:00", "2026-12-18", "2026-13-18T15:55:00Z", "2026-02-30T10:00:00Z",
                            "2026-12-18T24:00:00Z", "2026-12-18T15:55:00-05:00x", "tomorrow", "2026-12-18T15:55-05:00",
                            "2026-12-18T15:55:00.-05:00", "2026-12-18T15:55:00+25:00"}) {
        EXPECT_EQ(parse_iso8601_with_offset(bad), std::nullopt) << bad;
    }
}

TEST(SimulatedTimeSetting, BadValuesAreLeftOutWithTheirReason) {
    std::vector<std::string> errors;
    EXPECT_EQ(read_simulated_time(nullptr, nullptr, errors), std::nullopt);
    EXPECT_EQ(read_simulated_time("", "", errors), std::nullopt);
    EXPECT_TRUE(errors.empty());

    const auto good = read_simulated_time("2026-12-18T15:55:00-05:00", "60", errors);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->start, utc(year{2026} / 12 / 18, 20h + 55min));
    EXPECT_DOUBLE_EQ(good->speed, 60.0);
    EXPECT_TRUE(errors.empty());
    EXPECT_DOUBLE_EQ(read_simulated_time("2026-12-18T15:55:00-05:00", nullptr, errors)->speed, 1.0);

    EXPECT_EQ(read_simulated_time("2026-12-18 15:55", "60", errors), std::nullopt);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("TANDREL_SIM_CLOCK=2026-12-18 15:55 ignored"), std::string::npos) << errors[0];

    for (const char* bad_speed : {"0", "-2", "fast", "inf", "nan", "1e9", "2x"}) {
        errors.clear();
        const auto simulated = read_simulated_time("2026-12-18T15:55:00-05:00", bad_speed, errors);
        ASSERT_TRUE(simulated) << bad_speed;
        EXPECT_DOUBLE_EQ(simulated->speed, 1.0) << bad_speed;
        ASSERT_EQ(errors.size(), 1u) << bad_speed;
        EXPECT_NE(errors[0].find("TANDREL_SIM_CLOCK_SPEED="), std::string::npos) << errors[0];
    }
    errors.clear();
    EXPECT_EQ(read_simulated_time(nullptr, "10", errors), std::nullopt);
    EXPECT_EQ(errors.size(), 1u) << "a speed without a start is reported";
}

TEST(SimulatedRealClock, StartsAtTheChosenTimeAndRunsAtItsSpeed) {
    const WallTime start = utc(year{2026} / 12 / 18, 20h + 55min);
    RealClock clock(SimulatedTime{start, 1000.0});
    EXPECT_GE(clock.now_utc(), start);
    EXPECT_LT(clock.now_utc(), start + 30s);
    const SteadyTime steady0 = clock.now_steady();
    const auto real0 = steady_clock::now();
    EXPECT_TRUE(clock.sleep_for(20s));  // 20 ms of real time
    const auto real_elapsed = steady_clock::now() - real0;
    EXPECT_GE(real_elapsed, 19ms);
    EXPECT_LT(real_elapsed, 5s);
    EXPECT_GE(clock.now_utc(), start + 20s);
    EXPECT_GE(clock.now_steady() - steady0, 20s);

    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    const WallTime before = clock.now_utc();
    EXPECT_FALSE(clock.wait_for(cv, lock, 10s, [] { return false; }));
    EXPECT_GE(clock.now_utc() - before, 10s);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(clock.sleep_for(1h, stop.get_token()));
    EXPECT_TRUE(clock.simulated());
}

TEST(SimulatedRealClock, WithoutASimulationItIsTheSystemClock) {
    RealClock clock(std::nullopt);
    EXPECT_FALSE(clock.simulated());
    EXPECT_LT(abs(clock.now_utc() - system_clock::now()), 5s);
}

// The process-wide clock reads the environment once, at its first use: each case runs in a
// fresh process of its own.
class ProcessClock : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ProcessClock, FollowsTheEnvironmentsSimulatedTime) {
    EXPECT_EXIT(
        {
            setenv("TANDREL_SIM_CLOCK", "2026-12-18T15:55:00-05:00", 1);
            setenv("TANDREL_SIM_CLOCK_SPEED", "30", 1);
            const bool ok = simulated_clock_in_force() && simulated_clock()->speed == 30.0 &&
                            clock().now_utc() >= utc(year{2026} / 12 / 18, 20h + 55min) &&
                            clock().now_utc() < utc(year{2026} / 12 / 18, 21h);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ProcessClock, IgnoresABadStartWithAClearErrorLine) {
    EXPECT_EXIT(
        {
            setenv("TANDREL_SIM_CLOCK", "next friday", 1);
            unsetenv("TANDREL_SIM_CLOCK_SPEED");
            const bool ok = !simulated_clock_in_force() && abs(clock().now_utc() - system_clock::now()) < 5s;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "ERROR: TANDREL_SIM_CLOCK=next friday ignored");
}

TEST_F(ProcessClock, RunsOnRealTimeWithoutTheSetting) {
    EXPECT_EXIT(
        {
            unsetenv("TANDREL_SIM_CLOCK");
            unsetenv("TANDREL_SIM_CLOCK_SPEED");
            std::exit(simulated_clock_in_force() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tandrel::platform
