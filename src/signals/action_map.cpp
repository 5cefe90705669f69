#include "signals/action_map.h"

#include <algorithm>

namespace tandrel::signals {

std::string to_upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string map_action(std::string_view raw_action) {
    const std::string upper = to_upper_ascii(raw_action);
    const auto it = std::find_if(ACTION_MAP.begin(), ACTION_MAP.end(),
                                 [&](const auto& row) { return row.first == upper; });
    if (it == ACTION_MAP.end()) return upper;
    return std::string(it->second);
}

bool is_permanent_failure(std::string_view failure_text) {
    return std::any_of(PERMANENT_ERROR_PATTERNS.begin(), PERMANENT_ERROR_PATTERNS.end(),
                       [&](std::string_view p) { return failure_text.find(p) != std::string_view::npos; });
}

}  // namespace tandrel::signals
