#pragma once
// The simulator's time: the real wall clock plus an offset that the control API moves forward,
// so tests can step over a 60-minute suppression window or a signal's release time at once.
// The wall clock follows the simulated time of the environment (TANDREL_SIM_CLOCK,
// TANDREL_SIM_CLOCK_SPEED), as the client's and the TWS simulator's do, so that the three
// processes of a session agree on the time.
#include <atomic>
#include <chrono>
#include <string>

#include "platform/clock.h"

namespace tandrel::sim {

using WallTime = std::chrono::system_clock::time_point;

class SimClock {
public:
    SimClock();

    WallTime now() const;
    // The simulated moment the server started (release times of a scenario count from here).
    WallTime started() const { return started_; }
    void advance(std::chrono::milliseconds d);
    std::chrono::milliseconds offset() const;
    // Real milliseconds since the server started (not moved by advance).
    long long elapsed_real_ms() const;

private:
    platform::RealClock wall_;
    WallTime started_;
    std::chrono::steady_clock::time_point steady_start_;
    std::atomic<long long> offset_ms_{0};
};

// "2026-12-18T09:44:05.123Z"
std::string iso_utc(WallTime t);
// "2026-12-18"
std::string utc_date(WallTime t);

}  // namespace tandrel::sim
