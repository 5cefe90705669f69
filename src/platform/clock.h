#pragma once
// The one source of time. Every wall-clock read and every timed wait goes through a Clock so
// tests can fast-forward with ManualClock instead of sleeping.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::platform {

using Duration = std::chrono::nanoseconds;
using WallTime = std::chrono::system_clock::time_point;
using SteadyTime = std::chrono::steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;

    virtual WallTime now_utc() const = 0;
    virtual SteadyTime now_steady() const = 0;

    // Sleeps for d. Returns false when the stop token was requested (early or already).
    virtual bool sleep_for(Duration d, std::stop_token stop = {}) = 0;

    // Waits on cv until pred() holds, the time d has passed on this clock, or stop is requested.
    // Returns pred() at the end. The lock must be held by the caller and guards pred's state.
    virtual bool wait_for(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                          Duration d, const std::function<bool()>& pred,
                          std::stop_token stop = {}) = 0;
};

// A simulated present for demos: the real clock starts at a chosen moment and runs at a chosen
// speed. From the environment: TANDREL_SIM_CLOCK, an ISO 8601 time with offset
// ("2026-12-18T15:55:00-05:00"), and TANDREL_SIM_CLOCK_SPEED, a positive factor (default 1).
struct SimulatedTime {
    WallTime start;
    double speed = 1.0;
};

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM|+HHMM|-HHMM)"; no value for anything else,
// a time without an offset included.
std::optional<WallTime> parse_iso8601_with_offset(std::string_view text);

// The simulated time the two settings ask for (either may be null). A bad value is left out,
// with its reason added to errors: a bad start means no simulation, a bad speed means speed 1.
std::optional<SimulatedTime> read_simulated_time(const char* start, const char* speed,
                                                 std::vector<std::string>& errors);

// Wall and steady time are the system's, or with a simulation start + elapsed x speed; every
// sleep and wait lasts its length divided by the speed.
class RealClock final : public Clock {
public:
    // Follows the environment's simulated time, if any; bad settings are reported on stderr.
    RealClock();
    explicit RealClock(std::optional<SimulatedTime> simulated);

    const std::optional<SimulatedTime>& simulated() const { return simulated_; }

    WallTime now_utc() const override;
    SteadyTime now_steady() const override;
    bool sleep_for(Duration d, std::stop_token stop = {}) override;
    bool wait_for(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, Duration d,
                  const std::function<bool()>& pred, std::stop_token stop = {}) override;

private:
    Duration real_length(Duration d) const;
    Duration simulated_elapsed() const;

    std::optional<SimulatedTime> simulated_;
    SteadyTime anchor_;
};

// Time moves only when told to. In auto-advance mode a sleep moves the clock forward by its
// own length and returns at once (good for single-threaded code under test); otherwise sleeps
// and waits block until advance() moves time past their deadline.
class ManualClock final : public Clock {
public:
    explicit ManualClock(WallTime start = WallTime{}, bool auto_advance = false);

    WallTime now_utc() const override;
    SteadyTime now_steady() const override;
    bool sleep_for(Duration d, std::stop_token stop = {}) override;
    bool wait_for(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, Duration d,
                  const std::function<bool()>& pred, std::stop_token stop = {}) override;

    void advance(Duration d);
    void set_wall(WallTime t);  // moves wall and steady time forward by the difference (never back)
    void set_auto_advance(bool on);
    // Number of threads currently blocked in sleep_for or wait_for on this clock.
    int waiters() const;

private:
    void notify_all_waiters();

    mutable std::mutex mutex_;
    std::condition_variable_any tick_;
    WallTime wall_;
    SteadyTime steady_;
    bool auto_advance_;
    int waiters_ = 0;
    std::vector<std::condition_variable_any*> external_cvs_;
};

// Process-wide clock: the real one unless a test installs another.
Clock& clock();
// The simulated time the process-wide real clock follows (from the environment), if any. The
// application announces it at start.
std::optional<SimulatedTime> simulated_clock();
bool simulated_clock_in_force();
void set_clock(Clock* clock);  // nullptr restores the real clock

// Installs a clock for the lifetime of the object (tests).
class ScopedClock {
public:
    explicit ScopedClock(Clock& c) { set_clock(&c); }
    ~ScopedClock() { set_clock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace tandrel::platform
