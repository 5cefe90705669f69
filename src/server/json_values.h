#pragma once
// Body values the request builders share.
#include <optional>

#include <nlohmann/json.hpp>

namespace tandrel::server {

// The value, or null when there is none.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    if (value) return *value;
    return nullptr;
}

}  // namespace tandrel::server
