#include "sim_clock.h"

#include <sstream>

#include <date/date.h>
#include <date/tz.h>

#include "platform/clock.h"
#include "trading_calendar.h"

namespace tandrel::sim::tws {

SimClock::TimePoint SimClock::real_now() {
    return std::chrono::time_point_cast<std::chrono::milliseconds>(platform::clock().now_utc());
}

SimClock::SimClock(std::optional<std::chrono::sys_seconds> start) {
    const TimePoint real = real_now();
    const auto begin = start ? *start : default_session_start(std::chrono::time_point_cast<std::chrono::seconds>(real));
    // Keep the sub-second part of real time so a default start equal to now is an offset of 0.
    offset_ = start || begin != std::chrono::time_point_cast<std::chrono::seconds>(real)
                  ? std::chrono::duration_cast<std::chrono::milliseconds>(TimePoint(begin) - real)
                  : std::chrono::milliseconds(0);
}

SimClock::TimePoint SimClock::now() const { return real_now() + offset_; }

std::chrono::sys_seconds SimClock::now_seconds() const { return std::chrono::floor<std::chrono::seconds>(now()); }

long long SimClock::unix_now() const { return now_seconds().time_since_epoch().count(); }

void SimClock::set(std::chrono::sys_seconds t) { offset_ = std::chrono::duration_cast<std::chrono::milliseconds>(TimePoint(t) - real_now()); }

void SimClock::advance(std::chrono::milliseconds by) { offset_ += by; }

std::optional<std::chrono::sys_seconds> parse_clock_time(const std::string& text) {
    using namespace std::chrono;
    const auto try_parse = [&](const char* format, bool with_offset) -> std::optional<sys_seconds> {
        std::istringstream in(text);
        if (with_offset) {
            sys_seconds t;
            in >> date::parse(format, t);
            if (!in.fail() && in.peek() == std::char_traits<char>::eof()) return t;
        } else {
            date::local_seconds t;
            in >> date::parse(format, t);
            if (!in.fail() && in.peek() == std::char_traits<char>::eof())
                return date::locate_zone("America/New_York")->to_sys(t, date::choose::earliest);
        }
        return std::nullopt;
    };
    if (auto t = try_parse("%FT%T%Ez", true)) return t;
    if (auto t = try_parse("%FT%TZ", true)) return t;
    if (auto t = try_parse("%FT%T", false)) return t;
    if (auto t = try_parse("%F %T", false)) return t;
    return std::nullopt;
}

std::string iso_utc(std::chrono::sys_seconds t) { return date::format("%FT%TZ", t); }

}  // namespace tandrel::sim::tws
