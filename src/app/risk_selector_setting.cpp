#include "app/risk_selector_setting.h"

#include <cmath>

#include <fmt/format.h>

#include "signals/risk_selector_rules.h"

namespace tandrel::app {

int read_risk_selector_level(const nlohmann::ordered_json& config) {
    if (!config.is_object()) return 0;
    const auto it = config.find(kRiskSelectorLevelKey);
    if (it == config.end() || it->is_null()) return 0;
    const nlohmann::ordered_json& value = *it;
    bool whole = false;
    double number = 0.0;
    if (value.is_number_integer() || value.is_number_unsigned()) {
        whole = true;
        number = value.get<double>();
    } else if (value.is_number_float()) {
        number = value.get<double>();
        whole = std::isfinite(number) && number == std::trunc(number);
    }
    if (!whole || number < signals::kMinRiskLevel || number > signals::kMaxRiskLevel) {
        throw ConfigValueError(fmt::format(
            "Configuracion invalida: '{}' = {} - valores permitidos: 0, 1, 2, 3 o 4 (0 = desactivado)",
            kRiskSelectorLevelKey, value.dump()));
    }
    return static_cast<int>(number);
}

std::string risk_selector_summary(int level) {
    const auto config = signals::risk_level_config(level);
    return fmt::format("nivel {} ({})", level, config ? config->label : std::string("desactivado"));
}

}  // namespace tandrel::app
