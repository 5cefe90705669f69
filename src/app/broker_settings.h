#pragma once
// The settings a broker starts with, as the wizard and the start menu write them into the
// configuration's "broker_config": the explanation each broker's choice shows, then its
// defaults (IBKR detects its port and account itself, MT5 uses the open terminal, "multi" runs
// both).
#include <string>

#include <nlohmann/json.hpp>

#include "platform/prompt.h"

namespace tandrel::app {

// An empty object for a broker without settings. Ctrl+C at the "multi" pause: UserInterrupt.
nlohmann::ordered_json broker_settings_for(platform::Prompt& prompt, const std::string& broker_name);

}  // namespace tandrel::app
