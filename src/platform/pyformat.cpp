#include "platform/pyformat.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

namespace tandrel::platform {
namespace {

struct NumberFormat {
    bool plus = false;
    bool grouping = false;
    int precision = 6;  // Python's default for 'f' and '%'
    bool percent = false;
};

constexpr int kMaxPrecision = 100;

// "[+][,][.N](f|%)" in this order, as Python's format mini-language orders them.
std::optional<NumberFormat> parse_format(std::string_view format) {
    NumberFormat out;
    std::size_t i = 0;
    if (i < format.size() && format[i] == '+') out.plus = true, ++i;
    if (i < format.size() && format[i] == ',') out.grouping = true, ++i;
    if (i < format.size() && format[i] == '.') {
        ++i;
        const char* begin = format.data() + i;
        const char* end = format.data() + format.size();
        int n = 0;
        const auto [p, ec] = std::from_chars(begin, end, n);
        if (ec != std::errc() || p == begin || n > kMaxPrecision) return std::nullopt;
        out.precision = n;
        i += static_cast<std::size_t>(p - begin);
    }
    if (i + 1 != format.size()) return std::nullopt;
    if (format[i] == '%') {
        out.percent = true;
    } else if (format[i] != 'f') {
        return std::nullopt;
    }
    return out;
}

// Digits of |value| with `precision` decimals, correctly rounded from the binary value (glibc's
// printf rounds exactly, as Python does).
std::string fixed_digits(double magnitude, int precision) {
    const int n = std::snprintf(nullptr, 0, "%.*f", precision, magnitude);
    if (n <= 0) return "0";
    std::vector<char> buf(static_cast<std::size_t>(n) + 1);
    std::snprintf(buf.data(), buf.size(), "%.*f", precision, magnitude);
    return std::string(buf.data(), static_cast<std::size_t>(n));
}

std::string group_thousands(const std::string& digits) {
    const std::size_t dot = digits.find('.');
    const std::string int_part = digits.substr(0, dot);
    const std::string rest = dot == std::string::npos ? "" : digits.substr(dot);
    std::string grouped;
    grouped.reserve(int_part.size() + int_part.size() / 3 + rest.size());
    const std::size_t lead = int_part.size() % 3;
    for (std::size_t i = 0; i < int_part.size(); ++i) {
        if (i != 0 && (i + 3 - lead) % 3 == 0) grouped.push_back(',');
        grouped.push_back(int_part[i]);
    }
    return grouped + rest;
}

// Python's repr-like text for a format this helper does not know: the shortest text that reads
// back as the same double, with ".0" on whole numbers.
std::string shortest_text(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    std::string s(buf, ec == std::errc() ? end : buf);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

}  // namespace

std::string pyfmt(double value, std::string_view format) {
    const auto parsed = parse_format(format);
    if (!parsed) return shortest_text(value);
    const NumberFormat& f = *parsed;

    std::string body;
    bool negative = false;
    if (std::isnan(value)) {
        body = "nan";  // Python never prints a sign for a NaN, whatever its sign bit
    } else {
        const double scaled = f.percent ? value * 100.0 : value;
        negative = std::signbit(scaled);
        const double magnitude = std::fabs(scaled);
        if (std::isinf(magnitude)) {
            body = "inf";
        } else {
            body = fixed_digits(magnitude, f.precision);
            if (f.grouping) body = group_thousands(body);
        }
    }

    std::string out;
    if (negative) {
        out = "-";
    } else if (f.plus) {
        out = "+";
    }
    out += body;
    if (f.percent) out += '%';
    return out;
}

}  // namespace tandrel::platform
