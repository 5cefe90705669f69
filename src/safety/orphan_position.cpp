/*
 * Builds orphan records and computes their P&L, step sizes and text keys from the arguments alone,
 * without shared state.
 */
#include "safety/orphan_position.h"

#include <cmath>

#include "platform/pyformat.h"
#include "platform/text.h"

namespace tandrel::safety {

bool OrphanPosition::threshold_taken(double level) const {
    for (const double hit : thresholds_hit) {
        // Levels are computed as doubles, so a tiny rounding difference must not make a step count
        // as new.
        if (std::fabs(hit - level) < 1e-9) return true;
    }
    return false;
}

// Positive means profit in both directions: a short entered at 200 and now at 198 gives +1 %.
std::optional<double> OrphanPosition::calculate_pnl_percent() const {
    if (!current_price || entry_price == 0.0) return std::nullopt;
    if (is_long()) return (*current_price - entry_price) / entry_price * 100.0;
    return (entry_price - *current_price) / entry_price * 100.0;
}

double OrphanPosition::get_close_quantity_for_percentage(double percent) const {
    const double raw = original_quantity * percent / 100.0;
    const double rounded = std::nearbyint(raw);  // the default rounding mode: ties to even
    // 33 % of 50 is 16.5 and gives 16; 33 % of 1 rounds to 0 and is raised to 1.
    return std::max(1.0, rounded);
}

OrphanPosition make_orphan(std::string symbol, double quantity, std::string direction, double entry_price,
                           std::string broker, std::optional<double> current_price, double stop_loss_initial) {
    OrphanPosition o;
    o.symbol = std::move(symbol);
    o.quantity = std::fabs(quantity);
    o.direction = std::move(direction);
    o.entry_price = entry_price;
    o.broker = std::move(broker);
    o.current_price = current_price;
    o.original_quantity = o.quantity;
    o.quantity_remaining = o.quantity;
    o.current_stop_loss = stop_loss_initial;
    return o;
}

std::string normalize_broker_for_key(const std::string& broker) {
    std::string b = platform::upper(platform::trim(broker));
    if (b.empty()) return "UNKNOWN";
    // Keeps what follows the first colon; "MULTI:" leaves nothing and ends as "UNKNOWN".
    if (const auto colon = b.find(':'); colon != std::string::npos) b = platform::trim(b.substr(colon + 1));
    if (b == "MULTI" || b == "MULTIBROKERMANAGER") return "IBKR";
    return b.empty() ? "UNKNOWN" : b;
}

// Keeps the case as given, unlike transfer_key(), so the two are not interchangeable.
std::string match_key(const std::string& symbol, const std::string& broker, const std::string& direction) {
    return symbol + "_" + broker + "_" + direction;
}

std::string transfer_key(const std::string& symbol, const std::string& broker, const std::string& direction) {
    return platform::upper(symbol) + "|" + platform::upper(broker) + "|" + platform::upper(direction);
}

// One decimal: 1 gives "take_profit_1.0", and levels differing only in the second decimal can
// share a code.
std::string take_profit_code(double level) { return "take_profit_" + platform::pyfmt(level, ".1f"); }

}  // namespace tandrel::safety
