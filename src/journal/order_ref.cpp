#include "journal/order_ref.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

namespace tandrel::journal {

namespace {

// A positive decimal number without sign or leading zeros.
std::optional<long long> read_positive(std::string_view digits) {
    if (digits.empty() || digits.front() == '0') return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    long long value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> make_order_ref(long long signal_id, long long attempt) {
    if (signal_id <= 0 || attempt <= 0 || attempt > kOrderRefMaxAttempt) return std::nullopt;
    return fmt::format("{}{}-{}", kOrderRefPrefix, signal_id, attempt);
}

std::optional<OrderRef> parse_order_ref(std::string_view text) {
    if (text.size() > kOrderRefMaxLength || !text.starts_with(kOrderRefPrefix)) return std::nullopt;
    text.remove_prefix(kOrderRefPrefix.size());
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto signal_id = read_positive(text.substr(0, dash));
    const auto attempt = read_positive(text.substr(dash + 1));
    if (!signal_id || !attempt || *attempt > kOrderRefMaxAttempt) return std::nullopt;
    return OrderRef{*signal_id, *attempt};
}

}  // namespace tandrel::journal
