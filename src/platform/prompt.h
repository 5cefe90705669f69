#pragma once
// Prompt: how the first-run wizard, the start menu and the token recovery talk with the user,
// whoever answers (the console today, desktop dialogs later). The texts are the callers'; a
// prompt only shows them and hands back the answers.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel::platform {

class Prompt {
public:
    virtual ~Prompt() = default;
    // Shows one line of text.
    virtual void show(std::string_view line) = 0;
    // Asks question (shown as it stands) and waits for one answer, without surrounding white
    // space. No value when the user interrupts (Ctrl+C) or no answer can come (end of input).
    virtual std::optional<std::string> ask(std::string_view question) = 0;
    // Waits d; false when the user interrupts meanwhile.
    virtual bool pause(std::chrono::seconds d) = 0;
    // Starts a new screen (the console clears itself when it is a terminal).
    virtual void clear() = 0;
};

}  // namespace tandrel::platform
