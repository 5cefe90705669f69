#pragma once
// ASCII text helpers shared by every folder: case folding, trimming, rules of repeated characters.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tandrel::platform {

// ASCII upper / lower case; other bytes (UTF-8 included) pass unchanged.
std::string upper(std::string_view text);
std::string lower(std::string_view text);

// text without leading and trailing spaces, tabs, carriage returns and newlines.
std::string trim(std::string_view text);

// text without leading and trailing ASCII white space (those and form feeds, vertical tabs), as a
// view into text: console lines and .env entries.
std::string_view trim_white_space(std::string_view text);

// Whether value is one of names.
bool is_one_of(std::string_view value, std::initializer_list<std::string_view> names);

// url without the slashes at its end.
std::string without_trailing_slash(std::string url);

// n characters c, the separator lines of the console texts.
std::string rule(char c = '=', std::size_t n = 60);

}  // namespace tandrel::platform
