#include "server/json_util.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace tandrel::sim {

std::string dump(const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {
// Deeper texts are refused before parsing: printing a value recurses once per level.
bool nesting_within(std::string_view text, int max_depth) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}
}  // namespace

std::optional<Json> parse_json(std::string_view text) {
    if (!nesting_within(text, kMaxJsonDepth)) return std::nullopt;
    Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

namespace {
Json garble_value(const Json& v) {
    if (v.is_string()) return 1;
    if (v.is_number()) return dump(v);
    if (v.is_boolean()) return v.get<bool>() ? "yes" : "no";
    if (v.is_array()) return Json{{"items", v}};
    if (v.is_object()) return Json::array({v});
    return false;  // null
}
}  // namespace

Json garble_types(const Json& answer) {
    if (!answer.is_object()) return dump(answer);
    Json out = Json::object();
    for (auto it = answer.begin(); it != answer.end(); ++it) out[it.key()] = garble_value(it.value());
    return out;
}

std::string type_name(const Json& j) {
    if (j.is_null()) return "null";
    if (j.is_boolean()) return "boolean";
    if (j.is_number_integer()) return "integer";
    if (j.is_number()) return "number";
    if (j.is_string()) return "string";
    if (j.is_array()) return "array";
    if (j.is_object()) return "object";
    return "unknown";
}

double round_to(double value, int decimals) {
    const double f = std::pow(10.0, decimals);
    return std::round(value * f) / f;
}

double number_or(const Json& obj, const char* key, double def) {
    if (!obj.is_object()) return def;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return def;
    return it->get<double>();
}

std::string string_or(const Json& obj, const char* key, const std::string& def) {
    if (!obj.is_object()) return def;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return def;
    return it->get<std::string>();
}

std::string to_upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

std::string to_lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace tandrel::sim
