#pragma once
// Historical bars: the bar sizes and durations TWS accepts, seeded bars that end at the
// current price, and the date texts TWS writes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "market.h"

namespace tandrel::sim::tws {

struct Bar {
    std::string date;
    long long start_unix = 0;
    double open = 0, high = 0, low = 0, close = 0;
    double volume = 0;
    double wap = 0;
    int count = 0;
};

struct HistoryRequest {
    std::string end_date_time;  // empty: now
    std::string duration;       // "1 D", "2 W", "1 M", "1 Y", "3600 S"
    std::string bar_size;       // "1 min", "5 mins", "1 hour", "1 day" ...
    std::string what_to_show;   // TRADES, MIDPOINT, BID, ASK
    bool use_rth = true;
    int format_date = 1;
};

struct HistoryResult {
    bool ok = false;
    int error_code = 0;
    std::string error_text;
    std::string start_text, end_text;
    std::vector<Bar> bars;
};

// Seconds in a bar size text, or none when TWS would refuse it.
std::optional<long long> bar_seconds(const std::string& bar_size);

HistoryResult make_history(const Instrument& ins, const HistoryRequest& req, std::uint64_t seed, long long now_unix);

// "20240105 14:30:00 US/Eastern": New York time, as TWS writes dates with time zone.
std::string ny_date_time(long long unix_seconds);
// "20240105": the New York calendar day.
std::string ny_date(long long unix_seconds);
// "20240105 19:30:00 UTC"
std::string utc_date_time(long long unix_seconds);

}  // namespace tandrel::sim::tws
