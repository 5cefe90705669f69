#pragma once
// JSON helpers of the simulator: ordered objects everywhere, dumping that never throws, and the
// type garbling used by the "wrong_types" fault.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tandrel::sim {

using Json = nlohmann::ordered_json;

// Compact text; invalid UTF-8 inside strings is replaced instead of throwing.
std::string dump(const Json& j);

// No value when the text is not JSON, or nests deeper than kMaxJsonDepth.
std::optional<Json> parse_json(std::string_view text);
constexpr int kMaxJsonDepth = 256;

// Every top-level value of an object answer swapped for one of another type (strings become
// numbers, numbers strings, booleans strings, arrays objects, objects arrays, null false).
// A non-object answer becomes a string.
Json garble_types(const Json& answer);

// Name of a value's JSON type, for messages ("string", "integer", "number", ...).
std::string type_name(const Json& j);

double round_to(double value, int decimals);

// Reads a number that may be absent or of another type; def when it is not a number.
double number_or(const Json& obj, const char* key, double def);
std::string string_or(const Json& obj, const char* key, const std::string& def);

std::string to_upper(std::string s);
std::string to_lower(std::string s);

}  // namespace tandrel::sim
