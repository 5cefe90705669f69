// New York time from Windows' own time-zone data: the "Eastern Standard Time" zone of the
// registry, whose rules for each year GetTimeZoneInformationForYear gives (Windows Update keeps
// them current). mingw's C++ library has no time-zone database, and the rules are never the
// client's own.
#include "platform/time_zones.h"

#include <windows.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

namespace tandrel::platform {
namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;
using namespace std::chrono;

constexpr seconds kFallbackOffset = hours(-4);
constexpr wchar_t kNewYorkKey[] = L"Eastern Standard Time";

std::optional<DYNAMIC_TIME_ZONE_INFORMATION> find_zone(std::wstring_view key) {
    DYNAMIC_TIME_ZONE_INFORMATION info{};
    for (DWORD i = 0; ::EnumDynamicTimeZoneInformation(i, &info) == ERROR_SUCCESS; ++i) {
        if (std::wstring_view(info.TimeZoneKeyName) == key) return info;
    }
    return std::nullopt;
}

struct NewYorkZone {
    std::optional<DYNAMIC_TIME_ZONE_INFORMATION> zone;  // none: the fixed fallback offset applies
    std::string problem;
};

const NewYorkZone& new_york_zone() {
    static const NewYorkZone zone = [] {
        NewYorkZone z;
        z.zone = find_zone(kNewYorkKey);
        if (z.zone) return z;
        z.problem =
            "Eastern Standard Time not available from the Windows time-zone data; New York times follow a "
            "fixed UTC-4 without daylight saving";
        std::fprintf(stderr, "ERROR: %s\n", z.problem.c_str());
        return z;
    }();
    return zone;
}

// One year of the zone: its two offsets and the moments (UTC) the clocks change.
struct YearRule {
    seconds standard{};
    seconds daylight{};
    bool has_daylight = false;
    sys_seconds daylight_starts{};  // standard -> daylight
    sys_seconds daylight_ends{};    // daylight -> standard
};

// The local day of a rule date: wDay is the occurrence (1..4, 5 = the last) of wDayOfWeek in
// wMonth; a date with a year is that very day.
local_days rule_day(int year_number, const SYSTEMTIME& when) {
    const year y{year_number};
    const month m{when.wMonth};
    if (when.wYear != 0) return local_days{y / m / day{when.wDay}};
    const weekday wd{when.wDayOfWeek};
    if (when.wDay >= 5) return local_days{y / m / weekday_last{wd}};
    return local_days{y / m / weekday_indexed{wd, when.wDay}};
}

sys_seconds rule_moment(int year_number, const SYSTEMTIME& when, seconds offset_before) {
    const local_seconds local = rule_day(year_number, when) + hours(when.wHour) + minutes(when.wMinute) +
                                seconds(when.wSecond);
    return sys_seconds{local.time_since_epoch() - offset_before};
}

std::optional<YearRule> rule_for(const DYNAMIC_TIME_ZONE_INFORMATION& zone, int year_number) {
    static std::mutex mutex;
    static std::map<std::pair<std::wstring, int>, YearRule> cache;
    std::lock_guard lock(mutex);
    const auto key = std::make_pair(std::wstring(zone.TimeZoneKeyName), year_number);
    if (const auto it = cache.find(key); it != cache.end()) return it->second;
    TIME_ZONE_INFORMATION tzi{};
    DYNAMIC_TIME_ZONE_INFORMATION dynamic = zone;
    if (!::GetTimeZoneInformationForYear(static_cast<USHORT>(year_number), &dynamic, &tzi)) return std::nullopt;
    YearRule r;
    // Windows counts the bias the other way: UTC = local + bias, in minutes.
    r.standard = -minutes(tzi.Bias + tzi.StandardBias);
    r.daylight = -minutes(tzi.Bias + tzi.DaylightBias);
    r.has_daylight = tzi.DaylightDate.wMonth != 0 && tzi.StandardDate.wMonth != 0 && r.standard != r.daylight;
    if (r.has_daylight) {
        r.daylight_starts = rule_moment(year_number, tzi.DaylightDate, r.standard);
        r.daylight_ends = rule_moment(year_number, tzi.StandardDate, r.daylight);
    }
    cache.emplace(key, r);
    return r;
}

bool in_daylight(const YearRule& r, sys_seconds t) {
    if (!r.has_daylight) return false;
    if (r.daylight_starts < r.daylight_ends) return t >= r.daylight_starts && t < r.daylight_ends;
    return t >= r.daylight_starts || t < r.daylight_ends;  // a southern zone: daylight over the new year
}

int year_of(sys_seconds t) { return static_cast<int>(year_month_day{floor<days>(t)}.year()); }

std::optional<seconds> offset_at(const DYNAMIC_TIME_ZONE_INFORMATION& zone, sys_seconds t) {
    const auto r = rule_for(zone, year_of(t));
    if (!r) return std::nullopt;
    return in_daylight(*r, t) ? r->daylight : r->standard;
}

// The moment of a wall time in a zone: a time inside the spring gap gives the moment the clocks
// jumped, a repeated autumn time its first occurrence.
std::optional<WallTime> moment_in(const DYNAMIC_TIME_ZONE_INFORMATION& zone, LocalTime local) {
    const auto whole = floor<seconds>(local);
    const Duration fraction = local - LocalTime{whole.time_since_epoch()};
    const int y = static_cast<int>(year_month_day{floor<days>(whole)}.year());
    const auto r = rule_for(zone, y);
    if (!r) return std::nullopt;
    // The candidates: the wall time read with either offset; a candidate is real when the zone
    // has that offset at that moment.
    const sys_seconds as_daylight{whole.time_since_epoch() - r->daylight};
    const sys_seconds as_standard{whole.time_since_epoch() - r->standard};
    const bool daylight_real = r->has_daylight && offset_at(zone, as_daylight) == r->daylight;
    const bool standard_real = offset_at(zone, as_standard) == r->standard;
    auto at = [&](sys_seconds t) { return WallTime{duration_cast<Duration>(t.time_since_epoch()) + fraction}; };
    if (daylight_real && standard_real) return at(std::min(as_daylight, as_standard));  // the first occurrence
    if (daylight_real) return at(as_daylight);
    if (standard_real) return at(as_standard);
    // Inside the spring gap: the moment the clocks jumped.
    return WallTime{duration_cast<Duration>(r->daylight_starts.time_since_epoch())};
}

// The Windows zone of the IANA names the exchanges' data uses.
const wchar_t* windows_zone_key(std::string_view iana) {
    struct Entry {
        std::string_view iana;
        const wchar_t* windows;
    };
    static constexpr Entry kZones[] = {
        {"America/New_York", L"Eastern Standard Time"}, {"US/Eastern", L"Eastern Standard Time"},
        {"EST5EDT", L"Eastern Standard Time"},
        {"America/Chicago", L"Central Standard Time"},  {"US/Central", L"Central Standard Time"},
        {"CST6CDT", L"Central Standard Time"},          {"America/Denver", L"Mountain Standard Time"},
        {"US/Mountain", L"Mountain Standard Time"},     {"America/Los_Angeles", L"Pacific Standard Time"},
        {"US/Pacific", L"Pacific Standard Time"},       {"America/Toronto", L"Eastern Standard Time"},
        {"Europe/London", L"GMT Standard Time"},        {"Europe/Dublin", L"GMT Standard Time"},
        {"Europe/Berlin", L"W. Europe Standard Time"},  {"Europe/Zurich", L"W. Europe Standard Time"},
        {"Europe/Amsterdam", L"W. Europe Standard Time"}, {"Europe/Madrid", L"Romance Standard Time"},
        {"Europe/Paris", L"Romance Standard Time"},     {"Europe/Brussels", L"Romance Standard Time"},
        {"Asia/Tokyo", L"Tokyo Standard Time"},         {"Asia/Hong_Kong", L"China Standard Time"},
        {"Australia/Sydney", L"AUS Eastern Standard Time"}, {"UTC", L"UTC"},
        {"Etc/UTC", L"UTC"},                            {"GMT", L"UTC"},
    };
    for (const auto& e : kZones) {
        if (e.iana == iana) return e.windows;
    }
    return nullptr;
}

sys_seconds to_sys(const FILETIME& f) {
    const std::uint64_t ticks = (static_cast<std::uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
    constexpr std::int64_t kEpochDifference = 11644473600;  // 1601-01-01 to 1970-01-01, seconds
    return sys_seconds{seconds(static_cast<std::int64_t>(ticks / 10000000) - kEpochDifference)};
}

FILETIME to_filetime(sys_seconds t) {
    constexpr std::int64_t kEpochDifference = 11644473600;
    const std::uint64_t ticks = static_cast<std::uint64_t>(t.time_since_epoch().count() + kEpochDifference) * 10000000;
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace

LocalTime new_york_local(WallTime moment) {
    const auto whole = floor<seconds>(moment);
    const auto& z = new_york_zone();
    const auto offset = z.zone ? offset_at(*z.zone, whole) : std::nullopt;
    return LocalTime{moment.time_since_epoch() + duration_cast<Duration>(offset.value_or(kFallbackOffset))};
}

WallTime new_york_moment(LocalTime local) {
    const auto fallback = WallTime{local.time_since_epoch() - duration_cast<Duration>(kFallbackOffset)};
    const auto& z = new_york_zone();
    if (!z.zone) return fallback;
    return moment_in(*z.zone, local).value_or(fallback);
}

std::optional<WallTime> zone_moment(std::string_view iana_zone, LocalTime local) {
    const wchar_t* key = windows_zone_key(iana_zone);
    if (!key) return std::nullopt;
    const auto zone = find_zone(key);
    if (!zone) return std::nullopt;
    return moment_in(*zone, local);
}

bool new_york_zone_available() { return new_york_zone().zone.has_value(); }
std::string new_york_zone_problem() { return new_york_zone().problem; }

LocalTime machine_local(WallTime moment) {
    const auto whole = floor<seconds>(moment);
    const FILETIME utc = to_filetime(whole);
    SYSTEMTIME utc_parts{}, local_parts{};
    FILETIME local{};
    if (!::FileTimeToSystemTime(&utc, &utc_parts) ||
        !::SystemTimeToTzSpecificLocalTime(nullptr, &utc_parts, &local_parts) ||
        !::SystemTimeToFileTime(&local_parts, &local)) {
        return LocalTime{moment.time_since_epoch()};
    }
    const seconds offset = to_sys(local) - whole;
    return LocalTime{moment.time_since_epoch() + duration_cast<Duration>(offset)};
}

}  // namespace tandrel::platform
