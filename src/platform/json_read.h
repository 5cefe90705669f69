#pragma once
// Readers for outside JSON (server answers, config files, broker messages): a missing key, a
// null or a wrong type gives the default; nothing here throws.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tandrel::platform::json_read {

// j may be any JSON value; a non-object gives the default.
std::string get_string(const nlohmann::json& j, std::string_view key, std::string def = "");
double get_double(const nlohmann::json& j, std::string_view key, double def = 0.0);
long long get_int(const nlohmann::json& j, std::string_view key, long long def = 0);
bool get_bool(const nlohmann::json& j, std::string_view key, bool def = false);

// Value present and of the right type (numbers: finite numbers only), else no value.
// Integers also accept a whole JSON float inside the range of long long (3.0 -> 3); a float
// with a fraction (3.5), or an integer out of range, is a wrong type.
std::optional<std::string> opt_string(const nlohmann::json& j, std::string_view key);
std::optional<double> opt_double(const nlohmann::json& j, std::string_view key);
std::optional<long long> opt_int(const nlohmann::json& j, std::string_view key);
std::optional<bool> opt_bool(const nlohmann::json& j, std::string_view key);

// Lenient number: a JSON number, or a text that is wholly a finite decimal number ("12.5").
// Surrounding white space is allowed; "inf", "nan", hex, "1,5" and "" are not numbers.
std::optional<double> opt_number_lenient(const nlohmann::json& j, std::string_view key);
// The same rule applied to a value itself (an array element, say).
std::optional<double> lenient_number(const nlohmann::json& value);

// Object or array under key, else an empty object / array.
nlohmann::json get_object(const nlohmann::json& j, std::string_view key);
nlohmann::json get_array(const nlohmann::json& j, std::string_view key);

// Deepest nesting of arrays and objects accepted from outside. Deeper input is refused before
// it is parsed: a tree that deep would overflow the stack of the recursive code that walks it
// later (the writer, copies, comparisons).
inline constexpr int kMaxDepth = 64;

// True when arrays and objects in text nest at most max_depth deep ({"a": [1]} is 2 deep). A
// single pass over the characters that skips strings; it builds nothing and never recurses.
bool nesting_within(std::string_view text, int max_depth = kMaxDepth);

// Parses text; no value (never a throw) when it is not JSON or nests deeper than kMaxDepth.
// Every JSON read from outside the process goes through one of these two.
std::optional<nlohmann::json> parse(std::string_view text);
std::optional<nlohmann::ordered_json> parse_ordered(std::string_view text);

}  // namespace tandrel::platform::json_read
