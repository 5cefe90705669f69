#pragma once
// The risk selector's rules, free of threads and brokers: the five risk levels (confidence
// threshold, initial stop, trailing distance), the sizing of an aggressive position, and one
// position with its trailing stop.
//
//   level  min_conf  trailing  stop   label
//   0      off
//   1      0.58      2.0 %     1.5 %  "🟢 Bajo 25%"
//   2      0.55      1.5 %     2.0 %  "🟡 Medio 50%"
//   3      0.52      1.2 %     2.5 %  "🔴 Alto 75%"
//   4      0.50      1.0 %     3.0 %  "💀 Máximo 100%"
#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tandrel::signals {

inline constexpr std::chrono::seconds kRiskSelectorMonitorInterval{30};
inline constexpr int kMaxAggressivePositions = 5;
inline constexpr double kAggressiveKellyCap = 0.15;
inline constexpr int kMinRiskLevel = 0;
inline constexpr int kMaxRiskLevel = 4;

struct RiskLevelConfig {
    double min_conf = 0.0;
    double trailing_pct = 0.0;  // fractions of the price
    double sl_pct = 0.0;
    std::string label;

    nlohmann::ordered_json to_json() const;  // {min_conf, trailing_pct, sl_pct, label}
};

// The level's row; no value for level 0 and for any level outside 1..4 (off).
std::optional<RiskLevelConfig> risk_level_config(int level);

// The value of an aggressive position: capital x capital_pct when both are above 0, else
// capital x min(kelly, 0.15) when both are above 0, else none (nothing to trade).
std::optional<double> aggressive_position_value(double capital, double capital_pct, double kelly_fraction);
// At least one share: max(1, trunc(value / price)); price must be above 0.
long long aggressive_quantity(double position_value, double price);

struct RiskSelectorPosition {
    std::string symbol;
    std::string direction;  // "LONG" or "SHORT"
    double entry_price = 0.0;
    double quantity = 0.0;  // whole shares as ordered; what the broker filled
    double stop_loss = 0.0;
    double trailing_pct = 0.0;
    double highest_price = 0.0;
    double lowest_price = 0.0;
    std::string opened_at;  // UTC, ISO 8601
    bool closed = false;
    std::optional<double> close_price;
    std::optional<std::string> close_reason;

    bool is_long() const { return direction == "LONG"; }

    // Applies the trailing rule to the current price. True when the position must be closed now
    // (close_reason is then "TRAILING_STOP"). The stop only moves in the position's favour.
    // moved_stop (optional) is set to whether the stop moved.
    bool update_trailing(double current_price, bool* moved_stop = nullptr);

    // (close - entry) x quantity, negated for a short.
    double pnl_at(double close_price, double closed_quantity) const;

    // {symbol, direction, entry_price, quantity, stop_loss, trailing_pct, highest_price,
    //  opened_at, closed, close_price, close_reason} (lowest_price is not part of it).
    nlohmann::ordered_json to_json() const;
};

// A new open position: stop at sl_pct from the signal price (below for LONG, above for SHORT),
// highest and lowest at the entry price.
RiskSelectorPosition new_aggressive_position(std::string symbol, std::string direction, double entry_price,
                                             double signal_price, double quantity, const RiskLevelConfig& level,
                                             std::string opened_at);

}  // namespace tandrel::signals
