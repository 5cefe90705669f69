#pragma once
// The console's Prompt: lines written as print() writes them, answers read a line at a time,
// pauses that Ctrl+C ends, and an ANSI screen clear when enabled (stdout is a terminal).
#include "platform/console.h"
#include "platform/prompt.h"

namespace tandrel::platform {

class ConsolePrompt final : public Prompt {
public:
    // console outlives the prompt.
    ConsolePrompt(Console& console, bool clear_screen) : console_(console), clear_screen_(clear_screen) {}

    void show(std::string_view line) override;
    std::optional<std::string> ask(std::string_view question) override;
    bool pause(std::chrono::seconds d) override;
    void clear() override;

private:
    Console& console_;
    bool clear_screen_;
};

}  // namespace tandrel::platform
