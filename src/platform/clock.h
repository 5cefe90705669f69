#pragma once
// The one source of time. Every wall-clock read and every timed wait goes through a Clock so
// tests can fast-forward with ManualClock instead of sleeping.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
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

class RealClock final : public Clock {
public:
    WallTime now_utc() const override;
    SteadyTime now_steady() const override;
    bool sleep_for(Duration d, std::stop_token stop = {}) override;
    bool wait_for(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, Duration d,
                  const std::function<bool()>& pred, std::stop_token stop = {}) override;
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
