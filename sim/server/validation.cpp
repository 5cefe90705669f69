#include "server/validation.h"

#include <cmath>

namespace tandrel::sim {

namespace {
std::string mask_text(unsigned types) {
    std::string out;
    auto add = [&](unsigned bit, const char* name) {
        if ((types & bit) == bit) {
            if (!out.empty()) out += " or ";
            out += name;
        }
    };
    if ((types & kNumber) == kNumber) {
        add(kNumber, "number");
    } else {
        add(kInteger, "integer");
        add(kFloat, "number");
    }
    add(kString, "string");
    add(kBool, "boolean");
    add(kObject, "object");
    add(kArray, "array");
    add(kNull, "null");
    return out;
}

bool matches(const Json& v, unsigned types) {
    if (v.is_null()) return types & kNull;
    if (v.is_boolean()) return types & kBool;
    if (v.is_number_integer()) return types & kInteger;
    if (v.is_number_float()) return types & kFloat;
    if (v.is_string()) return types & kString;
    if (v.is_object()) return types & kObject;
    if (v.is_array()) return types & kArray;
    return false;
}
}  // namespace

std::string key_path(const std::string& where, std::string_view key) {
    return where.empty() ? std::string(key) : where + "." + std::string(key);
}

bool check_keys(Call& call, const Json& obj, std::initializer_list<KeyRule> rules, const std::string& where) {
    const std::string what = where.empty() ? "body" : where;
    if (!obj.is_object()) {
        call.violation("wrong_type", where, what + " should be an object, got " + type_name(obj));
        return false;
    }
    bool ok = true;
    for (const KeyRule& rule : rules) {
        const std::string name = key_path(where, rule.key);
        auto it = obj.find(std::string(rule.key));
        if (it == obj.end()) {
            if (rule.required) {
                call.violation("missing_key", name, "missing key '" + name + "'");
                ok = false;
            }
            continue;
        }
        if (matches(*it, rule.types)) continue;
        // A whole float where an integer belongs (5.0 for 5) is accepted with a warning.
        if ((rule.types & kInteger) && it->is_number_float()) {
            const double d = it->get<double>();
            if (std::isfinite(d) && d == std::floor(d)) {
                call.violation("integral_float", name,
                               "key '" + name + "' should be an integer, got the float " + dump(*it), Severity::warning);
                continue;
            }
        }
        call.violation("wrong_type", name,
                       "key '" + name + "' should be " + mask_text(rule.types) + ", got " + type_name(*it));
        ok = false;
    }
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        bool known = false;
        for (const KeyRule& rule : rules) known = known || rule.key == it.key();
        if (!known) {
            const std::string name = key_path(where, it.key());
            call.violation("unexpected_key", name, "unexpected key '" + name + "'", Severity::warning);
        }
    }
    return ok;
}

void check_enum(Call& call, const Json& obj, std::string_view key, std::initializer_list<std::string_view> allowed,
                const std::string& where) {
    if (!obj.is_object()) return;
    auto it = obj.find(std::string(key));
    if (it == obj.end() || !it->is_string()) return;
    const std::string value = it->get<std::string>();
    for (std::string_view a : allowed) {
        if (a == value) return;
    }
    std::string list;
    for (std::string_view a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
    const std::string name = key_path(where, key);
    call.violation("unknown_value", name, "key '" + name + "' has the value \"" + value + "\"; expected one of " + list,
                   Severity::warning);
}

bool is_iso_utc(const std::string& text) {
    // YYYY-MM-DDTHH:MM:SS, an optional fraction, and Z, +00:00, -00:00 or nothing.
    auto digits = [&](std::size_t at, std::size_t n) {
        if (at + n > text.size()) return false;
        for (std::size_t i = at; i < at + n; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
        }
        return true;
    };
    auto is = [&](std::size_t at, char c) { return at < text.size() && text[at] == c; };
    if (!(digits(0, 4) && is(4, '-') && digits(5, 2) && is(7, '-') && digits(8, 2) && is(10, 'T') &&
          digits(11, 2) && is(13, ':') && digits(14, 2) && is(16, ':') && digits(17, 2)))
        return false;
    std::size_t at = 19;
    if (is(at, '.')) {
        std::size_t n = 0;
        while (digits(at + 1 + n, 1)) ++n;
        if (n == 0 || n > 9) return false;
        at += 1 + n;
    }
    const std::string zone = text.substr(at);
    return zone.empty() || zone == "Z" || zone == "+00:00" || zone == "-00:00";
}

void check_iso_utc(Call& call, const Json& obj, std::string_view key, const std::string& where) {
    if (!obj.is_object()) return;
    auto it = obj.find(std::string(key));
    if (it == obj.end() || !it->is_string()) return;
    if (!is_iso_utc(it->get<std::string>())) {
        const std::string name = key_path(where, key);
        call.violation("bad_time", name,
                       "key '" + name + "' should be an ISO 8601 UTC time, got \"" + it->get<std::string>() + "\"",
                       Severity::warning);
    }
}

}  // namespace tandrel::sim
