#include "platform/json_read.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tandrel::platform::json_read {
namespace {

using nlohmann::json;

// The member under key, or nullptr when j is not an object or has no such member.
const json* member(const json& j, std::string_view key) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(std::string(key));
    if (it == j.end()) return nullptr;
    return &*it;
}

std::optional<double> finite_double(const json& v) {
    if (!v.is_number()) return std::nullopt;
    const double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// Integers as they are; floats only when whole and inside the range of long long.
std::optional<long long> whole_integer(const json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<json::number_unsigned_t>();
        if (u > static_cast<json::number_unsigned_t>(std::numeric_limits<long long>::max()))
            return std::nullopt;
        return static_cast<long long>(u);
    }
    if (v.is_number_integer()) return v.get<json::number_integer_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // 2^63 is exactly representable; anything at or above it does not fit.
        constexpr double limit = 9223372036854775808.0;
        if (!std::isfinite(d) || d != std::trunc(d) || d >= limit || d < -limit) return std::nullopt;
        return static_cast<long long>(d);
    }
    return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Optional sign, digits with an optional fraction (or a fraction alone), optional exponent.
bool is_decimal_text(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t int_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
    std::size_t frac_digits = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

std::string_view trim_spaces(std::string_view s) {
    const auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string get_string(const json& j, std::string_view key, std::string def) {
    return opt_string(j, key).value_or(std::move(def));
}

double get_double(const json& j, std::string_view key, double def) {
    return opt_double(j, key).value_or(def);
}

long long get_int(const json& j, std::string_view key, long long def) {
    return opt_int(j, key).value_or(def);
}

bool get_bool(const json& j, std::string_view key, bool def) {
    return opt_bool(j, key).value_or(def);
}

std::optional<std::string> opt_string(const json& j, std::string_view key) {
    const json* v = member(j, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<double> opt_double(const json& j, std::string_view key) {
    const json* v = member(j, key);
    if (!v) return std::nullopt;
    return finite_double(*v);
}

std::optional<long long> opt_int(const json& j, std::string_view key) {
    const json* v = member(j, key);
    if (!v) return std::nullopt;
    return whole_integer(*v);
}

std::optional<bool> opt_bool(const json& j, std::string_view key) {
    const json* v = member(j, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<double> lenient_number(const json& value) {
    if (value.is_number()) return finite_double(value);
    if (!value.is_string()) return std::nullopt;
    std::string_view text = trim_spaces(value.get_ref<const std::string&>());
    if (!is_decimal_text(text)) return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);  // from_chars takes no leading '+'
    double d = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(d))
        return std::nullopt;
    return d;
}

std::optional<double> opt_number_lenient(const json& j, std::string_view key) {
    const json* v = member(j, key);
    if (!v) return std::nullopt;
    return lenient_number(*v);
}

json get_object(const json& j, std::string_view key) {
    const json* v = member(j, key);
    if (!v || !v->is_object()) return json::object();
    return *v;
}

json get_array(const json& j, std::string_view key) {
    const json* v = member(j, key);
    if (!v || !v->is_array()) return json::array();
    return *v;
}

bool nesting_within(std::string_view text, int max_depth) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;  // the escaped character, a quote included
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return false;
        } else if (c == ']' || c == '}') {
            --depth;  // unbalanced text is the parser's to refuse
        }
    }
    return true;
}

namespace {
template <class Json>
std::optional<Json> parse_within_depth(std::string_view text) {
    if (!nesting_within(text)) return std::nullopt;
    Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}
}  // namespace

std::optional<json> parse(std::string_view text) { return parse_within_depth<json>(text); }

std::optional<nlohmann::ordered_json> parse_ordered(std::string_view text) {
    return parse_within_depth<nlohmann::ordered_json>(text);
}

}  // namespace tandrel::platform::json_read
