#pragma once
// Checks of the bodies the client sends: keys, JSON types, known values, time texts.
// Missing keys and wrong types are errors (the endpoint answers 400); unexpected keys,
// unknown values and badly formed times are warnings (recorded, the call goes on).
#include <initializer_list>
#include <string>
#include <string_view>

#include "server/call.h"

namespace tandrel::sim {

enum TypeMask : unsigned {
    kString = 1,
    kInteger = 2,
    kFloat = 4,
    kNumber = kInteger | kFloat,
    kBool = 8,
    kNull = 16,
    kObject = 32,
    kArray = 64,
    kAny = 127,
};

struct KeyRule {
    std::string_view key;
    unsigned types;
    bool required = true;
};

// `where` names the checked object in messages ("" for the body, "positions[2]" ...).
// Returns false when an error was recorded.
bool check_keys(Call& call, const Json& obj, std::initializer_list<KeyRule> rules, const std::string& where = "");

// Warns when obj[key] is a string outside `allowed`.
void check_enum(Call& call, const Json& obj, std::string_view key, std::initializer_list<std::string_view> allowed,
                const std::string& where = "");
// Warns when obj[key] is a string that is not an ISO 8601 date-time in UTC.
void check_iso_utc(Call& call, const Json& obj, std::string_view key, const std::string& where = "");
bool is_iso_utc(const std::string& text);

std::string key_path(const std::string& where, std::string_view key);

}  // namespace tandrel::sim
