#include "platform/console_prompt.h"

#include <string>

namespace tandrel::platform {

void ConsolePrompt::show(std::string_view line) {
    std::string text(line);
    text += '\n';
    console_.write(text);
}

std::optional<std::string> ConsolePrompt::ask(std::string_view question) { return console_.read_line(question); }

bool ConsolePrompt::pause(std::chrono::seconds d) { return console_.sleep_for(d); }

void ConsolePrompt::clear() {
    if (clear_screen_) console_.write("\033[2J\033[H");
}

}  // namespace tandrel::platform
