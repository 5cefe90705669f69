#pragma once
// The start menu of a configured client: the current configuration, then continue, change the
// broker, show the token, change the market. It asks through a Prompt and changes the
// application object's configuration (saved at once). An option that fails is logged and
// reported and the menu comes back: a failure here never sends the user to the first-run
// wizard.
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

#include "platform/prompt.h"

namespace tandrel::app {

class TradingTandrel;

class StartMenu {
public:
    // Both outlive the menu.
    StartMenu(TradingTandrel& app, platform::Prompt& prompt);

    // Returns when the user goes on. Ctrl+C / end of input: prints "Saliendo" and throws
    // ProcessExit{0}.
    void show();

private:
    void show_configuration();
    // True when the menu is over.
    bool choose(const std::string& choice);
    void change_broker();
    void change_market();
    // True when the user, now registered, goes on from the token window.
    bool show_token();
    std::string choose_broker();

    void print(std::string_view line = "");
    std::string ask(std::string_view question);

    TradingTandrel& app_;
    platform::Prompt& prompt_;
    std::shared_ptr<spdlog::logger> log_;
};

}  // namespace tandrel::app
