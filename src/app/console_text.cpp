#include "app/console_text.h"

namespace tandrel::app {

void print_line(platform::Console& console, std::string_view line) {
    std::string text(line);
    text += '\n';
    console.write(text);
}

std::string center(std::string_view text, std::size_t width) {
    if (text.size() >= width) return std::string(text);
    const std::size_t margin = width - text.size();
    const std::size_t left = margin / 2 + (margin & width & 1);
    return std::string(left, ' ') + std::string(text) + std::string(margin - left, ' ');
}

void clear_console(platform::Console& console, bool enabled) {
    if (enabled) console.write("\033[2J\033[H");
}

std::string first_chars(std::string_view text, std::size_t n) {
    return std::string(text.substr(0, std::min(n, text.size())));
}

std::string last_chars(std::string_view text, std::size_t n) {
    return std::string(text.substr(text.size() > n ? text.size() - n : 0));
}

}  // namespace tandrel::app
