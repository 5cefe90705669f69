#pragma once
// How the start menu, the market menu and the wizard read an answer: a whole number as
// Python's int() reads a trimmed text, a 1-based menu position, and a question that has to be
// answered (no answer: UserInterrupt).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/prompt.h"

namespace tandrel::app {

// Optional sign, digits, single underscores between digits. Values beyond long long count as
// "a number, out of range".
struct ParsedNumber {
    bool is_number = false;
    std::optional<long long> value;
};
ParsedNumber parse_whole_number(const std::string& text);

// The 0-based index of a choice among count entries numbered from 1, or nothing.
std::optional<std::size_t> menu_index(const std::string& text, std::size_t count);

// The prompt's answer; throws UserInterrupt on Ctrl+C / end of input.
std::string answer_or_interrupt(platform::Prompt& prompt, std::string_view question);

// A configuration value shown in a line: a text as it is, anything else as JSON.
std::string value_text(const nlohmann::ordered_json& value);

}  // namespace tandrel::app
