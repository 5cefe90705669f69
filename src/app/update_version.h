#pragma once
// Version texts of the client ("4.0.2") and their order, for the no-downgrade rule of the
// self-update.
#include <optional>
#include <string_view>

namespace tandrel::app {

// -1, 0 or 1 as a is older than, the same as or newer than b, comparing dot-separated whole
// numbers ("4.0.10" is newer than "4.0.9"; missing parts count as 0, so "4.1" equals "4.1.0").
// No value when either is not of that form (empty, letters, signs, empty parts).
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Whether offered is a version strictly newer than running; false for any text not of the form.
bool is_newer_version(std::string_view offered, std::string_view running);

}  // namespace tandrel::app
