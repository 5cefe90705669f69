#pragma once
// The first-run wizard: terms, token, initial registration, the token shown, the update check,
// market, broker and its settings, then the new configuration saved and the next steps. It asks
// through a Prompt and uses the desktop dialogs where they exist; a dialog that fails once
// leaves the rest of the wizard on the prompt's forms.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include "platform/prompt.h"

namespace tandrel::app {

class TradingTandrel;

class FirstRunWizard {
public:
    // Both outlive the wizard.
    FirstRunWizard(TradingTandrel& app, platform::Prompt& prompt);

    // Fills and saves the application object's configuration. Terms refused, Ctrl+C in the
    // broker list, an applied update: ProcessExit.
    void run();

private:
    bool accept_terms();
    void register_token();
    void show_token();
    void check_for_update();
    std::string choose_broker();
    void save_configuration(const nlohmann::ordered_json& broker_config);
    void print_next_steps();
    void print_broker_list(const std::vector<std::string>& names);
    void print_registration_token_block();
    // The token window, when the dialogs exist and none has failed; false when not shown.
    bool token_window_shown();

    void print(std::string_view line = "");
    std::string ask(std::string_view question);

    TradingTandrel& app_;
    platform::Prompt& prompt_;
    std::shared_ptr<spdlog::logger> log_;
    bool console_only_ = false;  // a dialog failed: the rest on the prompt
};

}  // namespace tandrel::app
