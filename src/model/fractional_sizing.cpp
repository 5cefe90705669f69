#include "model/fractional_sizing.h"

#include <cmath>

#include <fmt/format.h>

#include "model/trading_types.h"

namespace tandrel::model {

bool is_fractional_mode(double capital, double threshold) {
    if (!std::isfinite(capital)) return false;
    return capital > 0.0 && capital < threshold;
}

bool is_fractional_mode(std::optional<double> capital, double threshold) {
    if (!capital) return false;
    return is_fractional_mode(*capital, threshold);
}

bool is_fractional_mode(const nlohmann::json& capital, double threshold) {
    if (!capital.is_number()) return false;  // null, text, boolean, object: whole-share mode
    return is_fractional_mode(capital.get<double>(), threshold);
}

std::string DesiredQuantity::text() const {
    if (fractional && std::isfinite(value) && std::fabs(value) < 1e16 && std::floor(value) == value) {
        return fmt::format("{:.1f}", value);  // a fractional-mode 2.0 reads "2.0"
    }
    return quantity_text(value);
}

DesiredQuantity calculate_desired_quantity(std::optional<double> capital_to_use, std::optional<double> price,
                                           bool fractional_mode) {
    // Unusable input gives a whole 0 in either mode; "not > 0" also refuses NaN.
    if (!price || !(*price > 0.0) || !capital_to_use || !(*capital_to_use > 0.0)) return {};
    const double raw = *capital_to_use / *price;
    if (!std::isfinite(raw)) return {};
    return DesiredQuantity{fractional_mode ? raw : std::trunc(raw), fractional_mode};
}

bool is_fractional_quantity(double quantity) {
    return std::isfinite(quantity) && std::trunc(quantity) != quantity;
}

bool broker_supports_fractional_mt5(const std::optional<Mt5SymbolVolume>& symbol_info) {
    if (!symbol_info || !symbol_info->volume_step) return false;
    const double step = *symbol_info->volume_step;
    return std::isfinite(step) && step > 0.0 && step < 1.0;  // a negative step is garbage, not a lot size
}

bool broker_supports_fractional_mt5(const nlohmann::json& symbol_info) {
    if (!symbol_info.is_object()) return false;
    auto it = symbol_info.find("volume_step");
    if (it == symbol_info.end() || !it->is_number()) return false;
    return broker_supports_fractional_mt5(Mt5SymbolVolume{it->get<double>()});
}

}  // namespace tandrel::model
