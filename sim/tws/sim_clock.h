#pragma once
// The simulator's own clock: real time plus an offset, so a session can start at any moment
// of the trading calendar and be moved over the open or the close through the control API.
// Everything the simulator stamps (handshake, current time, executions, bars, ticks) reads it.
#include <chrono>
#include <optional>
#include <string>

namespace tandrel::sim::tws {

class SimClock {
public:
    using TimePoint = std::chrono::sys_time<std::chrono::milliseconds>;

    // start: where the clock stands now; none: the default start of the trading calendar.
    explicit SimClock(std::optional<std::chrono::sys_seconds> start = std::nullopt);

    TimePoint now() const;
    std::chrono::sys_seconds now_seconds() const;
    long long unix_now() const;

    void set(std::chrono::sys_seconds t);
    void advance(std::chrono::milliseconds by);

private:
    static TimePoint real_now();
    std::chrono::milliseconds offset_{0};
};

// "2026-03-09T09:25:00-04:00", "2026-03-09T13:25:00Z" or, without a zone, New York wall-clock
// time ("2026-03-09T09:25:00"). Nothing when the text reads as none of them.
std::optional<std::chrono::sys_seconds> parse_clock_time(const std::string& text);
// "2026-03-09T13:25:00Z"
std::string iso_utc(std::chrono::sys_seconds t);

}  // namespace tandrel::sim::tws
