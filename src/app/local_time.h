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

}  // namespace tandrel::app
