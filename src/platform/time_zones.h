#pragma once
// Civil time in the two zones the client speaks: the US market's (America/New_York, from the
// system's tz database) and the machine's own (log times, the risk day). Daylight saving comes
// from the zone rules, never from rules of our own. One implementation per operating system
// (time_zones_posix.cpp: the tz database; time_zones_windows.cpp: Windows' own zone data).
#include <chrono>
#include <optional>
#include <string_view>
#include <string>

#include "platform/clock.h"

namespace tandrel::platform {

using LocalTime = std::chrono::local_time<Duration>;

// The New York wall time of a moment.
LocalTime new_york_local(WallTime moment);
// The moment of a New York wall time. A time inside the spring gap (02:30 on the change day)
// gives the moment the clocks jumped; a repeated autumn time gives its first occurrence.
WallTime new_york_moment(LocalTime local);
// False when the tz database could not give America/New_York: the times then follow a fixed
// UTC-4 (New York's summer offset, so that a close is never seen later than it is) and the
// reason was written once as an error line (new_york_zone_problem()).
bool new_york_zone_available();
std::string new_york_zone_problem();

// The moment of a wall time in a named IANA zone ("America/Chicago", "US/Eastern"), by the same
// rule as new_york_moment; no value when the zone is unknown. On Windows the zones the US and
// European exchanges use are known (their Windows zones), others are not.
std::optional<WallTime> zone_moment(std::string_view iana_zone, LocalTime local);

// The machine's own wall time of a moment (TZ honoured after tzset()).
LocalTime machine_local(WallTime moment);

// Calendar helpers over a local time.
std::chrono::year_month_day local_date(LocalTime t);
// Monday = 0 ... Sunday = 6.
int weekday_index(std::chrono::year_month_day date);
// "YYYY-MM-DD"
std::string date_text(std::chrono::year_month_day date);
// "HH:MM:SS" of a local time.
std::string time_of_day_text(LocalTime t);

}  // namespace tandrel::platform
