#pragma once
// A clock for the market-close monitor's tests: time moves only when a sleeper sleeps, and then
// at once, up to a horizon the test sets. run_until(t) lets the monitor play everything up to t
// in milliseconds and returns once it sleeps past t, so the test reads a settled state.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/clock.h"

namespace tandrel::safety::testing {

class StepClock final : public platform::Clock {
public:
    explicit StepClock(platform::WallTime start)
        : wall_(start), steady_(platform::SteadyTime{} + std::chrono::hours(1)), horizon_(start) {}

    platform::WallTime now_utc() const override {
        std::lock_guard lock(mutex_);
        return wall_;
    }
    platform::SteadyTime now_steady() const override {
        std::lock_guard lock(mutex_);
        return steady_;
    }

    bool sleep_for(platform::Duration d, std::stop_token stop = {}) override {
        std::unique_lock lock(mutex_);
        if (stop.stop_requested()) return false;
        ++sleeps_;
        longest_sleep_ = std::max(longest_sleep_, d);
        const platform::WallTime deadline = wall_ + std::max(d, platform::Duration::zero());
        while (deadline > horizon_) {
            move_to(horizon_);
            parked_ = true;
            changed_.notify_all();
            const bool reached = changed_.wait(lock, stop, [&] { return deadline <= horizon_; });
            parked_ = false;
            if (!reached) return false;
        }
        move_to(deadline);
        return true;
    }

    bool wait_for(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, platform::Duration d,
                  const std::function<bool()>& pred, std::stop_token stop = {}) override {
        const platform::WallTime deadline = now_utc() + d;
        while (!pred() && !stop.stop_requested() && now_utc() < deadline)
            cv.wait_for(lock, std::chrono::milliseconds(1));
        return pred();
    }

    // Lets time run to t and waits (up to 20 real seconds) until a sleeper is parked at t.
    bool run_until(platform::WallTime t) {
        std::unique_lock lock(mutex_);
        horizon_ = std::max(horizon_, t);
        changed_.notify_all();
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return parked_ && wall_ == horizon_; });
    }

    // Lets sleeps run freely up to t without waiting for anyone (a caller's own thread).
    void allow_until(platform::WallTime t) {
        std::lock_guard lock(mutex_);
        horizon_ = std::max(horizon_, t);
        changed_.notify_all();
    }

    int sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }
    platform::Duration longest_sleep() const {
        std::lock_guard lock(mutex_);
        return longest_sleep_;
    }

private:
    void move_to(platform::WallTime t) {
        if (t <= wall_) return;
        steady_ += t - wall_;
        wall_ = t;
    }

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    platform::WallTime wall_;
    platform::SteadyTime steady_;
    platform::WallTime horizon_;
    bool parked_ = false;
    int sleeps_ = 0;
    platform::Duration longest_sleep_{0};
};

}  // namespace tandrel::safety::testing
