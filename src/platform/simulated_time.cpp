// Reading the demo's simulated time settings (declared in platform/clock.h).
#include <cctype>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "platform/clock.h"

namespace tandrel::platform {
namespace {

constexpr double kFastestSpeed = 100000.0;

// Reads exactly `width` digits at text[pos] into out; advances pos.
bool read_digits(std::string_view text, std::size_t& pos, std::size_t width, int& out) {
    if (pos + width > text.size()) return false;
    int value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const char c = text[pos + i];
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + (c - '0');
    }
    pos += width;
    out = value;
    return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

std::optional<WallTime> parse_iso8601_with_offset(std::string_view text) {
    using namespace std::chrono;
    std::size_t pos = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!read_digits(text, pos, 4, y) || !expect(text, pos, '-') || !read_digits(text, pos, 2, mo) ||
        !expect(text, pos, '-') || !read_digits(text, pos, 2, d))
        return std::nullopt;
    if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) return std::nullopt;
    ++pos;
    if (!read_digits(text, pos, 2, h) || !expect(text, pos, ':') || !read_digits(text, pos, 2, mi) ||
        !expect(text, pos, ':') || !read_digits(text, pos, 2, s))
        return std::nullopt;
    Duration fraction{0};
    if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
        ++pos;
        std::int64_t scale = 100'000'000;  // nanoseconds of the first fractional digit
        const std::size_t first = pos;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
            fraction += Duration((text[pos] - '0') * scale);
            scale /= 10;
            ++pos;
        }
        if (pos == first) return std::nullopt;
    }
    seconds offset{0};
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int oh = 0, om = 0;
        if (!read_digits(text, pos, 2, oh)) return std::nullopt;
        if (pos < text.size() && text[pos] == ':') ++pos;
        if (!read_digits(text, pos, 2, om)) return std::nullopt;
        if (oh > 23 || om > 59) return std::nullopt;
        offset = sign * (hours(oh) + minutes(om));
    } else {
        return std::nullopt;  // an offset is required: a bare time is ambiguous
    }
    if (pos != text.size()) return std::nullopt;
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    const auto local = sys_days{date} + hours(h) + minutes(mi) + seconds(s);
    return WallTime{duration_cast<WallTime::duration>((local - offset).time_since_epoch() + fraction)};
}

std::optional<SimulatedTime> read_simulated_time(const char* start, const char* speed,
                                                 std::vector<std::string>& errors) {
    const bool has_start = start && *start;
    const bool has_speed = speed && *speed;
    if (!has_start) {
        if (has_speed)
            errors.push_back(fmt::format(
                "TANDREL_SIM_CLOCK_SPEED={} ignored: it applies only with TANDREL_SIM_CLOCK", speed));
        return std::nullopt;
    }
    const auto moment = parse_iso8601_with_offset(start);
    if (!moment) {
        errors.push_back(fmt::format(
            "TANDREL_SIM_CLOCK={} ignored: expected an ISO 8601 time with offset such as "
            "2026-12-18T15:55:00-05:00; the clock runs on real time",
            start));
        return std::nullopt;
    }
    SimulatedTime simulated{*moment, 1.0};
    if (has_speed) {
        const std::string_view text(speed);
        double value = 0.0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) ||
            value <= 0.0 || value > kFastestSpeed) {
            errors.push_back(fmt::format(
                "TANDREL_SIM_CLOCK_SPEED={} ignored: expected a number above 0 and up to {:.0f}; "
                "the simulated clock runs at speed 1",
                speed, kFastestSpeed));
        } else {
            simulated.speed = value;
        }
    }
    return simulated;
}

}  // namespace tandrel::platform
