#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tandrel::platform {
namespace {

// t + d, held at the largest time point instead of overflowing (a wait "forever" is passed as
// Duration::max()).
template <class TimePoint>
TimePoint saturating_add(TimePoint t, Duration d) {
    using D = typename TimePoint::duration;
    const D step = std::chrono::duration_cast<D>(d);
    if (step > D::zero() && t.time_since_epoch() > D::max() - step) return TimePoint(D::max());
    return t + step;
}

// The standard waits add d to now(); anything longer than this is as good as forever.
Duration capped_real_wait(Duration d) {
    constexpr Duration kLongest = std::chrono::hours(24 * 365 * 100);
    return std::min(d, kLongest);
}

}  // namespace

std::optional<SimulatedTime> simulated_time_from_environment() {
    std::vector<std::string> errors;
    auto simulated = read_simulated_time(std::getenv("TANDREL_SIM_CLOCK"),
                                         std::getenv("TANDREL_SIM_CLOCK_SPEED"), errors);
    for (const auto& error : errors) std::fprintf(stderr, "ERROR: %s\n", error.c_str());
    return simulated;
}

RealClock::RealClock() : RealClock(simulated_time_from_environment()) {}

RealClock::RealClock(std::optional<SimulatedTime> simulated)
    : simulated_(simulated), anchor_(std::chrono::steady_clock::now()) {}

Duration RealClock::simulated_elapsed() const {
    const auto real = std::chrono::steady_clock::now() - anchor_;
    return Duration(static_cast<Duration::rep>(static_cast<double>(real.count()) * simulated_->speed));
}

Duration RealClock::real_length(Duration d) const {
    const Duration capped = capped_real_wait(d);
    if (!simulated_ || simulated_->speed == 1.0) return capped;
    const double scaled = static_cast<double>(capped.count()) / simulated_->speed;
    const double longest = static_cast<double>(capped_real_wait(Duration::max()).count());
    return Duration(static_cast<Duration::rep>(std::min(scaled, longest)));
}

WallTime RealClock::now_utc() const {
    if (!simulated_) return std::chrono::system_clock::now();
    return simulated_->start + std::chrono::duration_cast<WallTime::duration>(simulated_elapsed());
}

SteadyTime RealClock::now_steady() const {
    if (!simulated_) return std::chrono::steady_clock::now();
    return anchor_ + simulated_elapsed();
}

bool RealClock::sleep_for(Duration d, std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, stop, real_length(d), [] { return false; });
    return !stop.stop_requested();
}

bool RealClock::wait_for(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                         Duration d, const std::function<bool()>& pred, std::stop_token stop) {
    return cv.wait_for(lock, stop, real_length(d), pred);
}

ManualClock::ManualClock(WallTime start, bool auto_advance)
    : wall_(start), steady_(SteadyTime{} + std::chrono::hours(1)), auto_advance_(auto_advance) {}

WallTime ManualClock::now_utc() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

SteadyTime ManualClock::now_steady() const {
    std::lock_guard lock(mutex_);
    return steady_;
}

bool ManualClock::sleep_for(Duration d, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (stop.stop_requested()) return false;
    if (auto_advance_) {
        if (d > Duration::zero()) {
            wall_ = saturating_add(wall_, d);
            steady_ = saturating_add(steady_, d);
        }
        lock.unlock();
        notify_all_waiters();
        return !stop.stop_requested();
    }
    const SteadyTime deadline = saturating_add(steady_, d);
    ++waiters_;
    tick_.wait(lock, stop, [&] { return steady_ >= deadline; });
    --waiters_;
    return !stop.stop_requested();
}

bool ManualClock::wait_for(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                           Duration d, const std::function<bool()>& pred, std::stop_token stop) {
    SteadyTime deadline;
    {
        std::lock_guard g(mutex_);
        deadline = saturating_add(steady_, d);
        external_cvs_.push_back(&cv);
        ++waiters_;
    }
    auto expired = [&] {
        std::lock_guard g(mutex_);
        return steady_ >= deadline;
    };
    bool ok = pred();
    while (!ok && !stop.stop_requested()) {
        bool auto_adv;
        {
            std::lock_guard g(mutex_);
            auto_adv = auto_advance_;
        }
        if (expired()) break;
        if (auto_adv) {
            // Nothing can change the predicate while time jumps: give other threads a short
            // real chance, then move to the deadline.
            cv.wait_for(lock, stop, std::chrono::milliseconds(1), pred);
            ok = pred();
            if (ok) break;
            {
                std::lock_guard g(mutex_);
                if (steady_ < deadline) {
                    wall_ += std::chrono::duration_cast<WallTime::duration>(deadline - steady_);
                    steady_ = deadline;
                }
            }
            break;
        }
        // Woken by notify on cv (state change) or by advance() (time change).
        cv.wait_for(lock, stop, std::chrono::milliseconds(50), pred);
        ok = pred();
    }
    {
        std::lock_guard g(mutex_);
        auto it = std::find(external_cvs_.begin(), external_cvs_.end(), &cv);
        if (it != external_cvs_.end()) external_cvs_.erase(it);
        --waiters_;
    }
    return pred();
}

void ManualClock::advance(Duration d) {
    {
        std::lock_guard lock(mutex_);
        wall_ = saturating_add(wall_, d);
        steady_ = saturating_add(steady_, d);
    }
    notify_all_waiters();
}

void ManualClock::set_wall(WallTime t) {
    {
        std::lock_guard lock(mutex_);
        if (t > wall_) {
            steady_ += (t - wall_);
            wall_ = t;
        }
    }
    notify_all_waiters();
}

void ManualClock::set_auto_advance(bool on) {
    {
        std::lock_guard lock(mutex_);
        auto_advance_ = on;
    }
    notify_all_waiters();
}

int ManualClock::waiters() const {
    std::lock_guard lock(mutex_);
    return waiters_;
}

void ManualClock::notify_all_waiters() {
    // Under the lock, so a waiter cannot unregister (and destroy) its cv mid-notify.
    std::lock_guard lock(mutex_);
    tick_.notify_all();
    for (auto* cv : external_cvs_) cv->notify_all();
}

namespace {
// Made at its first use, so the environment is read once and before any reading.
RealClock& process_real_clock() {
    static RealClock real;
    return real;
}
std::atomic<Clock*> g_clock{nullptr};  // null: the real clock
}  // namespace

Clock& clock() {
    Clock* installed = g_clock.load(std::memory_order_acquire);
    return installed ? *installed : process_real_clock();
}
void set_clock(Clock* c) { g_clock.store(c, std::memory_order_release); }

std::optional<SimulatedTime> simulated_clock() { return process_real_clock().simulated(); }
bool simulated_clock_in_force() { return simulated_clock().has_value(); }

}  // namespace tandrel::platform
