#pragma once
// TWS's pacing rules: at most N messages per second from one connection (error 100, and a
// disconnect when it goes on), and the historical data service's own limits (error 162
// "Pacing violation"). Pure bookkeeping: the caller passes the time and acts on the verdict.
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

#include "config.h"

namespace tandrel::sim::tws {

class MessageRateMeter {
public:
    enum class Verdict { ok, exceeded, exceeded_quietly, disconnect };
    struct Result {
        Verdict verdict = Verdict::ok;
        int received = 0;  // messages within the last second, this one included
    };

    // One message arrived at `now`. `exceeded` asks for error 100 (once per second of a
    // violation), `exceeded_quietly` is a further violating message within that second.
    Result on_message(const PacingConfig& cfg, std::chrono::steady_clock::time_point now);

private:
    std::deque<std::chrono::steady_clock::time_point> window_;
    std::chrono::steady_clock::time_point violation_since_{};
    std::chrono::steady_clock::time_point last_violation_{};
    std::chrono::steady_clock::time_point last_warning_{};
    bool in_violation_ = false;
};

struct HistoryRequestKey {
    std::string contract;  // symbol, sec type, exchange, currency
    std::string what_to_show;
    std::string rest;      // end, duration, bar size, RTH flag, date format
};

class HistoryPacer {
public:
    // A historical request at `now_ms` (simulator time). Returns an empty text when it may be
    // served, otherwise which rule it broke. Every request counts, refused ones too, as at IB.
    std::string on_request(const PacingConfig& cfg, const HistoryRequestKey& key, long long now_ms);

private:
    struct Entry {
        long long at_ms;
        HistoryRequestKey key;
    };
    std::deque<Entry> recent_;
};

}  // namespace tandrel::sim::tws
