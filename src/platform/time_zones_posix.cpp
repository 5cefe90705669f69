#include "platform/time_zones.h"

#include <time.h>

#include <cstdio>
#include <mutex>

#include <date/tz.h>
#include <fmt/format.h>

namespace tandrel::platform {
namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

constexpr seconds kFallbackOffset = std::chrono::hours(-4);

struct NewYorkZone {
    const date::time_zone* zone = nullptr;  // null: the fixed fallback offset applies
    std::string problem;
};

const NewYorkZone& new_york_zone() {
    static const NewYorkZone zone = [] {
        NewYorkZone z;
        try {
            z.zone = date::locate_zone("America/New_York");
        } catch (const std::exception& e) {
            z.problem = fmt::format(
                "America/New_York not available from the time-zone database ({}); New York "
                "times follow a fixed UTC-4 without daylight saving",
                e.what());
            std::fprintf(stderr, "ERROR: %s\n", z.problem.c_str());
        }
        return z;
    }();
    return zone;
}

// The zone's offset at a moment, whole seconds.
seconds offset_at(const date::time_zone& zone, WallTime moment) {
    const auto info = zone.get_info(std::chrono::floor<seconds>(moment));
    return info.offset;
}

// The moment of a wall time in a zone: a time inside the spring gap gives the moment the clocks
// jumped, a repeated autumn time its first occurrence.
WallTime moment_in(const date::time_zone& zone, LocalTime local) {
    const auto whole = std::chrono::floor<seconds>(local);
    const auto info = zone.get_info(date::local_seconds{whole.time_since_epoch()});
    switch (info.result) {
        case date::local_info::unique:
        case date::local_info::ambiguous:  // the first occurrence: the earlier offset
            return WallTime{local.time_since_epoch() - duration_cast<Duration>(info.first.offset)};
        case date::local_info::nonexistent:
        default:
            return WallTime{duration_cast<Duration>(info.second.begin.time_since_epoch())};
    }
}

}  // namespace

LocalTime new_york_local(WallTime moment) {
    const auto& z = new_york_zone();
    const seconds offset = z.zone ? offset_at(*z.zone, moment) : kFallbackOffset;
    return LocalTime{moment.time_since_epoch() + duration_cast<Duration>(offset)};
}

WallTime new_york_moment(LocalTime local) {
    const auto& z = new_york_zone();
    if (!z.zone) return WallTime{local.time_since_epoch() - duration_cast<Duration>(kFallbackOffset)};
    return moment_in(*z.zone, local);
}

std::optional<WallTime> zone_moment(std::string_view iana_zone, LocalTime local) {
    const date::time_zone* zone = nullptr;
    try {
        zone = date::locate_zone(iana_zone);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return moment_in(*zone, local);
}

bool new_york_zone_available() { return new_york_zone().zone != nullptr; }
std::string new_york_zone_problem() { return new_york_zone().problem; }

LocalTime machine_local(WallTime moment) {
    const auto whole = std::chrono::floor<seconds>(moment);
    const time_t t = static_cast<time_t>(whole.time_since_epoch().count());
    struct tm parts {};
    if (!localtime_r(&t, &parts)) return LocalTime{moment.time_since_epoch()};
    return LocalTime{moment.time_since_epoch() + duration_cast<Duration>(seconds(parts.tm_gmtoff))};
}

}  // namespace tandrel::platform
