#pragma once
// Reading the wire's numbers: plain decimal texts, read by hand on the decoder's hot path.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace tandrel::tws::numbers {

// A decimal integer with an optional sign; false for anything else or out of range.
inline bool parse_long(std::string_view text, std::int64_t& value) {
    if (text.size() == 1 && static_cast<unsigned>(text[0] - '0') <= 9) {  // flags, versions, types
        value = text[0] - '0';
        return true;
    }
    const char* p = text.data();
    const char* const end = p + text.size();
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p == end) return false;
    std::uint64_t magnitude = 0;
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // |INT64_MIN|
    // Eighteen digits never overflow; only longer texts need the check on each digit.
    const bool may_overflow = end - p > 18;
    for (; p != end; ++p) {
        const unsigned digit = static_cast<unsigned>(*p - '0');
        if (digit > 9) return false;
        if (may_overflow && magnitude > (kLimit - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    if (!negative && magnitude == kLimit) return false;
    value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

// A decimal like "187.31" with at most 15 digits is exact as digits / 10^k, and one IEEE
// division rounds it correctly. False for every other form (exponents, long texts, words).
inline bool parse_plain_decimal(std::string_view text, double& value) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8,
                                        1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool negative = p != end && *p == '-';
    if (negative) ++p;
    std::uint64_t digits = 0;
    const char* const whole_begin = p;
    for (; p != end && static_cast<unsigned>(*p - '0') <= 9; ++p) {
        digits = digits * 10 + static_cast<unsigned>(*p - '0');
    }
    const auto whole = static_cast<std::size_t>(p - whole_begin);
    std::size_t fraction = 0;
    if (p != end) {
        if (*p != '.') return false;
        const char* const fraction_begin = ++p;
        for (; p != end && static_cast<unsigned>(*p - '0') <= 9; ++p) {
            digits = digits * 10 + static_cast<unsigned>(*p - '0');
        }
        if (p != end) return false;
        fraction = static_cast<std::size_t>(p - fraction_begin);
    }
    // More digits may have overflowed; the general reader takes those.
    if (whole + fraction == 0 || whole + fraction > 15) return false;
    double result = static_cast<double>(digits);
    if (fraction != 0) result /= kPow10[fraction];
    value = negative ? -result : result;
    return true;
}

// Any number text std::from_chars reads (exponents, "inf", "nan", long texts).
bool parse_double_any(std::string_view text, double& value);

inline bool parse_double(std::string_view text, double& value) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    // How TWS writes an unset double: the largest one (Java's text of it, or C's).
    if (text == "1.7976931348623157E308" || text == "1.7976931348623157e+308") {
        value = std::numeric_limits<double>::max();
        return true;
    }
    return parse_plain_decimal(text, value) || parse_double_any(text, value);
}

}  // namespace tandrel::tws::numbers
