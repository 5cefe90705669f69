#pragma once
// The configuration key "risk_selector_level": the risk selector's level, a whole number from 0
// (off, the default) to 4. A value that is not one of them stops the start with an error that
// names the key and the allowed values: trading at a level the user did not choose is worse
// than not starting.
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace tandrel::app {

inline constexpr const char* kRiskSelectorLevelKey = "risk_selector_level";

// A configuration value the client cannot run with. Not caught by the loading's own handlers
// (which would start the wizard): the start ends with the message.
class ConfigValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The level in the configuration: 0 when the key is absent or null; throws ConfigValueError
// for anything but a whole number from 0 to 4.
int read_risk_selector_level(const nlohmann::ordered_json& config);

// The level as the start menu shows it: "nivel 0 (desactivado)", "nivel 2 (🟡 Medio 50%)".
std::string risk_selector_summary(int level);

}  // namespace tandrel::app
