#include "server/sim_clock.h"

#include <ctime>
#include <cstdio>

namespace tandrel::sim {

SimClock::SimClock() : started_(wall_.now_utc()), steady_start_(std::chrono::steady_clock::now()) {}

WallTime SimClock::now() const { return wall_.now_utc() + std::chrono::milliseconds(offset_ms_.load()); }

void SimClock::advance(std::chrono::milliseconds d) {
    if (d.count() > 0) offset_ms_ += d.count();
}

std::chrono::milliseconds SimClock::offset() const {
    return std::chrono::milliseconds(offset_ms_.load());
}

long long SimClock::elapsed_real_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 steady_start_)
        .count();
}

namespace {
std::tm utc_tm(WallTime t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return tm;
}
}  // namespace

std::string iso_utc(WallTime t) {
    const std::tm tm = utc_tm(t);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms < 0 ? ms + 1000 : ms));
    return buf;
}

std::string utc_date(WallTime t) {
    const std::tm tm = utc_tm(t);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

}  // namespace tandrel::sim
