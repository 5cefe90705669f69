/*
 * Holds the arithmetic of an aggressive position from sizing to P&L, with no locks, clock or
 * broker calls. A level's row supplies the stop and trailing fractions, new_aggressive_position
 * fixes the starting stop and extremes, and update_trailing then moves them with each price it is
 * given. Since that call changes the position, callers that share one must hold their own lock, as
 * the monitor does.
 */
#include "signals/risk_selector_rules.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tandrel::signals {

nlohmann::ordered_json RiskLevelConfig::to_json() const {
    return {{"min_conf", min_conf}, {"trailing_pct", trailing_pct}, {"sl_pct", sl_pct}, {"label", label}};
}

std::optional<RiskLevelConfig> risk_level_config(int level) {
    static const std::array<RiskLevelConfig, 4> kLevels = {{
        {0.58, 0.02, 0.015, "🟢 Bajo 25%"},
        {0.55, 0.015, 0.02, "🟡 Medio 50%"},
        {0.52, 0.012, 0.025, "🔴 Alto 75%"},
        {0.50, 0.01, 0.03, "💀 Máximo 100%"},
    }};
    if (level < 1 || level > kMaxRiskLevel) return std::nullopt;
    // Rows start at level 1, so level 3 reads index 2.
    return kLevels[static_cast<std::size_t>(level - 1)];
}

std::optional<double> aggressive_position_value(double capital, double capital_pct, double kelly_fraction) {
    if (capital > 0.0 && capital_pct > 0.0) return capital * capital_pct;
    // With capital 10000 and a Kelly fraction of 0.4, the cap of 0.15 applies and the value is
    // 1500.
    if (capital > 0.0 && kelly_fraction > 0.0) return capital * std::min(kelly_fraction, kAggressiveKellyCap);
    return std::nullopt;
}

long long aggressive_quantity(double position_value, double price) {
    const double shares = std::trunc(position_value / price);
    // Written as a negation so that NaN also ends here and gives 1. A value of 500 at a price of
    // 60 goes on with 8 shares.
    if (!(shares >= 1.0)) return 1;
    // Beyond any account: no wrap-around into a negative count.
    if (shares > 1e15) return 1'000'000'000'000'000LL;
    return static_cast<long long>(shares);
}

namespace {

// A price that equals the stop up to the rounding of the stop's own arithmetic touches it
// (105 x 0.98 is 102.89999999999999 in binary; a quote of 102.90 hits that stop).
double touch_tolerance(double stop) { return 1e-9 * std::max(1.0, std::fabs(stop)); }

}  // namespace

// With a long at 100, a stop of 98.5 and a trail of 2 %, a price of 103 lifts the stop to 100.94,
// and a later 100.5 hits it. The stop is moved before the hit is tested, and a hit sets the reason
// but leaves closed to the caller.
bool RiskSelectorPosition::update_trailing(double current_price, bool* moved_stop) {
    bool moved = false;
    bool hit = false;
    if (is_long()) {
        if (current_price > highest_price) {
            highest_price = current_price;
            const double new_stop = highest_price * (1.0 - trailing_pct);
            // A new high need not move the stop: 100.4 with a 2 % trail gives 98.392, below a
            // starting stop of 98.5, which stays.
            if (new_stop > stop_loss) {
                stop_loss = new_stop;
                moved = true;
            }
        }
        hit = current_price <= stop_loss + touch_tolerance(stop_loss);
    } else {
        if (current_price < lowest_price) {
            lowest_price = current_price;
            const double new_stop = lowest_price * (1.0 + trailing_pct);
            if (new_stop < stop_loss) {
                stop_loss = new_stop;
                moved = true;
            }
        }
        hit = current_price >= stop_loss - touch_tolerance(stop_loss);
    }
    if (moved_stop) *moved_stop = moved;
    if (hit) close_reason = "TRAILING_STOP";
    return hit;
}

double RiskSelectorPosition::pnl_at(double price, double closed_quantity) const {
    const double pnl = (price - entry_price) * closed_quantity;
    return is_long() ? pnl : -pnl;
}

nlohmann::ordered_json RiskSelectorPosition::to_json() const {
    nlohmann::ordered_json j;
    j["symbol"] = symbol;
    j["direction"] = direction;
    j["entry_price"] = entry_price;
    // Whole quantities are written as JSON integers, 10 and not 10.0, while 2.5 stays a decimal.
    // The size limit keeps the cast within range.
    if (quantity == std::trunc(quantity) && std::fabs(quantity) < 1e15) {
        j["quantity"] = static_cast<long long>(quantity);
    } else {
        j["quantity"] = quantity;
    }
    j["stop_loss"] = stop_loss;
    j["trailing_pct"] = trailing_pct;
    j["highest_price"] = highest_price;
    j["opened_at"] = opened_at;
    j["closed"] = closed;
    j["close_price"] = close_price ? nlohmann::ordered_json(*close_price) : nlohmann::ordered_json(nullptr);
    j["close_reason"] = close_reason ? nlohmann::ordered_json(*close_reason) : nlohmann::ordered_json(nullptr);
    return j;
}

RiskSelectorPosition new_aggressive_position(std::string symbol, std::string direction, double entry_price,
                                             double signal_price, double quantity, const RiskLevelConfig& level,
                                             std::string opened_at) {
    RiskSelectorPosition p;
    p.symbol = std::move(symbol);
    p.direction = std::move(direction);
    p.entry_price = entry_price;
    p.quantity = quantity;
    // A signal price of 100 with a 2 % stop gives 98 for a long and 102 for a short. The direction
    // must be set before this line, as is_long reads it.
    p.stop_loss = p.is_long() ? signal_price * (1.0 - level.sl_pct) : signal_price * (1.0 + level.sl_pct);
    p.trailing_pct = level.trailing_pct;
    // The extremes start at the entry price, so the trail begins once the price goes beyond the
    // entry, even if the signal price was different.
    p.highest_price = entry_price;
    p.lowest_price = entry_price;
    p.opened_at = std::move(opened_at);
    return p;
}

}  // namespace tandrel::signals
