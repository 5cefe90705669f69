#include "history.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <sstream>

#include <date/tz.h>
#include <fmt/format.h>

#include "protocol.h"
#include "random.h"
#include "trading_calendar.h"

namespace tandrel::sim::tws {

namespace {

using namespace std::chrono;

struct LocalParts {
    date::year_month_day day;
    long long seconds_of_day;
    unsigned weekday;  // 0 Sunday
};

LocalParts ny_parts(long long unix_seconds) {
    const auto zt = date::make_zoned(new_york(), date::sys_seconds{seconds{unix_seconds}});
    const auto local = zt.get_local_time();
    const auto day = date::floor<date::days>(local);
    LocalParts p{date::year_month_day{day}, (local - day).count(),
                 date::weekday{day}.c_encoding()};
    return p;
}

long long ny_to_unix(date::local_days day, long long seconds_of_day) {
    const auto local = date::local_seconds{day} + seconds{seconds_of_day};
    const auto zt = date::make_zoned(new_york(), local, date::choose::earliest);
    return zt.get_sys_time().time_since_epoch().count();
}

std::string day_text(const date::year_month_day& d) {
    return fmt::format("{:04d}{:02d}{:02d}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                       static_cast<unsigned>(d.day()));
}

struct Duration {
    long long count = 0;
    char unit = 'D';
};

std::optional<Duration> parse_duration(const std::string& text) {
    std::istringstream in(text);
    long long n = 0;
    std::string unit;
    if (!(in >> n >> unit) || n <= 0 || unit.size() != 1) return std::nullopt;
    const char u = unit[0];
    if (u != 'S' && u != 'D' && u != 'W' && u != 'M' && u != 'Y') return std::nullopt;
    return Duration{n, u};
}

// "20240105 14:30:00", optionally followed by a zone name (read as New York time), or
// "20240105-19:30:00" in UTC.
std::optional<long long> parse_end(const std::string& text) {
    if (text.size() < 17) return std::nullopt;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    auto num = [&](std::size_t pos, std::size_t len, int& out) {
        const auto r = std::from_chars(text.data() + pos, text.data() + pos + len, out);
        return r.ec == std::errc{} && r.ptr == text.data() + pos + len;
    };
    if (!num(0, 4, y) || !num(4, 2, mo) || !num(6, 2, d)) return std::nullopt;
    const char sep = text[8];
    std::size_t t = 9;
    while (t < text.size() && text[t] == ' ') ++t;
    if (t + 8 > text.size() || !num(t, 2, h) || text[t + 2] != ':' || !num(t + 3, 2, mi) || text[t + 5] != ':' ||
        !num(t + 6, 2, s))
        return std::nullopt;
    const date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(mo)},
                                   date::day{static_cast<unsigned>(d)}};
    if (!ymd.ok()) return std::nullopt;
    const long long sod = h * 3600LL + mi * 60LL + s;
    if (sep == '-') return (date::sys_days{ymd}.time_since_epoch() / 1s) + sod;
    if (sep != ' ') return std::nullopt;
    return ny_to_unix(date::local_days{ymd}, sod);
}

struct Session {
    long long open_sod, close_sod;
};

}  // namespace

std::optional<long long> bar_seconds(const std::string& bar_size) {
    static const std::map<std::string, long long> sizes = {
        {"1 secs", 1},       {"5 secs", 5},       {"10 secs", 10},     {"15 secs", 15},
        {"30 secs", 30},     {"1 min", 60},       {"2 mins", 120},     {"3 mins", 180},
        {"5 mins", 300},     {"10 mins", 600},    {"15 mins", 900},    {"20 mins", 1200},
        {"30 mins", 1800},   {"1 hour", 3600},    {"2 hours", 7200},   {"3 hours", 10800},
        {"4 hours", 14400},  {"8 hours", 28800},  {"1 day", 86400},    {"1 week", 604800},
        {"1 month", 2592000}};
    const auto it = sizes.find(bar_size);
    if (it == sizes.end()) return std::nullopt;
    return it->second;
}

std::string ny_date_time(long long unix_seconds) {
    const LocalParts p = ny_parts(unix_seconds);
    const long long s = p.seconds_of_day;
    return fmt::format("{} {:02d}:{:02d}:{:02d} US/Eastern", day_text(p.day), s / 3600, (s / 60) % 60, s % 60);
}

std::string ny_date(long long unix_seconds) { return day_text(ny_parts(unix_seconds).day); }

std::string utc_date_time(long long unix_seconds) {
    const auto tp = date::sys_seconds{seconds{unix_seconds}};
    const auto day = date::floor<date::days>(tp);
    const long long s = (tp - day).count();
    return fmt::format("{} {:02d}:{:02d}:{:02d} UTC", day_text(date::year_month_day{day}), s / 3600,
                       (s / 60) % 60, s % 60);
}

