#pragma once
// Small helpers for the console texts of the shell.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/text.h"

namespace tandrel::app {

// line + "\n", like a print() of the line.
void print_line(platform::Console& console, std::string_view line = "");

using platform::rule;

// text centred in width as Python's str.center does (spaces both sides, the odd one on the
// right unless text and width are both odd).
std::string center(std::string_view text, std::size_t width);

// Clears the screen (ANSI) when enabled; the shell enables it when stdout is a terminal.
void clear_console(platform::Console& console, bool enabled);

// First n characters, by bytes (tokens and ids are ASCII).
std::string first_chars(std::string_view text, std::size_t n);
std::string last_chars(std::string_view text, std::size_t n);

}  // namespace tandrel::app
