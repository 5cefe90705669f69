#include "safety/market_close_manager.h"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recording_broker.h"
#include "safety/market_close_component.h"
#include "step_clock.h"

namespace tandrel::safety {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using testing::EmergencyBroker;
using testing::new_york_now;
using testing::RecordingBroker;
using testing::StepClock;

year_month_day d(int y, unsigned m, unsigned day) { return year{y} / month{m} / std::chrono::day{day}; }

platform::WallTime at_et(year_month_day date, hours h, minutes m = 0min, seconds s = 0s) {
    return platform::new_york_moment(platform::LocalTime{local_days{date} + h + m + s});
}

// What the monitor's callbacks saw, each with the New York time it came at.
class Recorder {
public:
    MarketCloseCallbacks callbacks() {
        MarketCloseCallbacks c;
        c.on_liquidation_start = [this](const std::string& phase) { add("start " + phase); };
        c.on_liquidation_complete = [this](const LiquidationResult& r) {
            std::lock_guard lock(mutex_);
            results_.push_back(r);
        };
        c.on_error = [this](const std::string& e) { add("error " + e); };
        c.on_new_trading_day = [this](const std::string& date) -> std::optional<std::string> {
            add("day " + date);
            return std::nullopt;
        };
        c.on_market_closed = [this] { add("summary"); };
        return c;
    }
    void add(const std::string& event) {
        std::lock_guard lock(mutex_);
        events_.push_back(event + " @ " + new_york_now());
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<LiquidationResult> results() const {
        std::lock_guard lock(mutex_);
        return results_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<LiquidationResult> results_;
};

// The machine's own zone for the duration of a test.
class MachineZone {
public:
    explicit MachineZone(const std::string& zone) {
        const char* saved = std::getenv("TZ");
        had_ = saved != nullptr;
        if (saved) saved_ = saved;
        setenv("TZ", zone.c_str(), 1);
        tzset();
    }
    ~MachineZone() {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string saved_;
};

// One trading day, the UTC time of its first wave (taken from the published offsets, not from
// the code under test) and the machine zone it runs in.
struct WaveDay {
    year_month_day date;
    const char* first_wave_utc;  // "HH:MM:SS"
    const char* zone;
};

std::string utc_text(platform::WallTime t) {
    const auto since_midnight = t - floor<days>(t);
    const hh_mm_ss<seconds> hms{floor<seconds>(since_midnight)};
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
    return buffer;
}

class WaveTimes : public ::testing::TestWithParam<WaveDay> {};

TEST_P(WaveTimes, BothWavesAndTheSummaryAtTheirNewYorkTimes) {
    const WaveDay& day = GetParam();
    MachineZone zone(day.zone);
    StepClock clock(at_et(day.date, 15h, 50min));
    platform::ScopedClock installed(clock);
    RecordingBroker broker;
    broker.hold("AAPL", 10);
    Recorder recorder;
    MarketCloseManager manager(broker, recorder.callbacks());

    manager.start();
    ASSERT_TRUE(clock.run_until(at_et(day.date, 16h, 10min)));
    const std::string date = platform::date_text(day.date);
    EXPECT_EQ(recorder.events(), (std::vector<std::string>{
                                     "day " + date + " @ " + date + " 15:50:00",
                                     "start first @ " + date + " 15:57:30",
                                     "start second @ " + date + " 15:59:30",
                                     "summary @ " + date + " 16:02:00",
                                 }));
    EXPECT_EQ(utc_text(at_et(day.date, 15h, 57min, 30s)), day.first_wave_utc);
    // The first wave closed the position (after the simple method's one-second pause).
    EXPECT_EQ(broker.calls(), (std::vector<std::string>{"close AAPL " + date + " 15:57:31"}));
    EXPECT_LE(clock.longest_sleep(), MarketCloseManager::CHECK_INTERVAL);
    EXPECT_LT(clock.sleeps(), 140) << "20 minutes at one wake-up per 10 s at most, plus the events";
    manager.stop();
    EXPECT_FALSE(manager.is_running());
}

INSTANTIATE_TEST_SUITE_P(
    ClockChangesAndZones, WaveTimes,
    ::testing::Values(
        WaveDay{d(2026, 1, 20), "20:57:30", "America/New_York"},  // a winter Tuesday (EST)
        WaveDay{d(2026, 1, 20), "20:57:30", "Europe/Madrid"},
        WaveDay{d(2026, 1, 20), "20:57:30", "Asia/Tokyo"},
        WaveDay{d(2026, 1, 20), "20:57:30", "UTC"},
        WaveDay{d(2026, 3, 6), "20:57:30", "Europe/Madrid"},  // the Friday before New York's change
        WaveDay{d(2026, 3, 9), "19:57:30", "Europe/Madrid"},  // the Monday after it (EDT)
        WaveDay{d(2026, 3, 9), "19:57:30", "Asia/Tokyo"},
        WaveDay{d(2026, 3, 9), "19:57:30", "UTC"},
        WaveDay{d(2026, 3, 30), "19:57:30", "Europe/Madrid"},  // the Monday after Madrid's change
        WaveDay{d(2026, 10, 26), "19:57:30", "Europe/Madrid"},  // Madrid back on winter time, New York not
        WaveDay{d(2026, 10, 30), "19:57:30", "Asia/Tokyo"},     // the Friday before New York's change
        WaveDay{d(2026, 11, 2), "20:57:30", "Europe/Madrid"},   // the Monday after it (EST)
        WaveDay{d(2026, 11, 2), "20:57:30", "UTC"}),
    [](const auto& info) {
        std::string name = platform::date_text(info.param.date) + "_" + info.param.zone;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST(MarketCloseMonitor, AWeekendAcrossTheSpringChangeFiresOnlyOnTheMonday) {
    MachineZone zone("Europe/Madrid");
    StepClock clock(at_et(d(2026, 3, 7), 0h));  // Saturday midnight
    platform::ScopedClock installed(clock);
    RecordingBroker broker;
    Recorder recorder;
    MarketCloseManager manager(broker, recorder.callbacks());
    manager.start();
    ASSERT_TRUE(clock.run_until(at_et(d(2026, 3, 10), 0h, 0min, 1s)));
    EXPECT_EQ(recorder.events(), (std::vector<std::string>{
                                     "day 2026-03-07 @ 2026-03-07 00:00:00",
                                     "day 2026-03-08 @ 2026-03-08 00:00:00",
                                     "day 2026-03-09 @ 2026-03-09 00:00:00",
                                     "start first @ 2026-03-09 15:57:30",
                                     "start second @ 2026-03-09 15:59:30",
                                     "summary @ 2026-03-09 16:02:00",
                                     "day 2026-03-10 @ 2026-03-10 00:00:00",
                                 }));
    manager.stop();
}

TEST(MarketCloseMonitor, AWeekdayHolidayRunsAsATradingDayAndAnEarlyCloseLiquidatesBeforeOnePm) {
    StepClock clock(at_et(d(2026, 11, 26), 0h));  // Thanksgiving, then the early close
    platform::ScopedClock installed(clock);
    RecordingBroker broker;
    Recorder recorder;
    MarketCloseManager manager(broker, recorder.callbacks());
    manager.start();

    ASSERT_TRUE(clock.run_until(at_et(d(2026, 11, 27), 12h, 57min, 29s)));
    EXPECT_FALSE(manager.openings_blocked());
    ASSERT_TRUE(clock.run_until(at_et(d(2026, 11, 27), 12h, 58min)));
    EXPECT_TRUE(manager.openings_blocked());
    ASSERT_TRUE(clock.run_until(at_et(d(2026, 11, 28), 0h, 0min, 1s)));
    EXPECT_EQ(recorder.events(), (std::vector<std::string>{
                                     "day 2026-11-26 @ 2026-11-26 00:00:00",
                                     "start first @ 2026-11-26 15:57:30",
                                     "start second @ 2026-11-26 15:59:30",
                                     "summary @ 2026-11-26 16:02:00",
                                     "day 2026-11-27 @ 2026-11-27 00:00:00",
                                     "start first @ 2026-11-27 12:57:30",
                                     "start second @ 2026-11-27 12:59:30",
                                     "summary @ 2026-11-27 13:02:00",
                                     "day 2026-11-28 @ 2026-11-28 00:00:00",
                                 }));
    manager.stop();
}

TEST(MarketCloseMonitor, TheWeekdayScheduleIgnoresHolidaysAndEarlyCloses) {
    StepClock clock(at_et(d(2026, 11, 26), 15h));
    platform::ScopedClock installed(clock);
    RecordingBroker broker;
    Recorder recorder;
    MarketCloseManager manager(broker, recorder.callbacks(), std::make_shared<WeekdaySchedule>());
    manager.start();
    ASSERT_TRUE(clock.run_until(at_et(d(2026, 11, 27), 16h, 5min)));
    EXPECT_EQ(recorder.events(), (std::vector<std::string>{
                                     "day 2026-11-26 @ 2026-11-26 15:00:00",
                                     "start first @ 2026-11-26 15:57:30",
                                     "start second @ 2026-11-26 15:59:30",
                                     "summary @ 2026-11-26 16:02:00",
                                     "day 2026-11-27 @ 2026-11-27 00:00:00",
                                     "start first @ 2026-11-27 15:57:30",
                                     "start second @ 2026-11-27 15:59:30",
                                     "summary @ 2026-11-27 16:02:00",
                                 }));
    manager.stop();
}

TEST(MarketCloseMonitor, TheSecondWaveCatchesWhatTheFirstLeft) {
    StepClock clock(at_et(d(2026, 12, 18), 15h, 55min));
    platform::ScopedClock installed(clock);
    RecordingBroker broker;
    broker.hold("AAPL", 10);
    broker.hold("MSFT", -4);
    broker.add_order("77");
    broker.refuse_first_close("MSFT");
    Recorder recorder;
    MarketCloseManager manager(broker, recorder.callbacks());
    manager.start();
    ASSERT_TRUE(clock.run_until(at_et(d(2026, 12, 18), 16h, 1min)));

    EXPECT_EQ(broker.calls(), (std::vector<std::string>{
                                  "cancel 77 2026-12-18 15:57:30",
                                  "close AAPL 2026-12-18 15:57:31",
                                  "close MSFT 2026-12-18 15:57:31",
                                  "close MSFT 2026-12-18 15:59:31",
                              }));
    EXPECT_TRUE(broker.positions().empty());
    const auto results = recorder.results();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].phase, "first");
    EXPECT_EQ(results[0].positions_closed, 1);
    EXPECT_EQ(results[0].orders_cancelled, 1);
    EXPECT_DOUBLE_EQ(results[0].total_value, 1000.0);
    EXPECT_EQ(results[0].method, "simple");
    EXPECT_TRUE(results[0].success) << "the simple method succeeds once it has run";
    EXPECT_EQ(results[1].phase, "second");
    EXPECT_EQ(results[1].positions_closed, 1);
    EXPECT_DOUBLE_EQ(results[1].total_value, 400.0);

    const MarketCloseStatus status = manager.get_status();
    EXPECT_TRUE(status.first_liquidation_done);
    EXPECT_TRUE(status.second_liquidation_done);
    EXPECT_EQ(status.total_liquidations, 2);
    EXPECT_EQ(status.market_status, CloseWindowStatus::CLOSED);
    EXPECT_EQ(status.market_time, "16:01:00");
    EXPECT_EQ(status.time_to_close_minutes, 0.0);
    EXPECT_FALSE(status.has_multi_client);
    EXPECT_EQ(status.to_json()["last_result"],
              (nlohmann::ordered_json{{"phase", "second"},
                                      {"success", true},
                                      {"positions_closed", 1},
                                      {"orders_cancelled", 0},
                                      {"method", "simple"}}));
    manager.stop();
}

TEST(MarketCloseMonitor, TheAdaptersEmergencyLiquidationRunsInBothWaves) {
    StepClock clock(at_et(d(2026, 12, 18), 15h, 55min));
    platform::ScopedClock installed(clock);
    EmergencyBroker broker;
    broker.hold("AAPL", 10);
    Recorder recorder;
    MarketCloseManager manager(broker, recorder.callbacks());
    EXPECT_TRUE(manager.get_status().has_multi_client);
    manager.start();
    ASSERT_TRUE(clock.run_until(at_et(d(2026, 12, 18), 16h, 1min)));
    EXPECT_EQ(broker.calls(), (std::vector<std::string>{"emergency 2026-12-18 15:57:30",
                                                        "emergency 2026-12-18 15:59:30"}));
    const auto results = recorder.results();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].method, "multi_client");
    EXPECT_EQ(results[0].positions_closed, 1);
    EXPECT_EQ(results[0].orders_cancelled, 2);
    EXPECT_EQ(results[1].positions_closed, 0);
    manager.stop();
}

TEST(MarketCloseMonitor, AWindowEnteredLateStillFires) {
    struct Case {
        seconds start_after_15h;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {58min, {"day 2026-12-16 @ 2026-12-16 15:58:00", "start first @ 2026-12-16 15:58:00",
                 "start second @ 2026-12-16 15:59:30", "summary @ 2026-12-16 16:02:00"}},
        {59min + 45s, {"day 2026-12-16 @ 2026-12-16 15:59:45", "start second @ 2026-12-16 15:59:45",
                       "summary @ 2026-12-16 16:02:00"}},
        {5h, {"day 2026-12-16 @ 2026-12-16 20:00:00", "summary @ 2026-12-16 20:00:00"}},
    };
    for (const auto& c : cases) {
        StepClock clock(at_et(d(2026, 12, 16), 15h) + c.start_after_15h);
        platform::ScopedClock installed(clock);
        RecordingBroker broker;
        Recorder recorder;
        MarketCloseManager manager(broker, recorder.callbacks());
        manager.start();
        ASSERT_TRUE(clock.run_until(at_et(d(2026, 12, 16), 23h)));
        EXPECT_EQ(recorder.events(), c.events);
        manager.stop();
    }
}

TEST(MarketCloseMonitor, AFailingStartCallbackRetriesTheWaveAtTheNextCycle) {
    StepClock clock(at_et(d(2026, 12, 16), 15h, 57min));
    platform::ScopedClock installed(clock);
    RecordingBroker broker;
    Recorder recorder;
    MarketCloseCallbacks callbacks = recorder.callbacks();
    int failures_left = 1;
    callbacks.on_liquidation_start = [&](const std::string& phase) {
        recorder.add("start " + phase);
        if (failures_left-- > 0) throw std::runtime_error("busy");
    };
    MarketCloseManager manager(broker, callbacks);
    manager.start();
    ASSERT_TRUE(clock.run_until(at_et(d(2026, 12, 16), 15h, 58min)));
    EXPECT_EQ(recorder.events(), (std::vector<std::string>{
                                     "day 2026-12-16 @ 2026-12-16 15:57:00",
                                     "start first @ 2026-12-16 15:57:30",
                                     "error busy @ 2026-12-16 15:57:30",
                                     "start first @ 2026-12-16 15:57:40",
                                 }));
    EXPECT_EQ(recorder.results().size(), 1u);
    manager.stop();
}

TEST(MarketCloseMonitor, CallbackFailuresNeverStopTheMonitor) {
    StepClock clock(at_et(d(2026, 12, 16), 15h, 55min));
    platform::ScopedClock installed(clock);
    RecordingBroker broker;
    Recorder recorder;
    MarketCloseCallbacks callbacks = recorder.callbacks();
    callbacks.on_new_trading_day = [&](const std::string& date) -> std::optional<std::string> {
        recorder.add("day " + date);
        throw std::runtime_error("server down");
    };
    callbacks.on_market_closed = [&] {
        recorder.add("summary");
        throw std::runtime_error("server down");
    };
    callbacks.on_liquidation_complete = [&](const LiquidationResult&) { throw std::runtime_error("late"); };
    MarketCloseManager manager(broker, callbacks);
    manager.start();
    ASSERT_TRUE(clock.run_until(at_et(d(2026, 12, 17), 0h, 0min, 1s)));
    EXPECT_EQ(recorder.events(), (std::vector<std::string>{
                                     "day 2026-12-16 @ 2026-12-16 15:55:00",
                                     "start first @ 2026-12-16 15:57:30",
                                     "error late @ 2026-12-16 15:57:31",
                                     "start second @ 2026-12-16 15:59:30",
                                     "error late @ 2026-12-16 15:59:31",
                                     "summary @ 2026-12-16 16:02:00",
                                     "day 2026-12-17 @ 2026-12-17 00:00:00",
                                 }));
    manager.stop();
}

TEST(MarketCloseManagerLiquidation, ADisconnectedBrokerThatCannotReconnect) {
    StepClock clock(at_et(d(2026, 12, 16), 11h));
    clock.allow_until(at_et(d(2026, 12, 17), 0h));
    platform::ScopedClock installed(clock);
    RecordingBroker broker;
    broker.hold("AAPL", 3);
    broker.lose_connection(/*can_reconnect=*/false);
    MarketCloseManager manager(broker);

    const LiquidationResult result = manager.force_liquidation();
    EXPECT_EQ(result.phase, "manual");
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.positions_closed, 0);
    EXPECT_EQ(result.errors, (std::vector<std::string>{"Broker desconectado, reconexión fallida"}));
    // 3 s after the reconnection, 1 s between cancel and close, two 2-second retries of the
    // positions read.
    EXPECT_EQ(clock.now_utc() - at_et(d(2026, 12, 16), 11h), 8s);
    EXPECT_EQ(broker.calls(), (std::vector<std::string>{"connect 2026-12-16 11:00:00",
                                                        "connect 2026-12-16 11:00:04",
                                                        "connect 2026-12-16 11:00:06"}));
    EXPECT_EQ(broker.positions().size(), 1u);
    EXPECT_EQ(manager.get_status().total_liquidations, 1);
    EXPECT_FALSE(manager.get_status().first_liquidation_done) << "a manual liquidation sets no day flag";
}

TEST(MarketCloseManagerLiquidation, UnreadablePositionsAfterAReconnection) {
    StepClock clock(at_et(d(2026, 12, 16), 11h));
    clock.allow_until(at_et(d(2026, 12, 17), 0h));
    platform::ScopedClock installed(clock);
    RecordingBroker broker;
    broker.hold("AAPL", 3);
    broker.lose_connection(/*can_reconnect=*/true);
    broker.set_positions_readable(false);
    MarketCloseManager manager(broker);
    const LiquidationResult result = manager.force_liquidation();
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(result.positions_closed, 0);
    EXPECT_EQ(clock.now_utc() - at_et(d(2026, 12, 16), 11h), 8s);
}

TEST(CloseWindow, StatusAroundTheClose) {
    const auto close = std::optional<minutes>(16h);
    auto at = [](int h, int m, int s) {
        return platform::LocalTime{local_days{d(2026, 12, 16)} + hours(h) + minutes(m) + seconds(s)};
    };
    EXPECT_EQ(close_window_status(at(9, 29, 59), close), CloseWindowStatus::PRE_MARKET);
    EXPECT_EQ(close_window_status(at(9, 30, 0), close), CloseWindowStatus::OPEN);
    EXPECT_EQ(close_window_status(at(15, 57, 29), close), CloseWindowStatus::OPEN);
    EXPECT_EQ(close_window_status(at(15, 57, 30), close), CloseWindowStatus::CLOSING_SOON);
    EXPECT_EQ(close_window_status(at(15, 59, 29), close), CloseWindowStatus::CLOSING_SOON);
    EXPECT_EQ(close_window_status(at(15, 59, 30), close), CloseWindowStatus::CLOSING_IMMINENT);
    EXPECT_EQ(close_window_status(at(16, 0, 0), close), CloseWindowStatus::CLOSED);
    EXPECT_EQ(close_window_status(at(12, 0, 0), std::nullopt), CloseWindowStatus::CLOSED);
    EXPECT_EQ(close_window_status(platform::LocalTime{local_days{d(2026, 12, 19)} + 12h}, close),
              CloseWindowStatus::WEEKEND);
    EXPECT_EQ(to_text(CloseWindowStatus::CLOSING_IMMINENT), "closing_imminent");
}

TEST(CloseWindow, OpeningsAreRefusedFromTheFirstWaveToTheClose) {
    const CalendarSchedule schedule(shared_market_calendar());
    const year_month_day day = d(2026, 3, 9);
    EXPECT_FALSE(openings_blocked(at_et(day, 15h, 57min, 30s) - 1ms, schedule));
    EXPECT_TRUE(openings_blocked(at_et(day, 15h, 57min, 30s), schedule));
    EXPECT_TRUE(openings_blocked(at_et(day, 15h, 59min, 59s), schedule));
    EXPECT_FALSE(openings_blocked(at_et(day, 16h), schedule));
    EXPECT_FALSE(openings_blocked(at_et(day, 10h), schedule));
    EXPECT_TRUE(openings_blocked(at_et(d(2026, 12, 24), 12h, 58min), schedule));  // early close
    EXPECT_FALSE(openings_blocked(at_et(d(2026, 12, 24), 15h, 58min), schedule));
    EXPECT_FALSE(openings_blocked(at_et(d(2026, 12, 25), 15h, 58min), schedule));  // holiday
    EXPECT_FALSE(openings_blocked(at_et(d(2026, 12, 19), 15h, 58min), schedule));  // Saturday
    EXPECT_TRUE(openings_blocked(at_et(d(2026, 12, 25), 15h, 58min), WeekdaySchedule{}));
}

TEST(MarketCloseManagerLifecycle, StartTwiceAndStopTwice) {
    StepClock clock(at_et(d(2026, 12, 16), 10h));
    platform::ScopedClock installed(clock);
    RecordingBroker broker;
    MarketCloseManager manager(broker);
    EXPECT_TRUE(manager.is_market_open());
    manager.start();
    manager.start();
    EXPECT_TRUE(manager.is_running());
    ASSERT_TRUE(clock.run_until(at_et(d(2026, 12, 16), 10h, 1min)));
    const MarketCloseStatus status = manager.get_status();
    EXPECT_EQ(status.market_status, CloseWindowStatus::OPEN);
    EXPECT_EQ(status.time_to_close_minutes, 359.0);
    EXPECT_EQ(status.market_time, "10:01:00");
    EXPECT_TRUE(status.to_json()["last_result"].is_null());
    manager.stop();
    manager.stop();
    EXPECT_FALSE(manager.is_running());
}

TEST(MarketCloseComponent, TheShellsPortRunsTheWavesWithItsCallbacks) {
    StepClock clock(at_et(d(2026, 12, 18), 15h, 57min));
    platform::ScopedClock installed(clock);
    RecordingBroker broker;
    broker.hold("AAPL", 10);
    broker.refuse_first_close("AAPL");
    Recorder recorder;
    std::mutex mutex;
    std::vector<model::LiquidationSummary> summaries;
    model::MarketCloseCallbacks shell;
    shell.on_liquidation_start = [&](const std::string& phase) { recorder.add("start " + phase); };
    shell.on_liquidation_complete = [&](const model::LiquidationSummary& summary) {
        std::lock_guard lock(mutex);
        summaries.push_back(summary);
    };
    shell.on_new_trading_day = [&](const std::string& date) -> std::optional<std::string> {
        recorder.add("day " + date);
        return std::nullopt;
    };
    shell.on_market_closed = [&] { recorder.add("summary"); };
    const std::unique_ptr<model::MarketClosePort> port = make_market_close_component(broker, shell);
    port->start();
    ASSERT_TRUE(clock.run_until(at_et(d(2026, 12, 18), 16h, 5min)));
    EXPECT_EQ(recorder.events(), (std::vector<std::string>{
                                     "day 2026-12-18 @ 2026-12-18 15:57:00",
                                     "start first @ 2026-12-18 15:57:30",
                                     "start second @ 2026-12-18 15:59:30",
                                     "summary @ 2026-12-18 16:02:00",
                                 }));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(summaries.size(), 2u);
        EXPECT_EQ(summaries[0].positions_closed, 0);
        EXPECT_EQ(summaries[1].positions_closed, 1);
    }
    port->stop();
}

}  // namespace
}  // namespace tandrel::safety
