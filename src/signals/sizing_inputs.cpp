#include "signals/sizing_inputs.h"

#include <cmath>

#include "platform/json_read.h"
#include "signals/poller_limits.h"

namespace tandrel::signals {
namespace jr = platform::json_read;

namespace {

enum class Range {
    fraction,      // 0 (no fraction) or within (0, 1]
    kelly,         // at most 1; at or below the close threshold the BUY is a close signal
    non_negative,  // 0 or more
    any_number,    // the action's own rule decides the range
};

// The value as sent, short enough for a log line.
std::string shown(const nlohmann::json& value) {
    if (value.is_number_float() && !std::isfinite(value.get<double>())) {
        const double d = value.get<double>();
        return std::isnan(d) ? "nan" : (d > 0 ? "inf" : "-inf");
    }
    constexpr std::size_t kShownChars = 40;
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() > kShownChars) text = text.substr(0, kShownChars) + "...";
    return text;
}

std::string refusal(std::string_view key, const nlohmann::json& value, std::string_view why) {
    return std::string(kOrderSizeInvalid) + ": " + std::string(key) + "=" + shown(value) + " " + std::string(why);
}

// The failure text when record[key] is present, not null and outside range.
std::optional<std::string> check(const nlohmann::json& record, std::string_view key, Range range) {
    if (!record.is_object()) return std::nullopt;
    const auto it = record.find(std::string(key));
    if (it == record.end() || it->is_null()) return std::nullopt;
    const std::optional<double> v = jr::lenient_number(*it);
    if (!v) return refusal(key, *it, "no es un numero finito");
    switch (range) {
        case Range::fraction:
            if (*v < 0.0 || *v > 1.0) return refusal(key, *it, "fuera de (0, 1]");
            break;
        case Range::kelly:
            if (*v > 1.0) return refusal(key, *it, "mayor que 1");
            break;
        case Range::non_negative:
            if (*v < 0.0) return refusal(key, *it, "negativo");
            break;
        case Range::any_number:
            break;
    }
    return std::nullopt;
}

bool is_zero_or_absent(const nlohmann::json& record, std::string_view key) {
    const std::optional<double> v = jr::opt_number_lenient(record, key);
    return !v || *v == 0.0;
}

// capital_pct at the top level, or inside extra_data when the top level has none; then the
// Kelly fraction when no capital fraction sizes the order.
std::optional<std::string> check_fractions(const PendingSignal& signal) {
    if (auto bad = check(signal.raw, "capital_pct", Range::fraction)) return bad;
    if (is_zero_or_absent(signal.raw, "capital_pct")) {
        if (auto bad = check(signal.extra_data, "capital_pct", Range::fraction)) return bad;
    }
    if (signal.capital_pct > 0.0) return std::nullopt;
    return check(signal.raw, "kelly_fraction", Range::kelly);
}

std::optional<std::string> check_master_prices(const PendingSignal& signal) {
    for (const char* key : {"current_price", "execution_price", "entry_price", "price"}) {
        if (auto bad = check(signal.raw, key, Range::non_negative)) return bad;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> invalid_sizing_input(const PendingSignal& signal, Action action) {
    if (action == Action::buy || action == Action::buy_increase || action == Action::short_open) {
        if (auto bad = check_fractions(signal)) return bad;
        return check_master_prices(signal);
    }
    if (action == Action::place_limit) {
        if (auto bad = check(signal.raw, "limit_price", Range::any_number)) return bad;
        if (auto bad = check(signal.raw, "price", Range::any_number)) return bad;
        if (auto bad = check(signal.raw, "quantity", Range::non_negative)) return bad;
        if (signal.quantity > 0.0) return std::nullopt;
        return check_fractions(signal);
    }
    if (action == Action::sell_partial || action == Action::cover_partial || action == Action::buy_partial_short) {
        // Above 1 keeps the partial rule's own fallback (a third).
        if (auto bad = check(signal.raw, "sell_percentage", Range::non_negative)) return bad;
        if (is_zero_or_absent(signal.raw, "sell_percentage")) {
            return check(signal.extra_data, "sell_percentage", Range::non_negative);
        }
    }
    return std::nullopt;
}

}  // namespace tandrel::signals
