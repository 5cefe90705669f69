#pragma once
// A payload read field by field in one walk over its bytes: a number is parsed as its digits
// are passed, so the end of its field is found on the way and no field is looked at twice.
// Each read gives what FieldReader's read of the same name gives (wire.h). What it cannot read
// (a missing field, a text that is not the number the layout says) it does not explain: it
// marks itself failed and every later read gives zero or an empty text. The caller then reads
// the payload again with FieldReader, whose errors name the field and what was found.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tws/wire.h"

namespace tandrel::tws {

class FieldCursor {
public:
    explicit FieldCursor(std::string_view payload)
        : p_(payload.data()), begin_(payload.data()), end_(payload.data() + payload.size()),
          window_(payload.data()) {}

    // False once a read could not be satisfied.
    bool ok() const { return ok_; }

    [[gnu::always_inline]] std::string_view next_string() {
        // Most texts are empty or one character (versions, flags): those need no scan.
        if (end_ - p_ >= 2) {
            if (p_[0] == '\0') return {p_++, 0};
            if (p_[1] == '\0') {
                const std::string_view text(p_, 1);
                p_ += 2;
                return text;
            }
        }
        const char* const nul = find_nul(p_);
        if (nul == nullptr) return failed_text();
        const std::string_view text(p_, static_cast<std::size_t>(nul - p_));
        p_ = nul + 1;
        return text;
    }
    std::string next_string_copy() { return std::string(next_string()); }
    void next_string_into(std::string& out) {
        const std::string_view text = next_string();
        if (text.empty()) {
            out.clear();
        } else {
            out.assign(text.data(), text.size());
        }
    }
    void skip(std::size_t count = 1) {
        for (std::size_t i = 0; i < count && ok_; ++i) next_string();
    }
    // A count of items of `fields_per_item` fields each: negative or more than the bytes left
    // can hold (each field takes at least its NUL) fails, as decode::read_count refuses it.
    int next_count(int fields_per_item) {
        const int count = next_int();
        const auto per_item = static_cast<std::size_t>(fields_per_item > 0 ? fields_per_item : 1);
        if (count < 0 || static_cast<std::size_t>(count) > static_cast<std::size_t>(end_ - p_) / per_item) {
            return static_cast<int>(failed_number());
        }
        return count;
    }

    std::int64_t next_long() { return read_long(0); }
    std::int64_t next_long_max() { return read_long(kUnsetLong); }
    int next_int() { return read_int(0); }
    int next_int_max() { return read_int(kUnsetInt); }
    double next_double() { return read_double(0.0); }
    double next_double_max() {
        // TWS's text of the unset double (Java's, or C's), compared whole instead of walked.
        if (end_ - p_ >= 23 && p_[0] == '1' && p_[1] == '.') {
            if (std::memcmp(p_, "1.7976931348623157E308", 23) == 0) {
                p_ += 23;
                return std::numeric_limits<double>::max();
            }
            if (end_ - p_ >= 24 && std::memcmp(p_, "1.7976931348623157e+308", 24) == 0) {
                p_ += 24;
                return std::numeric_limits<double>::max();
            }
        }
        return read_double(kUnsetDouble);
    }

    double next_decimal() {
        double value = 0.0;
        // Up to nine digits: never one of the unset sentinels TWS writes for a quantity.
        if (plain_decimal(value, 9)) [[likely]] return value;
        return read_decimal_text();
    }

    bool next_bool() {
        if (end_ - p_ >= 2 && (p_[0] == '0' || p_[0] == '1') && p_[1] == '\0') {
            const bool value = p_[0] == '1';
            p_ += 2;
            return value;
        }
        const std::string_view text = next_string();
        if (!ok_) return false;
        if (text.empty() || text == "false" || text == "False") return false;
        if (text == "true" || text == "True") return true;
        std::int64_t value = 0;
        if (!numbers::parse_long(text, value)) return failed_number() != 0.0;
        return value != 0;
    }

private:
    // The NUL that ends the field starting at `from`, or nullptr when the payload ends first.
    // The NULs of up to 64 bytes are kept as a bit mask, so that the fields after the first one
    // in those bytes are found from it without looking at the bytes again.
    const char* find_nul(const char* from) {
        while (true) {
            const auto offset = static_cast<std::size_t>(from - window_);
            if (offset < window_size_) {
                const std::uint64_t ahead = mask_ >> offset;
                if (ahead != 0) return from + std::countr_zero(ahead);
                from = window_ + window_size_;
            }
            if (from == end_) return nullptr;
            scan_window(from);
        }
    }

    // Marks the NULs of the (up to) 64 bytes at `from` in mask_; nothing past the payload is read.
    void scan_window(const char* from) {
        const auto size = std::min<std::size_t>(static_cast<std::size_t>(end_ - from), 64);
        std::uint64_t mask = 0;
        std::size_t at = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const auto nul_bits = [&](const char* chunk) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk)), zero))));
        };
        for (; at + 16 <= size; at += 16) mask |= nul_bits(from + at) << at;
        if (at < size && end_ - begin_ >= 16) {
            // The last bytes, fewer than 16: the 16 that end the payload, those already seen dropped.
            const std::size_t rest = size - at;
            mask |= (nul_bits(end_ - 16) >> (16 - rest)) << at;
            at = size;
        }