HistoryResult make_history(const Instrument& ins, const HistoryRequest& req, std::uint64_t seed, long long now_unix) {
    HistoryResult out;
    const auto secs = bar_seconds(req.bar_size);
    if (!secs) {
        out.error_code = err::invalid_request;
        out.error_text = "Error validating request.-'bP' : cause - Historical data bar size setting is invalid. "
                         "Legal ones are: 1 secs, 5 secs, 10 secs, 15 secs, 30 secs, 1 min, 2 mins, 3 mins, "
                         "5 mins, 10 mins, 15 mins, 20 mins, 30 mins, 1 hour, 2 hours, 3 hours, 4 hours, "
                         "8 hours, 1 day, 1W, 1M";
        return out;
    }
    const auto duration = parse_duration(req.duration);
    if (!duration) {
        out.error_code = err::invalid_request;
        out.error_text = "Error validating request.-'bP' : cause - Historical data duration format is invalid";
        return out;
    }
    long long end = now_unix;
    if (!req.end_date_time.empty()) {
        const auto parsed = parse_end(req.end_date_time);
        if (!parsed) {
            out.error_code = err::invalid_request;
            out.error_text = "Error validating request.-'bP' : cause - End date/time format is invalid";
            return out;
        }
        end = std::min(*parsed, now_unix);
    }

    long long trading_days = 0;
    long long seconds_back = 0;
    switch (duration->unit) {
        case 'S': seconds_back = duration->count; trading_days = duration->count / 23400 + 2; break;
        case 'D': trading_days = duration->count; break;
        case 'W': trading_days = duration->count * 5; break;
        case 'M': trading_days = duration->count * 21; break;
        case 'Y': trading_days = duration->count * 252; break;
    }
    const Session session = req.use_rth ? Session{9 * 3600 + 1800, 16 * 3600} : Session{4 * 3600, 20 * 3600};
    const bool daily = *secs >= 86400;

    // Trading days (weekdays) whose session began before the end, newest first.
    std::vector<date::local_days> days;
    {
        const LocalParts end_parts = ny_parts(end);
        date::local_days day{end_parts.day};
        for (int guard = 0; static_cast<long long>(days.size()) < trading_days && guard < 20000; ++guard) {
            const unsigned wd = date::weekday{day}.c_encoding();
            if (wd != 0 && wd != 6 && ny_to_unix(day, session.open_sod) < end) days.push_back(day);
            day -= date::days{1};
        }
    }
    std::reverse(days.begin(), days.end());

    std::vector<long long> starts;
    if (daily) {
        const long long group = *secs >= 2592000 ? 21 : (*secs >= 604800 ? 5 : 1);
        for (std::size_t i = 0; i < days.size(); i += static_cast<std::size_t>(group))
            starts.push_back(ny_to_unix(days[i], 0));
    } else {
        const long long limit = seconds_back > 0 ? end - seconds_back : 0;
        for (const auto& day : days) {
            const long long open = ny_to_unix(day, session.open_sod);
            const long long close = ny_to_unix(day, session.close_sod);
            for (long long t = open; t < close && t < end; t += *secs)
                if (t >= limit) starts.push_back(t);
        }
    }
    if (starts.size() > 20000) {
        out.error_code = err::hmds_error;
        out.error_text = "Historical Market Data Service error message:Time length exceed max.";
        return out;
    }
    if (starts.empty()) {
        out.error_code = err::hmds_error;
        out.error_text = "Historical Market Data Service error message:HMDS query returned no data: " +
                         ins.info.symbol + "@SMART " + req.what_to_show;
        return out;
    }

    Rng rng(mix_seed(seed, "bars:" + ins.info.symbol + "|" + req.bar_size + "|" + req.what_to_show));
    const double minutes = daily ? 390.0 : static_cast<double>(*secs) / 60.0;
    const double sigma = std::max(0.0005, ins.info.volatility * 2.0) * std::sqrt(minutes);
    const double tick = ins.info.min_tick > 0 ? ins.info.min_tick : 0.01;
    auto round_tick = [&](double p) { return std::max(tick, std::round(p / tick) * tick); };
    double shift = 0;
    if (req.what_to_show == "BID") shift = -ins.info.spread / 2;
    if (req.what_to_show == "ASK") shift = ins.info.spread / 2;

    out.bars.resize(starts.size());
    double close = ins.quote.last > 0 ? ins.quote.last : ins.info.last;
    for (std::size_t k = starts.size(); k-- > 0;) {
        Bar& b = out.bars[k];
        b.start_unix = starts[k];
        const double open = close * std::exp(-sigma * rng.normal());
        const double hi = std::max(open, close) * (1.0 + std::abs(rng.normal()) * sigma / 2);
        const double lo = std::min(open, close) * (1.0 - std::abs(rng.normal()) * sigma / 2);
        b.close = std::round((round_tick(close) + shift) * 1e6) / 1e6;
        b.open = std::round((round_tick(open) + shift) * 1e6) / 1e6;
        b.high = std::round((round_tick(hi) + shift) * 1e6) / 1e6;
        b.low = std::round((round_tick(lo) + shift) * 1e6) / 1e6;
        b.high = std::max({b.high, b.open, b.close});
        b.low = std::min({b.low, b.open, b.close});
        const double lots = static_cast<double>(10 + rng.next() % 990) * (daily ? 1000.0 : 10.0);
        b.volume = lots;
        b.wap = std::round((b.high + b.low + b.close) / 3 * 1e4) / 1e4;
        b.count = static_cast<int>(lots / 10);
        if (daily) {
            b.date = ny_date(b.start_unix + 12 * 3600);
        } else if (req.format_date == 2) {
            b.date = std::to_string(b.start_unix);
        } else {
            b.date = ny_date_time(b.start_unix);
        }
        close = open;
    }
    const long long first = starts.front();
    out.start_text = ny_date_time(daily ? first + 9 * 3600 + 1800 : first);
    out.end_text = ny_date_time(end);
    out.ok = true;
    return out;
}

}  // namespace tandrel::sim::tws
