#pragma once
// The dashboard's access key: drawn anew at every start from the operating system's
// cryptographic random source, required on every request, compared in constant time.
#include <optional>
#include <string>
#include <string_view>

namespace tandrel::dashboard {

inline constexpr std::size_t kAccessKeyBytes = 24;  // 192 bits

// kAccessKeyBytes random bytes as lower-case hex; no value when the random source fails (then
// the dashboard does not start: a guessable key would open the account's data to any page).
std::optional<std::string> generate_access_key();

// Equal texts, in a time that depends on the lengths only, never on where they differ.
bool equal_in_constant_time(std::string_view a, std::string_view b);

// The key as the log file shows it: its first 4 characters, then "…" (the console shows it
// whole, once, at start).
std::string masked_access_key(std::string_view key);

}  // namespace tandrel::dashboard