#endif
        for (; at < size; ++at) {
            if (from[at] == '\0') mask |= std::uint64_t{1} << at;
        }
        window_ = from;
        window_size_ = size;
        mask_ = mask;
    }

    std::string_view failed_text() {
        ok_ = false;
        p_ = end_;
        return {};
    }
    double failed_number() {
        failed_text();
        return 0.0;
    }

    // An optional '-' and up to `max_digits` digits ending the field: read and passed (true).
    // Anything else (an empty field included) is left unread (false).
    bool plain_integer(std::int64_t& value, std::ptrdiff_t max_digits) {
        if (end_ - p_ >= 2 && p_[1] == '\0' && static_cast<unsigned>(p_[0] - '0') <= 9) {
            value = p_[0] - '0';  // ids, versions, types, flags
            p_ += 2;
            return true;
        }
        const char* p = p_;
        const bool negative = p != end_ && *p == '-';
        if (negative) ++p;
        const char* const digits = p;
        std::uint64_t magnitude = 0;
        for (; p != end_ && p - digits <= max_digits; ++p) {
            const auto digit = static_cast<unsigned>(*p - '0');
            if (digit > 9) break;
            magnitude = magnitude * 10 + digit;
        }
        if (p == end_ || *p != '\0' || p == digits || p - digits > max_digits) return false;
        value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
        p_ = p + 1;
        return true;
    }

    // The plain decimals numbers::parse_plain_decimal reads ("187.31", "-5", ".5"), with at most
    // `max_digits` digits, read and passed (true); anything else left unread (false).
    bool plain_decimal(double& value, std::size_t max_digits) {
        static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8,
                                            1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        const char* p = p_;
        const bool negative = p != end_ && *p == '-';
        if (negative) ++p;
        std::uint64_t digits = 0;
        std::size_t count = 0;
        std::size_t fraction = 0;
        for (; p != end_; ++p) {
            const auto digit = static_cast<unsigned>(*p - '0');
            if (digit > 9) break;
            digits = digits * 10 + digit;
            ++count;
        }
        if (p != end_ && *p == '.') {
            for (++p; p != end_; ++p) {
                const auto digit = static_cast<unsigned>(*p - '0');
                if (digit > 9) break;
                digits = digits * 10 + digit;
                ++fraction;
            }
            count += fraction;
        }
        if (p == end_ || *p != '\0' || count == 0 || count > max_digits) return false;
        double result = static_cast<double>(digits);
        if (fraction != 0) result /= kPow10[fraction];
        value = negative ? -result : result;
        p_ = p + 1;
        return true;
    }

    // The fast forms inline, the rest (other texts, empty fields, failures) out of the way.
    // An empty field (most of an order's): the value that stands for it.
    bool empty_field() {
        if (p_ == end_ || *p_ != '\0') return false;
        ++p_;
        return true;
    }

    std::int64_t read_long(std::int64_t empty) {
        if (empty_field()) return empty;
        std::int64_t value = 0;
        if (plain_integer(value, 18)) [[likely]] return value;
        return read_long_text(empty);
    }
    int read_int(int empty) {
        if (empty_field()) return empty;
        std::int64_t value = 0;
        if (plain_integer(value, 9)) [[likely]] return static_cast<int>(value);
        return read_int_text(empty);
    }
    double read_double(double empty) {
        if (empty_field()) return empty;
        double value = 0.0;
        if (plain_decimal(value, 15)) [[likely]] return value;
        return read_double_text(empty);
    }

    [[gnu::noinline]] std::int64_t read_long_text(std::int64_t empty) {
        const std::string_view text = next_string();
        if (!ok_) return 0;
        if (text.empty()) return empty;
        std::int64_t value = 0;
        if (!numbers::parse_long(text, value)) return static_cast<std::int64_t>(failed_number());
        return value;
    }
    [[gnu::noinline]] int read_int_text(int empty) {
        const std::string_view text = next_string();
        if (!ok_) return 0;
        if (text.empty()) return empty;
        std::int64_t value = 0;
        if (!numbers::parse_long(text, value) || value < std::numeric_limits<int>::min() ||
            value > std::numeric_limits<int>::max()) {
            return static_cast<int>(failed_number());
        }
        return static_cast<int>(value);
    }
    [[gnu::noinline]] double read_double_text(double empty) {
        const std::string_view text = next_string();
        if (!ok_) return 0.0;
        if (text.empty()) return empty;
        double value = 0.0;
        if (!general_double(text, value)) return failed_number();
        return value;
    }
    [[gnu::noinline]] double read_decimal_text() {
        const std::string_view text = next_string();
        if (!ok_) return 0.0;
        if (text.empty() || text == "2147483647" || text == "9223372036854775807" ||
            text == "1.7976931348623157E308") {
            return kUnsetDecimal;
        }
        double value = 0.0;
        if (!numbers::parse_double(text, value) || !std::isfinite(value)) return failed_number();
        return value;
    }
    // numbers::parse_double of a text plain_decimal() did not take: a plain decimal it only
    // takes behind a '+', so without one it goes past the plain reader that would walk it again.
    static bool general_double(std::string_view text, double& value) {
        if (text.front() == '+') return numbers::parse_double(text, value);
        if (text == "1.7976931348623157E308" || text == "1.7976931348623157e+308") {
            value = std::numeric_limits<double>::max();
            return true;
        }
        return numbers::parse_double_any(text, value);
    }

    const char* p_;
    const char* const begin_;
    const char* const end_;
    const char* window_;              // the bytes mask_ describes: window_size_ of them
    std::size_t window_size_ = 0;
    std::uint64_t mask_ = 0;          // bit i: window_[i] is a NUL
    bool ok_ = true;
};

}  // namespace tandrel::tws
