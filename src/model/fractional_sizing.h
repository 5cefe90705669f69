#pragma once
// When an account sizes in fractions of a share, and the desired quantity in both modes. Every
// sizing site uses these so they behave alike; rounding to what a broker accepts is each
// adapter's business.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tandrel::model {

// An account with less available capital than this (and more than 0) sizes in fractions.
inline constexpr double FRACTIONAL_MODE_THRESHOLD_USD = 7500.0;
// Smallest cash amount of a fractional Interactive Brokers order; below it the adapter places
// a whole-share order instead.
inline constexpr double IBKR_FRACTIONAL_MIN_USD = 1.0;

// True exactly when 0 < capital < threshold. No capital value, or one that is not a number
// (NaN, or a JSON value that is not a number, such as a text), is whole-share mode.
bool is_fractional_mode(double capital, double threshold = FRACTIONAL_MODE_THRESHOLD_USD);
bool is_fractional_mode(std::optional<double> capital, double threshold = FRACTIONAL_MODE_THRESHOLD_USD);
bool is_fractional_mode(const nlohmann::json& capital, double threshold = FRACTIONAL_MODE_THRESHOLD_USD);

// The desired quantity and which mode made it. Whole-share mode gives a whole number; fractional
// mode an unrounded one, which may happen to be whole (100 / 50 = 2.0 fractional). The
// Interactive Brokers adapter looks only at the value: it treats a quantity as fractional when
// it has a non-zero fractional part (is_fractional_quantity), so 2.0 is placed as whole shares.
struct DesiredQuantity {
    double value = 0.0;
    bool fractional = false;  // computed in fractional mode (the 0 of unusable input is whole)

    // As the sizing texts show it: whole mode "1", fractional mode "3.75" or "2.0".
    std::string text() const;
};

// No/0/negative price or capital: a whole 0 in either mode. Whole mode: capital / price truncated toward zero.
// Fractional mode: capital / price, unrounded.
DesiredQuantity calculate_desired_quantity(std::optional<double> capital_to_use,
                                           std::optional<double> price, bool fractional_mode);

// A quantity with a non-zero fractional part (3.0 is not fractional; NaN and infinities are not).
bool is_fractional_quantity(double quantity);

// The lot step of one MetaTrader 5 symbol as the terminal reports it.
struct Mt5SymbolVolume {
    std::optional<double> volume_step;
};

// True exactly when there is symbol information whose volume_step is present, non-zero and
// below 1.0. The JSON form takes the terminal's symbol record (volume_step a number; a missing
// record, a null or a non-number gives false).
bool broker_supports_fractional_mt5(const std::optional<Mt5SymbolVolume>& symbol_info);
bool broker_supports_fractional_mt5(const nlohmann::json& symbol_info);

}  // namespace tandrel::model
