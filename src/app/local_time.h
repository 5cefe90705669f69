#pragma once
// Local calendar helpers over the injectable clock's wall time.
#include <ctime>
#include <string>

#include "platform/clock.h"

namespace tandrel::app {

std::tm to_local_tm(platform::WallTime t);
// Local date as YYYY-MM-DD.
std::string local_date_text(platform::WallTime t);
// The first local midnight strictly after t.
platform::WallTime next_local_midnight(platform::WallTime t);
// Local midnight that starts the given local calendar day (DST-aware); no value when the date
// does not exist.
platform::WallTime local_midnight(int year, int month, int day);
// ISO 8601 in UTC with microseconds and offset, e.g. "2026-02-03T14:05:06.123456+00:00".
std::string iso8601_utc(platform::WallTime t);

}  // namespace tandrel::app
